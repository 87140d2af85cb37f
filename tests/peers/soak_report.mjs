// The soak's closing figures (scripts/soak.sh): from the service's log, the
// honest relays' records (soak_peers.mjs) and the resource samples. Exits 1
// when an honest relay received fewer than 95% (80% in a run under ten
// minutes) of the verdicts published after it joined, a note was dropped, or
// the service did not shut down.
import { readFileSync } from 'node:fs';
import * as nip19 from 'nostr-tools/nip19';

function arg(name) {
  const i = process.argv.indexOf('--' + name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error('missing --' + name);
  return process.argv[i + 1];
}
const log = readFileSync(arg('log'), 'utf8').split('\n');
const peers = JSON.parse(readFileSync(arg('peers'), 'utf8'));
const samples = readFileSync(arg('samples'), 'utf8').split('\n').filter((l) => l).map((l) => l.split(' ').map(Number));
const peakKiB = Number(arg('peak-kib'));
const shutdownSeconds = arg('shutdown-seconds');
const stopMs = Number(arg('stop-ms'));
const alive = arg('alive') === '1';
const minutes = Number(arg('minutes'));
// The least share of verdicts each honest relay must accept. A short run
// publishes a dozen verdicts, where 95% would allow no miss at all, so it
// holds a lower bar; the long soak holds 95%.
const minShare = minutes >= 10 ? 95 : 80;

// "YYYY/MM/DD HH:MM:SS " in local time.
function lineTime(line) {
  const m = /^(\d{4})\/(\d{2})\/(\d{2}) (\d{2}):(\d{2}):(\d{2}) /.exec(line);
  if (!m) return null;
  return new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime();
}

const verdicts = [];
let judged = 0, dropped = 0, results = 0, accepted = 0;
for (const line of log) {
  if (/ worker \d+: event /.test(line)) judged += 1;
  if (line.includes(' backpressure: dropping ')) dropped += 1;
  const r = / result: accepted=(\d+) /.exec(line);
  if (r) { results += 1; accepted += Number(r[1]); }
  const v = / verdict nostr:(nevent1[0-9a-z]+)$/.exec(line);
  if (v) {
    try {
      verdicts.push({ id: nip19.decode(v[1]).data.id, at: lineTime(line) });
    } catch { /* not a reference */ }
  }
}
const shutdownDone = log.some((l) => l.endsWith(' shutdown complete'));

const mib = (kib) => (kib / 1024).toFixed(1);
const rss = samples.map((s) => s[1]);
const warm = samples.filter((s) => s[0] >= Math.min(60, (minutes * 60) / 4));
const half = Math.floor(warm.length / 2);
const avg = (xs) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : 0);
const out = [];
out.push(`soak: ${minutes} min, ${peers.hostile} hostile pool URLs of ${peers.kinds.length} kinds` +
  ` (${peers.kinds.join(', ')}), ${peers.honest.length} honest relays joining late`);
if (rss.length) {
  out.push(`RSS MiB: first sample ${mib(rss[0])}, after warm-up mean ${mib(avg(warm.slice(0, half).map((s) => s[1])))}` +
    ` then ${mib(avg(warm.slice(half).map((s) => s[1])))}, last ${mib(rss[rss.length - 1])}, peak ${mib(peakKiB)}`);
  out.push(`threads: max ${Math.max(...samples.map((s) => s[2]))}; descriptors: max ${Math.max(...samples.map((s) => s[3]))}`);
}
out.push(`notes judged: ${judged}, dropped: ${dropped}`);
out.push(`verdicts published: ${verdicts.length} (${results} result lines, ${accepted} acceptances in all)`);

let ok = alive && shutdownDone && dropped === 0;
for (const h of peers.honest) {
  if (h.joinedAt === null) {
    out.push(`${h.name}: never joined`);
    continue;
  }
  const got = new Map(h.receipts.map((r) => [r.id, r.at]));
  // Published after the relay was in the pool: the list must first travel
  // through the watch relay to the service (and log times are whole
  // seconds), so a verdict begun within a few seconds of the list may
  // rightly go out without it.
  const after = verdicts.filter((v) => v.at >= h.joinedAt + 5000);
  // A verdict that shutdown cut short within its 30 s is not a miss.
  const counted = after.filter((v) => got.has(v.id) || v.at + 31000 <= stopMs);
  const received = counted.filter((v) => got.has(v.id));
  const inTime = received.filter((v) => got.get(v.id) - v.at <= 31000);
  const share = counted.length ? (100 * received.length) / counted.length : 100;
  out.push(`${h.name} (joined at ${Math.round((h.joinedAt - peers.started) / 1000)} s): accepted ` +
    `${received.length} of ${counted.length} verdicts published after it joined (${share.toFixed(0)}%), ` +
    `${inTime.length} within 30 s`);
  if (share < minShare || inTime.length < received.length) ok = false;
}
out.push(`shutdown: ${shutdownDone ? '"shutdown complete"' : 'no "shutdown complete"'} ${shutdownSeconds} s after SIGINT` +
  (alive ? '' : ' (the service had already ended)'));
process.stdout.write(out.join('\n') + '\n');
process.exit(ok ? 0 : 1);
