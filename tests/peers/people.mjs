// People on Nostr for loopback tests: each has a key made by nostr-tools and
// talks to relays through nostr-tools' own Relay client, as any Nostr app
// would. Steered through standard input like the test relay.
//
//   node people.mjs
//
// Prints {"ready":true}, then answers each JSON command line with one line:
//
//   {"op":"key"}   a new person: answers {"secret":hex,"pubkey":hex,"npub":...}
//   {"op":"publish","secret":hex,"relays":[url...],"event":{kind,tags,content,created_at}}
//        signs the event as that person and publishes it to each relay;
//        answers {"event":{...},"accepted":n}
//   {"op":"query","relays":[url...],"filter":{...},"want":n,"timeout":ms}
//        subscribes on each relay and collects distinct matching events,
//        stored and live, until `want` have come or `timeout` has passed;
//        answers {"events":[...],"verified":[bool...]} (verifyEvent on a copy)
//   {"op":"nevent","id":hex,"relays":[url...],"author":hex} / {"op":"note","id":hex}
//        answers {"ref":"nevent1..."} / {"ref":"note1..."}
//   {"op":"decode","ref":"nevent1..."}  answers nip19.decode's {"type","data"}
//
// With PEOPLE_DEBUG set, publications a relay refused are explained on
// standard error.
import { createInterface } from 'node:readline';
import WebSocket from 'ws';
import { Relay, useWebSocketImplementation } from 'nostr-tools/relay';
import { finalizeEvent, generateSecretKey, getPublicKey, verifyEvent } from 'nostr-tools/pure';
import * as nip19 from 'nostr-tools/nip19';

useWebSocketImplementation(WebSocket);

const relays = new Map();
async function relayAt(url) {
  let r = relays.get(url);
  if (!r || !r.connected) {
    r = await Relay.connect(url);
    relays.set(url, r);
  }
  return r;
}

async function publish(cmd) {
  const event = finalizeEvent(
    {
      kind: cmd.event.kind ?? 1,
      created_at: cmd.event.created_at ?? Math.floor(Date.now() / 1000),
      tags: cmd.event.tags ?? [],
      content: cmd.event.content ?? '',
    },
    Uint8Array.from(Buffer.from(cmd.secret, 'hex')),
  );
  let accepted = 0;
  for (const url of cmd.relays) {
    try {
      await (await relayAt(url)).publish(event);
      accepted++;
    } catch (e) {
      // refused or unreachable: counted by its absence
      if (process.env.PEOPLE_DEBUG) process.stderr.write(`${url}: ${e}\n`);
    }
  }
  return { event, accepted };
}

async function query(cmd) {
  const found = new Map();
  const want = cmd.want ?? 1;
  await new Promise((resolve) => {
    const subs = [];
    const timer = setTimeout(finish, cmd.timeout ?? 10000);
    function finish() {
      clearTimeout(timer);
      for (const s of subs) s.close();
      resolve();
    }
    Promise.all(
      cmd.relays.map(async (url) => {
        try {
          const r = await relayAt(url);
          subs.push(
            r.subscribe([cmd.filter], {
              onevent(ev) {
                if (found.has(ev.id)) return;
                found.set(ev.id, ev);
                if (found.size >= want) finish();
              },
            }),
          );
        } catch {
          // an unreachable relay adds nothing
        }
      }),
    );
  });
  const events = [...found.values()];
  return { events, verified: events.map((e) => verifyEvent(JSON.parse(JSON.stringify(e)))) };
}

async function handle(cmd) {
  switch (cmd.op) {
    case 'key': {
      const sk = generateSecretKey();
      const pubkey = getPublicKey(sk);
      return { secret: Buffer.from(sk).toString('hex'), pubkey, npub: nip19.npubEncode(pubkey) };
    }
    case 'publish':
      return publish(cmd);
    case 'query':
      return query(cmd);
    case 'nevent':
      return { ref: nip19.neventEncode({ id: cmd.id, relays: cmd.relays ?? [], author: cmd.author }) };
    case 'note':
      return { ref: nip19.noteEncode(cmd.id) };
    case 'decode':
      return nip19.decode(cmd.ref);
    default:
      return { error: `unknown op ${cmd.op}` };
  }
}

// Commands run one after another, so answers come in the order asked.
let queue = Promise.resolve();
const rl = createInterface({ input: process.stdin });
rl.on('line', (line) => {
  queue = queue.then(async () => {
    let answer;
    try {
      answer = await handle(JSON.parse(line));
    } catch (e) {
      answer = { error: String(e?.message ?? e) };
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
  });
});
rl.on('close', () => {
  queue.then(() => {
    for (const r of relays.values()) r.close();
    process.exit(0);
  });
});
process.stdout.write('{"ready":true}\n');
