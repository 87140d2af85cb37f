// Reads verdicts off a relay the way a Nostr client would show them: it
// subscribes to text notes, keeps those tagged as verdicts, checks each
// signature with nostr-tools and prints author, the note replied to and the
// text. Used by the local demonstration.
//
//   node show_verdicts.mjs ws://127.0.0.1:PORT [--json]
//
// With --json each verdict is one JSON line instead (for scripts). It runs
// until standard input closes or the process is stopped.
import WebSocket from 'ws';
import { verifyEvent } from 'nostr-tools/pure';
import * as nip19 from 'nostr-tools/nip19';

const url = process.argv[2];
const asJson = process.argv.includes('--json');
if (!url) {
  process.stderr.write('usage: node show_verdicts.mjs WS_URL [--json]\n');
  process.exit(2);
}

const seen = new Set();
const ws = new WebSocket(url);
ws.on('open', () => ws.send(JSON.stringify(['REQ', 'verdicts', { kinds: [1], '#t': ['ai-detection'] }])));
ws.on('message', (data) => {
  let msg;
  try {
    msg = JSON.parse(data.toString());
  } catch {
    return;
  }
  if (!Array.isArray(msg) || msg[0] !== 'EVENT' || typeof msg[2] !== 'object') return;
  const ev = msg[2];
  // Live pushes are not filtered by tag on every relay: filter here too.
  if (!ev.tags?.some((t) => t[0] === 't' && t[1] === 'ai-detection')) return;
  if (seen.has(ev.id)) return;
  seen.add(ev.id);
  const valid = verifyEvent(JSON.parse(JSON.stringify(ev)));
  const reply = ev.tags.find((t) => t[0] === 'e') || [];
  const target = ev.tags.find((t) => t[0] === 'p') || [];
  if (asJson) {
    process.stdout.write(JSON.stringify({ valid, event: ev }) + '\n');
    return;
  }
  const lines = [
    '─'.repeat(72),
    `verdict   ${nip19.noteEncode(ev.id)}  (signature ${valid ? 'valid' : 'INVALID'})`,
    `author    ${nip19.npubEncode(ev.pubkey)}  (a key made for this verdict alone)`,
    `replies   ${reply[1] ? nip19.noteEncode(reply[1]) : '?'}  by ${target[1] ? nip19.npubEncode(target[1]) : '?'}`,
    `posted    ${new Date(ev.created_at * 1000).toISOString()}`,
    '',
    ...ev.content.replace(/\n$/, '').split('\n').map((l) => '    ' + l),
    '',
  ];
  process.stdout.write(lines.join('\n') + '\n');
});
ws.on('error', (err) => {
  process.stderr.write(`show_verdicts: ${err.message}\n`);
  process.exit(1);
});
ws.on('close', () => process.exit(0));
process.stdin.on('end', () => ws.close());
process.stdin.resume();
