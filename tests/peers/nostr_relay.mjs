// A real NIP-01 relay for loopback tests: @nostr-relay/core with an in-memory
// event store, served by `ws`, plus a control channel on standard input that
// makes it misbehave on purpose.
//
//   node nostr_relay.mjs [--host 127.0.0.1] [--port 0] [--max-payload N]
//                        [--tls-cert file --tls-key file]
//
// Once listening it prints {"port":N} on standard output. Then each line on
// standard input is a JSON command, answered by one JSON line:
//
//   {"op":"notes","count":N,"kind":1,"content":"...","tags":[...],"createdAt":T}
//        signs N events with one fresh key (content gets " #i" appended when
//        count > 1; with "step":S the i-th is S*i seconds older than createdAt)
//        and hands them to the relay, which stores them and pushes them to
//        matching subscriptions; answers {"ids":[...],"pubkey":...}
//   {"op":"sign", same fields}  signs without publishing; answers {"events":[...]}
//   {"op":"store","events":[...]}  hands signed events to the relay as if a
//                               client had published them; answers {"stored":n}
//   {"op":"raw","frame":"..."}  sends the text as one frame to every client
//   {"op":"rawEvents","events":[...],"sub":"x"}  sends ["EVENT",sub,ev] for each
//   {"op":"notice","size":N}    sends a NOTICE frame of exactly N bytes
//   {"op":"tampered"}           sends a signed note whose content was altered
//                               after signing; answers {"id":...}
//   {"op":"close","code":C,"reason":"..."}  closes every client with C
//   {"op":"drop"}               destroys every client's socket, no close frame
//   {"op":"rawBytes","hex":"..."}  sends the bytes as one text frame, unchecked
//   {"op":"freeze","partial":b} stops reading and writing on every client's
//                               socket (pings go unanswered); with partial,
//                               first sends the head of a frame whose rest
//                               never comes
//   {"op":"trickle","interval":ms}  starts a text frame of 65535 bytes on every
//                               client and sends one byte of it per interval
//   {"op":"mode","silent":b,"closed":b,"noOk":b,"hangup":b,"reset":b}
//                               silent: read nothing and answer nothing;
//                               closed: answer REQ with "CLOSED"; noOk: store
//                               events but send no OK; hangup: close (1000)
//                               on REQ; reset: destroy the socket on REQ;
//                               replayDrop: answer REQ as usual, then close
//                               (1000); partial: send only the newest stored
//                               event that matches a REQ, then destroy the
//                               socket before "EOSE"; flood: answer EVENT with
//                               200 NOTICEs of 1,000 bytes, then OK true;
//                               huge: answer EVENT with a NOTICE of 1 MiB,
//                               then OK true; foreignOk: answer EVENT with an
//                               event, an OK false for another id and a
//                               NOTICE before its own OK; noticeReq: answer
//                               REQ with a NOTICE only
//   {"op":"maxLimit","limit":N} serves at most N stored events per filter,
//                               whatever limit the REQ asks for (0: no cap)
//   {"op":"inject","events":[...]}  sends these events, unchecked, under the
//                               subscription id of every later REQ before its
//                               stored events
//   {"op":"stats"}              {"clients":n,"connections":total,"reqs":[raw REQ texts],
//                               "closeCodes":[codes of the clients' closes, as the relay saw them],
//                               "serverNames":[names the TLS clients sent by SNI]}
//   {"op":"reset"}              forget REQs, modes and stored events; drop
//                               frozen clients
//
// The relay ends when standard input closes, so it never outlives its test.
import { readFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { createInterface } from 'node:readline';
import { WebSocketServer } from 'ws';
import { NostrRelay } from '@nostr-relay/core';
import { EventRepository } from '@nostr-relay/common';
import { Validator } from '@nostr-relay/validator';
import { generateSecretKey, finalizeEvent } from 'nostr-tools/pure';

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

// The event store: regular events kept, replaceable ones (0, 3, 10000-19999
// per author and kind; 30000-39999 per author, kind and "d" tag) replaced.
class MemoryRepository extends EventRepository {
  constructor() {
    super();
    this.events = new Map();
  }
  isSearchSupported() {
    return false;
  }
  replaceKey(e) {
    if (e.kind === 0 || e.kind === 3 || (e.kind >= 10000 && e.kind < 20000)) return `${e.pubkey}:${e.kind}`;
    if (e.kind >= 30000 && e.kind < 40000) {
      const d = (e.tags.find((t) => t[0] === 'd') || [])[1] || '';
      return `${e.pubkey}:${e.kind}:${d}`;
    }
    return null;
  }
  upsert(e) {
    if (this.events.has(e.id)) return { isDuplicate: true };
    const key = this.replaceKey(e);
    if (key) {
      for (const [id, old] of this.events) {
        if (this.replaceKey(old) === key) {
          if (old.created_at > e.created_at) return { isDuplicate: true };
          this.events.delete(id);
        }
      }
    }
    this.events.set(e.id, e);
    return { isDuplicate: false };
  }
  matches(e, f) {
    if (f.ids && !f.ids.includes(e.id)) return false;
    if (f.authors && !f.authors.includes(e.pubkey)) return false;
    if (f.kinds && !f.kinds.includes(e.kind)) return false;
    if (f.since !== undefined && e.created_at < f.since) return false;
    if (f.until !== undefined && e.created_at > f.until) return false;
    for (const [k, values] of Object.entries(f)) {
      if (k.length === 2 && k[0] === '#' && !e.tags.some((t) => t[0] === k[1] && values.includes(t[1]))) return false;
    }
    return true;
  }
  find(f) {
    const out = [...this.events.values()].filter((e) => this.matches(e, f));
    out.sort((a, b) => b.created_at - a.created_at);
    let limit = f.limit;
    if (maxLimit > 0 && (limit === undefined || limit > maxLimit)) limit = maxLimit;
    return limit !== undefined ? out.slice(0, limit) : out;
  }
  async destroy() {}
}

const host = arg('--host', '127.0.0.1');
const port = Number(arg('--port', '0'));
const maxPayload = Number(arg('--max-payload', String(4 << 20)));
const certFile = arg('--tls-cert', '');
const keyFile = arg('--tls-key', '');

let maxLimit = 0;
let injected = [];
let repo = new MemoryRepository();
let relay = new NostrRelay(repo, { filterResultCacheTtl: 0, eventHandlingResultCacheTtl: 0, logLevel: 3 });
const validator = new Validator();
const mode = { silent: false, closed: false, noOk: false, hangup: false, reset: false, replayDrop: false, partial: false, flood: false, huge: false, foreignOk: false, noticeReq: false };
let reqs = [];
let connections = 0;
let closeCodes = [];
const frozen = new Set();
const tricklers = new Set();
let serverNames = [];

const server = certFile
  ? createHttpsServer({ cert: readFileSync(certFile), key: readFileSync(keyFile) })
  : createHttpServer();
const wss = new WebSocketServer({ server, maxPayload });

wss.on('connection', (ws, req) => {
  connections++;
  if (req.socket.servername) serverNames.push(req.socket.servername);
  relay.handleConnection(ws, '127.0.0.1');
  ws.on('message', async (data) => {
    if (mode.silent) return;
    const text = data.toString();
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      return;
    }
    if (Array.isArray(parsed) && parsed[0] === 'EVENT' && parsed[1] && (mode.flood || mode.huge || mode.foreignOk)) {
      const ok = JSON.stringify(['OK', parsed[1].id, true, '']);
      if (mode.flood) for (let i = 0; i < 200; i++) ws.send(JSON.stringify(['NOTICE', 'n'.repeat(1000)]));
      if (mode.huge) ws.send(JSON.stringify(['NOTICE', 'n'.repeat(1 << 20)]));
      if (mode.foreignOk) {
        ws.send(JSON.stringify(['EVENT', 'x', parsed[1]]));
        ws.send(JSON.stringify(['OK', 'f'.repeat(64), false, 'not yours']));
        ws.send(JSON.stringify(['NOTICE', 'hello']));
        ws.send(JSON.stringify(['OK', parsed[1].id, false, 'blocked: this one is yours']));
        return;
      }
      ws.send(ok);
      return;
    }
    if (Array.isArray(parsed) && parsed[0] === 'REQ') {
      reqs.push(text);
      for (const e of injected) ws.send(JSON.stringify(['EVENT', parsed[1], e]));
      if (mode.noticeReq) {
        ws.send(JSON.stringify(['NOTICE', 'blocked: harvesting is not welcome here']));
        return;
      }
      if (mode.closed) {
        ws.send(JSON.stringify(['CLOSED', parsed[1], 'blocked: not today']));
        return;
      }
      if (mode.hangup) {
        ws.close(1000, '');
        return;
      }
      if (mode.reset) {
        ws.terminate();
        return;
      }
      if (mode.partial) {
        const found = parsed.slice(2).flatMap((f) => repo.find(f));
        found.sort((a, b) => b.created_at - a.created_at);
        if (found.length > 0) ws.send(JSON.stringify(['EVENT', parsed[1], found[0]]));
        setTimeout(() => ws.terminate(), 50);
        return;
      }
      if (mode.replayDrop) setTimeout(() => ws.close(1000, ''), 100);
    }
    try {
      const message = await validator.validateIncomingMessage(data);
      if (mode.noOk && message[0] === 'EVENT') {
        await relay.handleEvent(message[1]);
        return;
      }
      await relay.handleMessage(ws, message);
    } catch (error) {
      ws.send(JSON.stringify(['NOTICE', error.message]));
    }
  });
  ws.on('close', (code) => {
    closeCodes.push(code);
    relay.handleDisconnect(ws);
  });
  ws.on('error', () => {});
});

function sign(cmd) {
  const key = generateSecretKey();
  const count = cmd.count ?? 1;
  const events = [];
  for (let i = 0; i < count; i++) {
    events.push(
      finalizeEvent(
        {
          kind: cmd.kind ?? 1,
          created_at: (cmd.createdAt ?? Math.floor(Date.now() / 1000)) - i * (cmd.step ?? 0),
          tags: cmd.tags ?? [],
          content: count > 1 ? `${cmd.content ?? ''} #${i}` : cmd.content ?? '',
        },
        key,
      ),
    );
  }
  return events;
}

function sendAll(frame) {
  let n = 0;
  for (const ws of wss.clients) {
    if (ws.readyState === 1) {
      ws.send(frame);
      n++;
    }
  }
  return n;
}

async function handle(cmd) {
  switch (cmd.op) {
    case 'notes': {
      const events = sign(cmd);
      for (const e of events) await relay.handleEvent(e);
      return { ids: events.map((e) => e.id), pubkey: events[0]?.pubkey };
    }
    case 'sign':
      return { events: sign(cmd) };
    case 'store': {
      let stored = 0;
      for (const e of cmd.events ?? []) if ((await relay.handleEvent(e)).success) stored++;
      return { stored };
    }
    case 'raw':
      return { sent: sendAll(cmd.frame) };
    case 'rawEvents': {
      let sent = 0;
      for (const e of cmd.events) sent = sendAll(JSON.stringify(['EVENT', cmd.sub ?? 'quorvel', e]));
      return { sent };
    }
    case 'rawBytes': {
      let n = 0;
      for (const ws of wss.clients) {
        if (ws.readyState === 1) {
          ws.send(Buffer.from(cmd.hex, 'hex'), { binary: false });
          n++;
        }
      }
      return { sent: n };
    }
    case 'freeze': {
      let n = 0;
      for (const ws of wss.clients) {
        // A text frame announcing 100 bytes, of which 10 are sent.
        if (cmd.partial) ws._socket.write(Buffer.concat([Buffer.from([0x81, 100]), Buffer.alloc(10, 0x61)]));
        ws._socket.pause();
        frozen.add(ws);
        n++;
      }
      return { frozen: n };
    }
    case 'trickle': {
      let n = 0;
      for (const ws of wss.clients) {
        ws._socket.write(Buffer.from([0x81, 126, 0xff, 0xff]));
        const timer = setInterval(() => {
          if (ws._socket.destroyed) clearInterval(timer);
          else ws._socket.write('a');
        }, cmd.interval ?? 50);
        tricklers.add(timer);
        n++;
      }
      return { trickling: n };
    }
    case 'notice': {
      const head = '["NOTICE","';
      const tail = '"]';
      return { sent: sendAll(head + 'n'.repeat(cmd.size - head.length - tail.length) + tail) };
    }
    case 'tampered': {
      const [e] = sign({ content: cmd.content ?? 'signed, then altered on the way' });
      const altered = JSON.parse(JSON.stringify(e));
      altered.content += '!';
      return { id: e.id, sent: sendAll(JSON.stringify(['EVENT', 'quorvel', altered])) };
    }
    case 'close':
      for (const ws of wss.clients) ws.close(cmd.code ?? 1000, cmd.reason ?? '');
      return { closed: wss.clients.size };
    case 'drop':
      for (const ws of wss.clients) ws.terminate();
      return { dropped: wss.clients.size };
    case 'maxLimit':
      maxLimit = cmd.limit ?? 0;
      return { maxLimit };
    case 'inject':
      injected = cmd.events ?? [];
      return { injected: injected.length };
    case 'mode':
      for (const k of Object.keys(mode)) if (k in cmd) mode[k] = !!cmd[k];
      return { mode };
    case 'stats':
      return {
        clients: [...wss.clients].filter((ws) => ws.readyState === 1).length,
        connections,
        reqs,
        closeCodes,
        serverNames,
      };
    case 'reset':
      reqs = [];
      maxLimit = 0;
      injected = [];
      closeCodes = [];
      serverNames = [];
      for (const k of Object.keys(mode)) mode[k] = false;
      for (const ws of frozen) ws.terminate();
      frozen.clear();
      for (const t of tricklers) clearInterval(t);
      tricklers.clear();
      await relay.destroy();
      repo = new MemoryRepository();
      relay = new NostrRelay(repo, { filterResultCacheTtl: 0, eventHandlingResultCacheTtl: 0, logLevel: 3 });
      for (const ws of wss.clients) relay.handleConnection(ws, '127.0.0.1');
      return { reset: true };
    default:
      return { error: `unknown op ${cmd.op}` };
  }
}

server.listen(port, host, () => {
  process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
  const lines = createInterface({ input: process.stdin, crlfDelay: Infinity });
  // Commands run one at a time, in order.
  let chain = Promise.resolve();
  lines.on('line', (line) => {
    chain = chain.then(async () => {
      let reply;
      try {
        reply = await handle(JSON.parse(line));
      } catch (error) {
        reply = { error: String(error && error.message) };
      }
      process.stdout.write(JSON.stringify(reply) + '\n');
    });
  });
  lines.on('close', () => chain.then(() => process.exit(0)));
});
