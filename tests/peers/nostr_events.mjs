// Reference side of the event and reference tests: nostr-tools signs, checks
// and decodes, one JSON object per output line.
//
//   node nostr_events.mjs emit     events signed here, with ordinary and awkward contents
//   node nostr_events.mjs verify   events on stdin (one per line): id, recomputed hash, verifyEvent
//   node nostr_events.mjs nevent   nevent strings on stdin (one per line): the decoded fields
import { readFileSync } from 'node:fs';
import { generateSecretKey, finalizeEvent, verifyEvent, getEventHash } from 'nostr-tools/pure';
import * as nip19 from 'nostr-tools/nip19';

const mode = process.argv[2];

function stdinLines() {
  return readFileSync(0, 'utf8').split('\n').filter((l) => l.length > 0);
}

function out(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

function manyTags() {
  const tags = [];
  for (let i = 0; i < 60; i++) tags.push(['t', `topic-${i}`, i % 3 === 0 ? 'wss://relay.example/' : '']);
  tags.push([]);
  tags.push(['e', '0'.repeat(64), '', 'root']);
  tags.push(['quote', 'a "b" \\ c\nd\te <&> ü 🎉']);
  return tags;
}

if (mode === 'emit') {
  // [label, content, tags, the strict canonical form agrees with JSON.stringify]
  const cases = [
    ['plain', 'hello nostr', [], true],
    ['empty', '', [], true],
    ['multibyte', 'Grüße, 日本語, Ελληνικά, привет', [['t', 'ünïcödé']], true],
    ['emoji', '🎉🚀 family: 👨‍👩‍👧‍👦, flag: 🇳🇴', [], true],
    ['html', '<b>bold</b> & <i>"quoted"</i> > less', [['r', 'https://a.example/?x=1&y=<2>']], true],
    ['newlines', 'line one\nline two\r\nline three\n', [], true],
    ['tabs', 'a\tb\t\tc', [['x', '\t']], true],
    ['quotes', 'she said "hi" and \'bye\'', [], true],
    ['backslashes', 'C:\\path\\to\\file \\n is not a newline \\\\', [], true],
    ['separators', 'line\u2028separator and paragraph\u2029separator', [], true],
    ['backspace-formfeed', 'back\bspace form\ffeed', [], true],
    ['slash-del', 'a/b </script> \u007f end', [], true],
    ['many-tags', 'an event with many tags', manyTags(), true],
    ['long', 'x'.repeat(5000) + ' ü '.repeat(200), [], true],
    // JSON.stringify writes U+0001 as \u0001 while the strict canonical form
    // leaves the byte raw, so the two ids differ on purpose.
    ['control', 'bell\u0007 and \u0001 start', [], false],
  ];
  const kinds = [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 10002, 1, 1];
  cases.forEach(([label, content, tags, agrees], i) => {
    const sk = generateSecretKey();
    const event = finalizeEvent({ kind: kinds[i], created_at: 1700000000 + i, tags, content }, sk);
    out({ label, agrees, event });
  });
} else if (mode === 'verify') {
  for (const line of stdinLines()) {
    const event = JSON.parse(line);  // a fresh object each time: verifyEvent caches on the object
    let hash = null;
    try {
      hash = getEventHash(event);
    } catch (err) {
      // an event nostr-tools refuses to serialise: no hash, and not valid
    }
    out({ id: event.id, hash, valid: hash !== null && verifyEvent(event) });
  }
} else if (mode === 'nevent') {
  for (const line of stdinLines()) {
    try {
      const decoded = nip19.decode(line);
      out({ type: decoded.type, ...decoded.data });
    } catch (err) {
      out({ error: String(err && err.message ? err.message : err) });
    }
  }
} else {
  process.stderr.write(`unknown mode ${mode}\n`);
  process.exit(2);
}
