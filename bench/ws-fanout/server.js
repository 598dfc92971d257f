// Reference fan-out: the npm `ws` package sending one text message to every client each period over TLS.
//
// Usage: node server.js --listen 127.0.0.1:PORT --cert cert.pem --key key.pem --size BYTES --period-ms MS
// Each message is a JSON text of exactly --size bytes carrying a sequence number. It is built once
// per period and the same string goes to every client, as a plain `ws` broadcast does.
'use strict';
const fs = require('fs');
const https = require('https');
const { WebSocketServer, WebSocket } = require('ws');

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}

const args = parseArgs(process.argv.slice(2));
const [host, port] = (args.listen || '127.0.0.1:18900').split(':');
const size = Number(args.size || 120);
const periodMs = Number(args['period-ms'] || 1000);

function message(seq) {
  const head = `{"seq":${seq},"pad":"`;
  const tail = '"}';
  return head + 'x'.repeat(Math.max(0, size - head.length - tail.length)) + tail;
}

const server = https.createServer({ cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) }, (req, res) => {
  res.writeHead(req.url === '/health' ? 200 : 404, { 'Content-Type': 'text/plain' });
  res.end(req.url === '/health' ? 'ok\n' : 'not found\n');
});
const wss = new WebSocketServer({ server, path: '/ws', perMessageDeflate: false });
wss.on('connection', (ws) => {
  ws.on('message', () => {});
  ws.on('error', () => ws.terminate());
});

let seq = 0;
setInterval(() => {
  const msg = message(++seq);
  for (const client of wss.clients) {
    if (client.readyState === WebSocket.OPEN) client.send(msg);
  }
}, periodMs);

server.listen(Number(port), host);
process.on('SIGINT', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));
