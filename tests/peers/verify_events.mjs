// An independent check of events and references with nostr-tools, for tests.
//
//   node verify_events.mjs FILE
//
// FILE holds {"events":[...],"refs":["nevent1...",...]}. Prints one JSON line:
// {"valid":[bool per event],"refs":[{"id","author","kind","relays"} or null per ref]}.
import { readFileSync } from 'node:fs';
import { verifyEvent } from 'nostr-tools/pure';
import * as nip19 from 'nostr-tools/nip19';

const input = JSON.parse(readFileSync(process.argv[2], 'utf8'));
// A fresh copy per event: verifyEvent caches its answer on the object.
const valid = (input.events ?? []).map((e) => verifyEvent(JSON.parse(JSON.stringify(e))));
const refs = (input.refs ?? []).map((r) => {
  try {
    const { type, data } = nip19.decode(r);
    return type === 'nevent' ? { id: data.id, author: data.author ?? null, kind: data.kind ?? null, relays: data.relays ?? [] } : null;
  } catch {
    return null;
  }
});
process.stdout.write(JSON.stringify({ valid, refs }) + '\n');
