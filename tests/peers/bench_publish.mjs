// The reference point of the publication benchmark: nostr-tools publishing one
// event to many relays at once from Node, each relay over its own connection,
// timed from the first connect until every relay's "OK" has arrived.
//
//   node bench_publish.mjs FILE
//
// FILE holds {"urls":[...],"event":{...},"rounds":N}. Prints one JSON line:
// {"seconds":[per round],"accepted":[per round],"cpuSeconds":[per round]}.
import { readFileSync } from 'node:fs';
import WebSocket from 'ws';
import { Relay, useWebSocketImplementation } from 'nostr-tools/relay';

useWebSocketImplementation(WebSocket);
const input = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const out = { seconds: [], accepted: [], cpuSeconds: [] };
for (let round = 0; round < (input.rounds ?? 3); round++) {
  const cpu = process.cpuUsage();
  const start = process.hrtime.bigint();
  const results = await Promise.allSettled(
    input.urls.map(async (url) => {
      const relay = await Relay.connect(url);
      try {
        await relay.publish(input.event);
      } finally {
        relay.close();
      }
    }),
  );
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const used = process.cpuUsage(cpu);
  out.seconds.push(seconds);
  out.cpuSeconds.push((used.user + used.system) / 1e6);
  out.accepted.push(results.filter((r) => r.status === 'fulfilled').length);
}
process.stdout.write(JSON.stringify(out) + '\n');
process.exit(0);
