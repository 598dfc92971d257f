// What one stream client costs a server: the time to open a TLS WebSocket (one at a time), the
// resident memory per connected client, and the memory left after the clients leave.
//
// Usage: node ws-cost.js --url wss://127.0.0.1:PORT/ws?token=CODE --pid SERVER_PID --clients 1000
//          [--opens 20] [--settle-ms 3000] [--after-ms 10000]
// Prints one JSON object on stdout. Memory is VmRSS of the server from /proc, in KiB.
'use strict';
const fs = require('fs');
const path = require('path');
const WebSocket = require(path.join(__dirname, '..', 'node_modules', 'ws'));

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const url = args.url;
const pid = Number(args.pid);
const clients = Number(args.clients || 1000);
const opens = Number(args.opens || 20);
const settleMs = Number(args['settle-ms'] || 3000);
const afterMs = Number(args['after-ms'] || 10000);

const rss = () => Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const nowMs = () => Number(process.hrtime.bigint()) / 1e6;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

function open(localAddress = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { rejectUnauthorized: false, perMessageDeflate: false, localAddress });
    const timer = setTimeout(() => reject(new Error('open timed out')), 30000);
    ws.once('open', () => {
      clearTimeout(timer);
      resolve(ws);
    });
    ws.once('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
}

async function main() {
  const openMs = [];
  for (let i = 0; i < opens; i++) {
    const t0 = nowMs();
    const ws = await open();
    openMs.push(nowMs() - t0);
    ws.terminate();
  }
  await sleep(500);
  const idleKiB = rss();
  const socks = [];
  let next = 0;
  // One open in flight per loopback address: the agent closes at once a
  // ninth connection still opening from one address.
  const inFlight = 20;
  await Promise.all(
    Array.from({ length: inFlight }, async (_, i) => {
      while (next < clients) {
        next++;
        socks.push(await open(`127.0.1.${10 + i}`));
      }
    }),
  );
  await sleep(settleMs);
  const connectedKiB = rss();
  for (const s of socks) s.terminate();
  await sleep(afterMs);
  const afterKiB = rss();
  process.stdout.write(
    JSON.stringify({
      openMedianMs: median(openMs),
      openMs,
      clients: socks.length,
      idleKiB,
      connectedKiB,
      perClientKiB: (connectedKiB - idleKiB) / socks.length,
      afterKiB,
      afterAboveIdleMiB: (afterKiB - idleKiB) / 1024,
    }) + '\n',
  );
}

main().then(
  () => process.exit(0),
  (err) => {
    process.stdout.write(JSON.stringify({ error: String(err.message || err) }) + '\n');
    process.exit(1);
  },
);
