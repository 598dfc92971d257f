// One client polling a URL once a second over a single keep-alive HTTPS connection, optionally
// with one WebSocket stream client alongside; reports server CPU time over the run.
//
// Usage: node poll.js --url https://127.0.0.1:PORT/path --seconds 30 --pid SERVER_PID --clk-tck 100
//          [--auth CODE] [--ws wss://127.0.0.1:PORT/ws?token=CODE]
// Prints one JSON object on stdout. The CPU window opens once the connection (and the stream) is
// up, so connection set-up is not counted.
'use strict';
const fs = require('fs');
const https = require('https');
const path = require('path');

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}

function serverCpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(rest[11]) + Number(rest[12]);
}

const a = parseArgs(process.argv.slice(2));
const seconds = Number(a.seconds || 30);
const pid = Number(a.pid);
const clkTck = Number(a['clk-tck'] || 100);
const agent = new https.Agent({ keepAlive: true, maxSockets: 1, rejectUnauthorized: false });
const headers = a.auth ? { Authorization: `Bearer ${a.auth}` } : {};
let connections = 0;
let ok = 0;
let failed = 0;
let bytes = 0;
let wsMessages = 0;

function get() {
  return new Promise((resolve) => {
    const req = https.get(a.url, { agent, headers }, (res) => {
      let n = 0;
      res.on('data', (d) => (n += d.length));
      res.on('end', () => {
        if (res.statusCode === 200) ok++;
        else failed++;
        bytes += n;
        resolve();
      });
    });
    req.on('socket', (s) => {
      if (!s.vantiroSeen) {
        s.vantiroSeen = true;
        connections++;
      }
    });
    req.on('error', () => {
      failed++;
      resolve();
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  let ws = null;
  if (a.ws) {
    const WebSocket = require(path.join(__dirname, '..', 'node_modules', 'ws'));
    ws = new WebSocket(a.ws, { rejectUnauthorized: false, perMessageDeflate: false });
    await new Promise((resolve, reject) => {
      ws.on('open', resolve);
      ws.on('error', reject);
    });
    ws.on('message', () => wsMessages++);
  }
  await get(); // opens the connection outside the window
  ok = 0;
  bytes = 0;
  wsMessages = 0;
  const t0 = Date.now();
  const cpu0 = serverCpuTicks(pid);
  for (let i = 0; i < seconds; i++) {
    const due = t0 + i * 1000;
    await sleep(Math.max(0, due - Date.now()));
    await get();
  }
  await sleep(Math.max(0, t0 + seconds * 1000 - Date.now()));
  const cpu1 = serverCpuTicks(pid);
  const wall = (Date.now() - t0) / 1000;
  if (ws) ws.terminate();
  agent.destroy();
  const result = { seconds: wall, requests: ok, failed, connections, bytesPerAnswer: ok ? bytes / ok : 0, wsMessages, cpuSec: (cpu1 - cpu0) / clkTck };
  process.stdout.write(JSON.stringify(result) + '\n');
  process.exit(failed === 0 && connections === 1 ? 0 : 1);
}

main().catch((err) => {
  process.stdout.write(JSON.stringify({ error: String(err.message || err) }) + '\n');
  process.exit(1);
});
