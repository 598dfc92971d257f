// Load client for one broadcast to many TLS WebSocket clients: receive-time spread and server CPU per message.
//
// Usage: node ws-load.js --url wss://127.0.0.1:PORT/ws?token=CODE --clients 1000 --workers 8
//          --broadcasts N --period-ms 1000 --pid SERVER_PID --clk-tck 100 [--connect-timeout-ms 60000]
// Prints one JSON object on stdout. Receive times come from CLOCK_MONOTONIC (process.hrtime), which
// every worker process shares, so times from different workers compare directly.
// The CPU window starts and ends half a period after a broadcast, so it holds exactly N broadcasts.
'use strict';
const fs = require('fs');
const path = require('path');
const { fork } = require('child_process');

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}

const nowMs = () => Number(process.hrtime.bigint()) / 1e6;

function serverCpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  // Fields after the command name, which may itself hold spaces and parentheses.
  const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(rest[11]) + Number(rest[12]); // utime, stime
}

function runWorker() {
  const WebSocket = require(path.join(__dirname, '..', 'node_modules', 'ws'));
  const { url, count, first, periodMs, notifyTicks } = JSON.parse(process.argv[3]);
  const sockets = [];
  const times = [];
  const texts = [];
  let recording = false;
  let open = 0;
  let closed = 0;
  let errors = 0;
  let lastReceipt = 0;
  let sample = null;
  let pending = 0;
  let next = 0;
  const maxInFlight = 20;

  function openOne() {
    const ws = new WebSocket(url, { rejectUnauthorized: false, perMessageDeflate: false });
    sockets.push(ws);
    pending++;
    let counted = false;
    ws.on('open', () => {
      pending--;
      open++;
      counted = true;
      if (open === count) process.send({ type: 'ready', open });
      pump();
    });
    ws.on('message', (data) => {
      const t = nowMs();
      if (sample === null) sample = data.toString();
      if (!recording) return;
      times.push(t);
      texts.push(data.toString());
      if (notifyTicks && t - lastReceipt > periodMs / 2) process.send({ type: 'tick', t });
      lastReceipt = t;
    });
    ws.on('error', () => {
      errors++;
    });
    ws.on('close', () => {
      if (!counted) {
        pending--;
        pump();
      }
      closed++;
    });
  }

  function pump() {
    while (pending < maxInFlight && next < count) {
      next++;
      openOne();
    }
  }

  process.on('message', (msg) => {
    if (msg.type === 'record') recording = true;
    if (msg.type === 'dump') {
      recording = false;
      process.send({ type: 'dump', times, texts, open, closed, errors, sample, first });
      for (const ws of sockets) ws.terminate();
      setTimeout(() => process.exit(0), 100);
    }
  });
  // A worker never outlives its coordinator.
  process.on('disconnect', () => process.exit(0));
  if (count === 0) process.send({ type: 'ready', open: 0 });
  pump();
}

// Groups receipts ({t, text}) into broadcasts: a gap longer than gapMs starts a new one.
function cluster(receipts, gapMs) {
  const sorted = [...receipts].sort((a, b) => a.t - b.t);
  const groups = [];
  for (const r of sorted) {
    const g = groups[groups.length - 1];
    if (g && r.t - g.last <= gapMs) {
      g.last = r.t;
      g.count++;
      g.texts.add(r.text);
    } else {
      groups.push({ first: r.t, last: r.t, count: 1, texts: new Set([r.text]) });
    }
  }
  return groups;
}

async function runMain() {
  const a = parseArgs(process.argv.slice(2));
  const clients = Number(a.clients || 1000);
  const workers = Math.max(1, Math.min(Number(a.workers || 8), clients));
  const broadcasts = Number(a.broadcasts || 10);
  const periodMs = Number(a['period-ms'] || 1000);
  const pid = Number(a.pid);
  const clkTck = Number(a['clk-tck'] || 100);
  const connectTimeoutMs = Number(a['connect-timeout-ms'] || 60000);

  const children = [];
  let ready = 0;
  let openTotal = 0;
  const tickWaiters = [];
  const dumps = [];
  const t0Connect = nowMs();
  const allReady = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`only ${openTotal} of ${clients} clients connected`)), connectTimeoutMs);
    for (let w = 0; w < workers; w++) {
      const count = Math.floor(clients / workers) + (w < clients % workers ? 1 : 0);
      const plan = { url: a.url, count, first: w, periodMs, notifyTicks: w === 0 };
      const child = fork(__filename, ['--worker', JSON.stringify(plan)], { stdio: ['ignore', 'ignore', 'inherit', 'ipc'] });
      children.push(child);
      child.on('message', (msg) => {
        if (msg.type === 'ready') {
          openTotal += msg.open;
          if (++ready === workers) {
            clearTimeout(timer);
            resolve();
          }
        } else if (msg.type === 'tick') {
          const waiter = tickWaiters.shift();
          if (waiter) waiter(msg.t);
        } else if (msg.type === 'dump') {
          dumps.push(msg);
        }
      });
    }
  });
  const killAll = () => children.forEach((c) => c.kill('SIGKILL'));
  for (const sig of ['SIGINT', 'SIGTERM']) {
    process.on(sig, () => {
      killAll();
      process.exit(1);
    });
  }
  const nextTick = (timeoutMs) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no broadcast arrived')), timeoutMs);
      tickWaiters.push((t) => {
        clearTimeout(timer);
        resolve(t);
      });
    });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  try {
    await allReady;
    const connectMs = nowMs() - t0Connect;
    children.forEach((c) => c.send({ type: 'record' }));
    // Let handshake work settle: skip two broadcasts before the window opens.
    const wait = periodMs * 3 + 2000;
    await nextTick(wait);
    await nextTick(wait);
    await sleep(periodMs / 2);
    const tStart = nowMs();
    const cpuStart = serverCpuTicks(pid);
    for (let i = 0; i < broadcasts; i++) await nextTick(wait);
    await sleep(periodMs / 2);
    const tEnd = nowMs();
    const cpuEnd = serverCpuTicks(pid);
    children.forEach((c) => c.send({ type: 'dump' }));
    const deadline = nowMs() + 10000;
    while (dumps.length < workers && nowMs() < deadline) await sleep(50);
    if (dumps.length < workers) throw new Error('workers did not report');

    const all = dumps.flatMap((d) => d.times.map((t, i) => ({ t, text: d.texts[i] })));
    const groups = cluster(all, periodMs / 3).filter((g) => g.first >= tStart && g.last <= tEnd);
    const inWindow = all.filter((r) => r.t >= tStart && r.t <= tEnd).length;
    const cpuSec = (cpuEnd - cpuStart) / clkTck;
    const spreads = groups.map((g) => g.last - g.first);
    const sample = dumps.find((d) => d.sample !== null)?.sample ?? '';
    const result = {
      clients,
      connected: openTotal,
      closedDuringRun: dumps.reduce((s, d) => s + d.closed, 0),
      connectMs: Math.round(connectMs),
      windowSec: (tEnd - tStart) / 1000,
      broadcastsInWindow: groups.length,
      receiptsPerBroadcast: groups.map((g) => g.count),
      messagesInWindow: inWindow,
      completeBroadcasts: groups.filter((g) => g.count === clients).length,
      // A broadcast whose clients did not all get the same bytes means the grouping is wrong.
      mixedBroadcasts: groups.filter((g) => g.texts.size !== 1).length,
      spreadMs: spreads.map((s) => Math.round(s * 100) / 100),
      maxSpreadMs: spreads.length ? Math.max(...spreads) : null,
      cpuSec,
      cpuPerMessageUs: inWindow ? (cpuSec / inWindow) * 1e6 : null,
      messageBytes: Buffer.byteLength(sample),
    };
    process.stdout.write(JSON.stringify(result) + '\n');
    killAll();
    process.exit(0);
  } catch (err) {
    process.stdout.write(JSON.stringify({ error: String(err.message || err), connected: openTotal, clients }) + '\n');
    killAll();
    process.exit(1);
  }
}

if (process.argv[2] === '--worker') runWorker();
else runMain();
