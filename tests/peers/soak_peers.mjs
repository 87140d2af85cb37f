// Every peer of the soak (scripts/soak.sh), in one process, on loopback inside
// the soak's own network namespace:
//
//   - the watch feed: a relay that streams signed notes and relay lists to
//     any subscriber; the lists put the hostile relays into the service's
//     pool at once and each honest relay at its join time;
//   - hostile pool relays of seven kinds, each kind one listener on all
//     loopback addresses (the URLs spread over many 127.x.y.z hosts, so
//     the pool's per-host share does not refuse them): stalling upgrade,
//     never answering, endless handshake (a chunked 200 whose chunk header
//     never ends), ping flood, NOTICE flood, huge messages, and names that
//     never resolve (the namespace's name server is a socket that never
//     answers);
//   - honest relays, one per join time, that check each verdict's signature,
//     answer OK and note when it arrived;
//   - the silent name server.
//
// Arguments (all required): --seconds S --watch-port P --hostile N
// --honest-at T1,T2,... --honest-port P --out FILE --dns ADDR. The join times
// are seconds after start. Names of honest relays are honest-<i>.soak.test on
// 127.0.10.<i+1> (the script's hosts file says so). On SIGTERM or after S
// seconds (plus a minute of grace for the last verdicts) the honest relays'
// records are written to FILE as JSON and the process ends. Every loop and
// timer here is bounded by that end.
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createSocket } from 'node:dgram';
import { WebSocketServer } from 'ws';
import { generateSecretKey, finalizeEvent, verifyEvent } from 'nostr-tools/pure';

function arg(name) {
  const i = process.argv.indexOf('--' + name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error('missing --' + name);
  return process.argv[i + 1];
}
const seconds = Number(arg('seconds'));
const watchPort = Number(arg('watch-port'));
const hostileCount = Number(arg('hostile'));
const honestAt = arg('honest-at').split(',').filter((s) => s).map(Number);
const honestPort = Number(arg('honest-port'));
const outFile = arg('out');
const dnsAddr = arg('dns');
const started = Date.now();
const closers = [];

// ---- the silent name server: reads every query, answers none.
const dns = createSocket('udp4');
dns.on('message', () => {});
dns.bind(53, dnsAddr);
closers.push(() => dns.close());
const dns6 = createServer((s) => s.on('error', () => {}));  // TCP queries: accepted, never answered
dns6.listen(53, dnsAddr);
closers.push(() => dns6.close());

// ---- hostile relays
const kinds = ['stall', 'silent', 'chunked', 'ping', 'notice', 'huge', 'unresolvable'];
const kindPort = {};
kinds.forEach((k, i) => { kindPort[k] = honestPort + 100 + i; });
const sockets = new Set();
function track(s) {
  sockets.add(s);
  s.on('close', () => sockets.delete(s));
  s.on('error', () => {});
}

// Each kind listens on two ports (its own and 1000 above), on every
// loopback address of the namespace.
function listenTwice(kind, start) {
  for (const port of [kindPort[kind], kindPort[kind] + 1000]) start(port);
}

// Accepts, reads, never answers the upgrade.
listenTwice('stall', (port) => {
  const srv = createServer((s) => { track(s); s.on('data', () => {}); });
  srv.listen(port, '0.0.0.0');
  closers.push(() => srv.close());
});

// Answers the upgrade with 200, chunked, and a chunk header that never ends.
listenTwice('chunked', (port) => {
  const srv = createServer((s) => {
    track(s);
    let answered = false;
    s.on('data', () => {
      if (answered) return;
      answered = true;
      s.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n');
      // 100 KB/s: endless, but slow enough that a run without a byte budget
      // on the upgrade answer cannot take the machine's memory with it.
      const piece = 'f'.repeat(1024);
      const t = setInterval(() => {
        if (s.destroyed) return clearInterval(t);
        if (s.writableLength < 65536) s.write(piece);
      }, 10);
      s.on('close', () => clearInterval(t));
    });
  });
  srv.listen(port, '0.0.0.0');
  closers.push(() => srv.close());
});

function wsKind(kind, onConnection) {
  listenTwice(kind, (port) => {
    const wss = new WebSocketServer({ host: '0.0.0.0', port, maxPayload: 1 << 20 });
    wss.on('connection', (ws, req) => {
      track(req.socket);
      ws.on('error', () => {});
      onConnection(ws);
    });
    wss.on('error', () => {});
    closers.push(() => wss.close());
  });
}
// Upgrades, then never says anything.
wsKind('silent', (ws) => ws.on('message', () => {}));
// Pings as fast as the socket takes them (a bounded burst per turn of the
// event loop: a socket that died under a burst no longer fills).
const ping = Buffer.alloc(125, 1);
wsKind('ping', (ws) => {
  const flood = () => {
    if (ws.readyState !== 1) return;
    for (let i = 0; i < 512 && ws.readyState === 1 && ws._socket.writableLength < 65536; i++) ws.ping(ping);
    setTimeout(flood, 1);
  };
  flood();
});
// NOTICE after NOTICE.
wsKind('notice', (ws) => {
  const text = JSON.stringify(['NOTICE', 'n'.repeat(1000)]);
  const flood = () => {
    if (ws.readyState !== 1) return;
    for (let i = 0; i < 64 && ws.readyState === 1 && ws._socket.writableLength < 65536; i++) ws.send(text);
    setTimeout(flood, 1);
  };
  flood();
});
// One message far over any answer's size as soon as the event arrives.
const hugeText = JSON.stringify(['NOTICE', 'h'.repeat(4 << 20)]);
wsKind('huge', (ws) => ws.on('message', () => ws.send(hugeText)));

// The hostile URLs: the i-th of a kind on host 127.<20+k>.<i/500>.<1+(i/2)%250>
// (names under unresolvable.soak.test for the last kind), two ports per host
// so each host fills its share of two.
function hostileURL(kind, i) {
  const k = kinds.indexOf(kind);
  const host = kind === 'unresolvable'
    ? `nx-${Math.floor(i / 2)}.unresolvable.soak.test`
    : `127.${20 + k}.${Math.floor(i / 500)}.${1 + (Math.floor(i / 2) % 250)}`;
  return `ws://${host}:${kindPort[kind] + (i % 2) * 1000}`;
}

// Kind after kind, so that each relay list (twenty URLs from a fresh
// author) names relays of one kind, as one attacker's list would.
const hostile = [];
kinds.forEach((kind, k) => {
  const count = Math.floor(hostileCount / kinds.length) + (k < hostileCount % kinds.length ? 1 : 0);
  for (let i = 0; i < count; i++) hostile.push(hostileURL(kind, i));
});

// ---- honest relays
const honest = honestAt.map((at, i) => ({
  name: `honest-${i}`,
  url: `ws://honest-${i}.soak.test:${honestPort}`,
  joinAt: at,
  joinedAt: null,
  receipts: [],
}));
const honestServers = honest.map((h, i) => {
  const wss = new WebSocketServer({ host: `127.0.10.${i + 1}`, port: honestPort, maxPayload: 1 << 20 });
  wss.on('connection', (ws, req) => {
    track(req.socket);
    ws.on('error', () => {});
    ws.on('message', (data) => {
      let msg;
      try { msg = JSON.parse(data.toString()); } catch { return; }
      if (!Array.isArray(msg) || msg[0] !== 'EVENT' || typeof msg[1] !== 'object') return;
      const ev = msg[1];
      const ok = verifyEvent(ev);
      if (ok) h.receipts.push({ id: ev.id, at: Date.now() });
      ws.send(JSON.stringify(['OK', ev.id, ok, ok ? '' : 'invalid: signature is wrong']));
    });
  });
  wss.on('error', () => {});
  closers.push(() => wss.close());
  return wss;
});

// ---- the watch feed
const noteKey = generateSecretKey();
const now = () => Math.floor(Date.now() / 1000);
const stored = [];
for (let i = 0; i < hostile.length; i += 20) {
  stored.push(finalizeEvent({ kind: 10002, created_at: now(), content: '',
    tags: hostile.slice(i, i + 20).map((u) => ['r', u]) }, generateSecretKey()));
}
const subscribers = new Set();
const feed = new WebSocketServer({ host: '127.0.0.1', port: watchPort });
feed.on('connection', (ws) => {
  ws.on('error', () => {});
  ws.on('message', (data) => {
    let msg;
    try { msg = JSON.parse(data.toString()); } catch { return; }
    if (!Array.isArray(msg) || msg[0] !== 'REQ') return;
    const sub = msg[1];
    for (const ev of stored) ws.send(JSON.stringify(['EVENT', sub, ev]));
    ws.send(JSON.stringify(['EOSE', sub]));
    subscribers.add({ ws, sub });
  });
  ws.on('close', () => { for (const s of subscribers) if (s.ws === ws) subscribers.delete(s); });
});
closers.push(() => feed.close());
function broadcast(ev) {
  for (const { ws, sub } of subscribers) if (ws.readyState === 1) ws.send(JSON.stringify(['EVENT', sub, ev]));
}

// A note of long words every two seconds: the soak's chain judges every
// such note machine-written, so the rate limiter decides how many verdicts
// go out.
let noteNo = 0;
const notes = setInterval(() => {
  noteNo += 1;
  broadcast(finalizeEvent({ kind: 1, created_at: now(), tags: [],
    content: `extraordinarily complicated sentences throughout documentation number ${noteNo}` }, noteKey));
}, 2000);
closers.push(() => clearInterval(notes));

for (const h of honest) {
  const t = setTimeout(() => {
    const list = finalizeEvent({ kind: 10002, created_at: now(), content: '', tags: [['r', h.url]] },
      generateSecretKey());
    stored.push(list);
    broadcast(list);
    h.joinedAt = Date.now();
  }, h.joinAt * 1000);
  closers.push(() => clearTimeout(t));
}

let ended = false;
function end() {
  if (ended) return;
  ended = true;
  writeFileSync(outFile, JSON.stringify({
    started,
    hostile: hostile.length,
    kinds,
    honest: honest.map(({ name, url, joinAt, joinedAt, receipts }) => ({ name, url, joinAt, joinedAt, receipts })),
  }));
  for (const c of closers) { try { c(); } catch { /* already closed */ } }
  for (const s of sockets) s.destroy();
  process.exit(0);
}
process.on('SIGTERM', end);
process.on('SIGINT', end);
setTimeout(end, (seconds + 60) * 1000);
process.stdout.write('soak peers ready\n');
