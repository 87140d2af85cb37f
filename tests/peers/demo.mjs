// The local demonstration's driver: a real relay on loopback, quorvel
// watching it inside a private mount namespace (its own hosts file, so the
// relay can join the pool under a host name and every public relay and blob
// server name points at this machine, where nothing answers), a relay list
// and a handful of notes, and every verdict printed as a reader sees it.
// Everything it starts is stopped when it ends, also on Ctrl-C.
//
//   node demo.mjs --quorvel EXE --memory DIR --human FILE --machine FILE
//                 [--written FILE] [--notes N] [--seconds S] [-- QUORVEL_FLAGS...]
//
// FILE holds texts separated by blank lines or lines holding "%"; N texts
// of each are posted. --written names texts written by a language model (a
// style group of the machine corpus that the chain's search never read); N
// of them are posted last and labelled as such.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const dash = argv.indexOf('--');
const extraFlags = dash >= 0 ? argv.slice(dash + 1) : [];
const opts = dash >= 0 ? argv.slice(0, dash) : argv;
function opt(name, fallback) {
  const i = opts.indexOf(name);
  return i >= 0 && i + 1 < opts.length ? opts[i + 1] : fallback;
}
const exe = opt('--quorvel');
const memory = opt('--memory', '.mirrow_db');
const noteCount = Number(opt('--notes', '4'));
const seconds = Number(opt('--seconds', '60'));
const relayHost = 'demo-relay.quorvel.test';
if (!exe || !opt('--human') || !opt('--machine')) {
  process.stderr.write('usage: node demo.mjs --quorvel EXE --memory DIR --human FILE --machine FILE\n');
  process.exit(2);
}

function texts(file) {
  return readFileSync(file, 'utf8')
    .split(/\n%\n|\n\s*\n/)
    .map((t) => t.replace(/\s+/g, ' ').trim())
    .filter((t) => Buffer.byteLength(t) >= 80 && Buffer.byteLength(t) <= 600);
}
function say(line) {
  process.stdout.write(`demo: ${line}\n`);
}

const children = [];
const scratch = mkdtempSync(join(tmpdir(), 'quorvel-demo-'));
let stopping = false;
async function stopAll(code) {
  if (stopping) return;
  stopping = true;
  for (const c of children.reverse()) {
    if (c.exitCode !== null || c.signalCode !== null) continue;
    c.kill(c.stopSignal ?? 'SIGTERM');
    await Promise.race([new Promise((r) => c.once('exit', r)), new Promise((r) => setTimeout(r, 5000))]);
    if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
  }
  rmSync(scratch, { recursive: true, force: true });
  process.exit(code);
}
process.on('SIGINT', () => stopAll(130));
process.on('SIGTERM', () => stopAll(143));

function start(cmd, args, stopSignal, stdio = ['pipe', 'pipe', 'pipe']) {
  const c = spawn(cmd, args, { stdio });
  c.stopSignal = stopSignal;
  children.push(c);
  return c;
}

// 1. The relay.
const relay = start('node', [join(here, 'nostr_relay.mjs'), '--host', '127.0.0.1', '--port', '0'], 'SIGTERM');
const relayLines = createInterface({ input: relay.stdout });
const relayAnswers = [];
relayLines.on('line', (l) => relayAnswers.shift()?.(JSON.parse(l)));
const port = await new Promise((resolve) => relayAnswers.push((m) => resolve(m.port)));
function relayCommand(cmd) {
  return new Promise((resolve) => {
    relayAnswers.push(resolve);
    relay.stdin.write(JSON.stringify(cmd) + '\n');
  });
}
say(`relay listening on ws://127.0.0.1:${port}`);

// 2. The reader, before anything is posted.
const reader = start('node', [join(here, 'show_verdicts.mjs'), `ws://127.0.0.1:${port}`], 'SIGTERM', [
  'pipe',
  'inherit',
  'inherit',
]);
let verdicts = 0;
let judged = 0;
let detections = 0;

// 3. quorvel in its own mount namespace. The hosts file sends the demo relay's
// name to loopback and every built-in relay and blob server name to an
// address where nothing listens, so nothing leaves this machine.
const builtIn = readFileSync(join(here, '..', '..', 'src', 'service', 'settings.h'), 'utf8')
  .match(/"(?:wss|https):\/\/[^"/]+"/g)
  .map((u) => u.replace(/^"(?:wss|https):\/\//, '').replace(/"$/, ''));
const hosts = ['127.0.0.1 localhost', `127.0.0.1 ${relayHost}`, ...builtIn.map((h) => `127.0.0.9 ${h}`)];
writeFileSync(join(scratch, 'hosts'), hosts.join('\n') + '\n');
const flags = ['-watch', `ws://127.0.0.1:${port}`, '-memory', memory, '-rate-limit', '60', '-verbose',
  '-allow-private-relays', ...extraFlags];
const script = 'mount --bind "$1" /etc/hosts && shift && exec "$@"';
const service = start(
  'unshare',
  ['-m', '--propagation', 'private', 'sh', '-c', script, 'sh', join(scratch, 'hosts'), exe, ...flags],
  'SIGINT',
);
const serviceLog = createInterface({ input: service.stderr });
let watching;
const watchingSeen = new Promise((r) => (watching = r));
serviceLog.on('line', (l) => {
  process.stdout.write(`  quorvel| ${l}\n`);
  if (l.includes('watching ')) watching();
  if (l.includes('blossom upload: 0/')) {
    say('no blob server was reachable (this demonstration keeps quorvel off the network),');
    say('so verdicts cite the executable\'s digest but carry no download line.');
  }
  if (/worker \d+: event /.test(l)) judged++;
  if (l.includes('detection: event ')) detections++;
  if (l.includes('result: accepted=')) verdicts++;
});
service.on('exit', (code) => {
  if (!stopping) {
    say(`quorvel ended early (status ${code}); see its log above`);
    stopAll(1);
  }
});
await watchingSeen;

// 4. A relay list that puts the demo relay into quorvel's pool, then notes.
await relayCommand({ op: 'notes', kind: 10002, content: '', tags: [['r', `ws://${relayHost}:${port}`]] });
say(`published a relay list naming ws://${relayHost}:${port}`);
await new Promise((r) => setTimeout(r, 500));
const human = texts(opt('--human')).slice(0, noteCount);
const machine = texts(opt('--machine')).slice(0, noteCount);
const posts = [];
for (let i = 0; i < Math.max(human.length, machine.length); i++) {
  if (human[i]) posts.push(['human-written, not in the growing corpus', human[i]]);
  if (machine[i]) posts.push(['word-level Markov text', machine[i]]);
}
if (opt('--written')) {
  for (const t of texts(opt('--written')).slice(0, noteCount)) posts.push(['written by a language model', t]);
}
for (const [kind, content] of posts) {
  const { ids } = await relayCommand({ op: 'notes', kind: 1, content });
  say(`posted note ${ids[0].slice(0, 12)} (${kind}): ${JSON.stringify(content.slice(0, 60))}...`);
  await new Promise((r) => setTimeout(r, 300));
}
say(`waiting up to ${seconds}s for verdicts (Ctrl-C stops everything)`);
const deadline = Date.now() + seconds * 1000;
const settled = () => judged >= posts.length && verdicts >= detections;
while (Date.now() < deadline && !settled()) await new Promise((r) => setTimeout(r, 500));
await new Promise((r) => setTimeout(r, 1000)); // the reader prints the last verdict
say(`${judged} of ${posts.length} notes judged, ${verdicts} verdict(s) published; stopping`);
await stopAll(0);
