// Reads an operator's NIP-32 labels back from a relay as a client would:
// a subscription by author and "#L" namespace, with nostr-tools' own Relay.
//
//   node read_labels.mjs RELAY_URL AUTHOR_HEX NAMESPACE
//
// Prints one JSON line once the relay ends its stored events:
// {"events":[...],"valid":[bool per event]}.
import WebSocket from 'ws';
import { Relay, useWebSocketImplementation } from 'nostr-tools/relay';
import { verifyEvent } from 'nostr-tools/pure';

useWebSocketImplementation(WebSocket);
const [url, author, namespace] = process.argv.slice(2);
const relay = await Relay.connect(url);
const events = [];
const timer = setTimeout(() => {
  process.stderr.write('no EOSE within 10 s\n');
  process.exit(1);
}, 10000);
relay.subscribe([{ kinds: [1985], authors: [author], '#L': [namespace] }], {
  onevent(ev) {
    events.push(ev);
  },
  oneose() {
    clearTimeout(timer);
    // A fresh copy per event: verifyEvent caches its answer on the object.
    const valid = events.map((e) => verifyEvent(JSON.parse(JSON.stringify(e))));
    process.stdout.write(JSON.stringify({ events, valid }) + '\n');
    relay.close();
    process.exit(0);
  },
});
