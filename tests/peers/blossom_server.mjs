// A Blossom blob server for loopback tests: PUT /upload with a kind 24242
// authorisation, GET /<sha256> to fetch a stored blob back, and listeners that
// misbehave on purpose.
//
//   node blossom_server.mjs [--host 127.0.0.1] [--tls-cert file --tls-key file]
//                           [--delay-ms 2000] --listen BEHAVIOUR[:PORT] ...
//
// Each --listen opens one listener (port 0 or absent: any free port) with one
// behaviour:
//   ok        200 {"url":"<base>/<sha256>","sha256":...,"size":...,"type":...,"uploaded":...}
//   created   201 with the same descriptor
//   nourl     200 {"sha256":...,"size":...}
//   cdn       200 with a descriptor whose "url" is on another host
//   badurl    200 with a "url" that is not an http(s) URL
//   mismatch  200 with a descriptor that names another digest
//   notjson   200 with an HTML body
//   toolarge  413 with a long explanation
//   redirect  307 to another host's /upload
//   slow      answers like ok after --delay-ms
//   hang      reads the request and never answers
//   endless   200 with a body that never ends
//   reset     destroys the connection once the request has arrived
//   endlessheader, endlessext, endlesstrailer
//             200 whose head, first chunk extension or trailer never ends
//             (written straight to the socket, as no HTTP library sends them)
//   early413  413 as soon as the request's head has arrived, without reading
//             the body, then closes the connection
// <base> is the scheme and the request's Host header. The behaviours that
// accept (ok, created, nourl, cdn, badurl, mismatch, slow) check the authorisation
// first and answer 401 with an X-Reason header when it fails; every listener
// records what it received either way.
//
// Once listening it prints {"ports":[N,...]} (in --listen order) on standard
// output. Each line on standard input is a JSON command answered by one line:
//   {"op":"log"}    {"uploads":[record,...]}
//   {"op":"reset"}  forgets the records and the stored blobs
// A record is {"port","behaviour","status","reason","size","sha256" (of the
// body),"contentType","authorization" (the header as sent),"auth" (the decoded
// event or null)}. GET /_log on any listener answers the same list.
//
// The server ends when standard input closes, so it never outlives its test.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { createInterface } from 'node:readline';
import { verifyEvent } from 'nostr-tools/pure';

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
function args(name) {
  const out = [];
  for (let i = 0; i + 1 < process.argv.length; i++) if (process.argv[i] === name) out.push(process.argv[i + 1]);
  return out;
}

const host = arg('--host', '127.0.0.1');
const certFile = arg('--tls-cert', '');
const keyFile = arg('--tls-key', '');
const delayMs = Number(arg('--delay-ms', '2000'));
const tls = certFile ? { cert: readFileSync(certFile), key: readFileSync(keyFile) } : null;

let uploads = [];
let blobs = new Map();

// Checks the "Authorization" header of an upload of `digest`; returns the
// decoded event and the reason it is refused ('' when it is accepted).
function checkAuth(header, digest) {
  if (typeof header !== 'string' || !header.startsWith('Nostr ')) return { auth: null, reason: 'missing Nostr scheme' };
  const b64 = header.slice(6).trim();
  // Standard or URL-safe alphabet, padded or not.
  if (!/^[A-Za-z0-9+/_-]+={0,2}$/.test(b64)) return { auth: null, reason: 'invalid base64' };
  let auth;
  try {
    auth = JSON.parse(Buffer.from(b64.replace(/-/g, '+').replace(/_/g, '/'), 'base64').toString('utf8'));
  } catch {
    return { auth: null, reason: 'invalid json' };
  }
  if (typeof auth !== 'object' || auth === null) return { auth: null, reason: 'not an event' };
  const now = Math.floor(Date.now() / 1000);
  const tag = (name) => (Array.isArray(auth.tags) ? auth.tags.find((t) => Array.isArray(t) && t[0] === name) : undefined);
  if (auth.kind !== 24242) return { auth, reason: 'wrong kind' };
  // verifyEvent caches its answer on the object: check a fresh copy.
  if (!verifyEvent(JSON.parse(JSON.stringify(auth)))) return { auth, reason: 'invalid id or signature' };
  if (!(auth.created_at <= now)) return { auth, reason: 'created_at in the future' };
  const exp = tag('expiration');
  if (!exp || !/^[0-9]+$/.test(exp[1]) || !(Number(exp[1]) > now)) return { auth, reason: 'expired or no expiration' };
  if (!tag('t') || tag('t')[1] !== 'upload') return { auth, reason: 'not an upload authorisation' };
  const x = tag('x');
  if (!x || x[1] !== digest) return { auth, reason: 'x tag does not match the body' };
  return { auth, reason: '' };
}

function descriptor(base, digest, size) {
  return { url: `${base}/${digest}`, sha256: digest, size, type: 'application/octet-stream', uploaded: Math.floor(Date.now() / 1000) };
}

function sendJson(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
}

function handler(behaviour, port) {
  return (req, res) => {
    const scheme = tls ? 'https' : 'http';
    const base = `${scheme}://${req.headers.host}`;
    if (req.method === 'GET' && req.url === '/_log') return sendJson(res, 200, uploads);
    if (req.method === 'GET') {
      const blob = blobs.get(req.url.slice(1));
      if (!blob) return sendJson(res, 404, { message: 'not found' });
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': blob.length });
      return res.end(blob);
    }
    if (req.method !== 'PUT' || req.url !== '/upload') return sendJson(res, 404, { message: 'not found' });
    if (behaviour === 'reset') {
      req.socket.destroy();
      return;
    }
    if (behaviour === 'early413') {
      uploads.push({ port, behaviour, status: 413, reason: '', size: 0, sha256: '', contentType: null, authorization: null, auth: null });
      res.writeHead(413, { 'Content-Type': 'text/plain', Connection: 'close' });
      res.end('payload too large: not read');
      setTimeout(() => req.socket.destroy(), 100);
      return;
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const digest = createHash('sha256').update(body).digest('hex');
      const { auth, reason } = checkAuth(req.headers.authorization, digest);
      const record = { port, behaviour, status: 0, reason, size: body.length, sha256: digest, contentType: req.headers['content-type'] ?? null, authorization: req.headers.authorization ?? null, auth };
      uploads.push(record);
      const answer = (status, fn) => {
        record.status = status;
        fn();
      };
      const accepts = ['ok', 'created', 'nourl', 'cdn', 'badurl', 'mismatch', 'slow'].includes(behaviour);
      if (accepts && reason) {
        return answer(401, () => {
          res.writeHead(401, { 'X-Reason': reason, 'Content-Type': 'application/json' });
          res.end(JSON.stringify({ message: reason }));
        });
      }
      if (accepts) blobs.set(digest, body);
      switch (behaviour) {
        case 'ok':
          return answer(200, () => sendJson(res, 200, descriptor(base, digest, body.length)));
        case 'created':
          return answer(201, () => sendJson(res, 201, descriptor(base, digest, body.length)));
        case 'nourl':
          return answer(200, () => sendJson(res, 200, { sha256: digest, size: body.length }));
        case 'cdn':
          return answer(200, () => sendJson(res, 200, { ...descriptor(base, digest, body.length), url: `https://cdn.blossom.test/${digest}.bin` }));
        case 'badurl':
          return answer(200, () => sendJson(res, 200, { ...descriptor(base, digest, body.length), url: 'javascript:alert(1)\n' }));
        case 'mismatch':
          return answer(200, () => sendJson(res, 200, descriptor(base, 'ab'.repeat(32), body.length)));
        case 'notjson':
          return answer(200, () => {
            res.writeHead(200, { 'Content-Type': 'text/html' });
            res.end('<html><body>upload received</body></html>');
          });
        case 'toolarge':
          return answer(413, () => {
            res.writeHead(413, { 'Content-Type': 'text/plain' });
            res.end('payload too large: ' + 'x'.repeat(5000));
          });
        case 'redirect':
          return answer(307, () => {
            res.writeHead(307, { Location: `${scheme}://127.0.0.2:${port}/upload` });
            res.end();
          });
        case 'slow':
          return setTimeout(() => answer(200, () => sendJson(res, 200, descriptor(base, digest, body.length))), delayMs);
        case 'hang':
          return;
        case 'endless':
          return answer(200, () => {
            res.writeHead(200, { 'Content-Type': 'application/json' });
            res.write('{"url":"');
            const chunk = 'a'.repeat(16384);
            const more = () => {
              while (!res.destroyed && res.write(chunk)) {}
              if (!res.destroyed) res.once('drain', more);
            };
            res.on('close', () => {});
            more();
          });
        case 'endlessheader':
        case 'endlessext':
        case 'endlesstrailer':
          return answer(200, () => {
            const sock = req.socket;
            const head = {
              endlessheader: 'HTTP/1.1 200 OK\r\nX-Long: ',
              endlessext: 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;ext=',
              endlesstrailer: 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nnot js\r\n0\r\nX-Trailer: ',
            }[behaviour];
            sock.write(head);
            const chunk = 'a'.repeat(16384);
            const more = () => {
              while (!sock.destroyed && sock.write(chunk)) {}
              if (!sock.destroyed) sock.once('drain', more);
            };
            sock.on('error', () => {});
            more();
          });
        default:
          return answer(500, () => sendJson(res, 500, { message: `unknown behaviour ${behaviour}` }));
      }
    });
  };
}

const listeners = args('--listen').map((spec) => {
  const [behaviour, p] = spec.split(':');
  return { behaviour, port: Number(p || '0') };
});
const ports = [];
for (const l of listeners) {
  const server = tls ? createHttpsServer(tls) : createHttpServer();
  // A hanging listener must not keep the process alive after its test.
  server.keepAliveTimeout = 1000;
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(l.port, host, resolve);
  });
  const port = server.address().port;
  server.on('request', handler(l.behaviour, port));
  ports.push(port);
}
process.stdout.write(JSON.stringify({ ports }) + '\n');

const rl = createInterface({ input: process.stdin });
rl.on('line', (line) => {
  let cmd;
  try {
    cmd = JSON.parse(line);
  } catch {
    process.stdout.write('{"error":"bad command"}\n');
    return;
  }
  if (cmd.op === 'log') process.stdout.write(JSON.stringify({ uploads }) + '\n');
  else if (cmd.op === 'reset') {
    uploads = [];
    blobs = new Map();
    process.stdout.write('{"ok":true}\n');
  } else process.stdout.write('{"error":"unknown op"}\n');
});
rl.on('close', () => process.exit(0));
