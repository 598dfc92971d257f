// Load client for one broadcast to many TLS WebSocket clients: receive-time spread and server CPU per message.
//
// Usage: node ws-load.js --url wss://127.0.0.1:PORT/ws?token=CODE --clients 1000 --workers 8
//          --broadcasts N --period-ms 1000 --pid SERVER_PID [--connect-timeout-ms 60000]
// Prints one JSON object on stdout. Receive times come from CLOCK_MONOTONIC (process.hrtime), which
// every worker process shares, so times from different workers compare directly.
// The CPU window starts half a period after a broadcast and lasts N periods. Receipts are grouped
// into broadcasts by their text (each message differs), since the agent's broadcasts need not
// keep the period: a slow temperature read delays one and the next follows soon after.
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

// On-CPU seconds of the server's live threads (schedstat, nanoseconds): clock ticks of 10 ms are
// too coarse for the few hundred milliseconds a window of broadcasts costs.
function serverCpuSec(pid) {
  let ns = 0;
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // the thread ended between the listing and the read
    }
  }
  return ns / 1e9;
}

function runWorker() {
  const { openStream } = require(path.join(__dirname, 'raw-ws.js'));
  const { url, count, first, periodMs, notifyTicks } = JSON.parse(process.argv[3]);
  const sockets = [];
  const times = [];
  const texts = [];
  let recording = false;
  let open = 0;
  let closed = 0;
  let lastText = null;
  let sample = null;
  let pending = 0;
  let next = 0;
  // The agent closes at once a ninth connection still opening from one
  // address: each worker opens from its own loopback address, a few at a time.
  const maxInFlight = 6;
  const localAddress = `127.0.0.${10 + first}`;

  function openOne() {
    pending++;
    const sock = openStream(url, {
      localAddress,
      now: nowMs,
      onOpen: () => {
        pending--;
        open++;
        if (open === count) process.send({ type: 'ready', open });
        pump();
      },
      onText: (t, text) => {
        if (sample === null) sample = text;
        if (!recording) return;
        times.push(t);
        texts.push(text);
        if (notifyTicks && text !== lastText) process.send({ type: 'tick', t });
        lastText = text;
      },
      onClose: (opened) => {
        if (!opened) {
          pending--;
          pump();
        }
        closed++;
      },
    });
    sockets.push(sock);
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
      for (const sock of sockets) sock.destroy();
      // Exit only once the report is through the pipe: a loaded CPU can take its time.
      process.send({ type: 'dump', times, texts, open, closed, sample, first }, () => process.exit(0));
    }
  });
  // A worker never outlives its coordinator.
  process.on('disconnect', () => process.exit(0));
  if (count === 0) process.send({ type: 'ready', open: 0 });
  pump();
}

// Groups receipts ({t, text}) into broadcasts, one per distinct text, in order of first receipt.
function groupByText(receipts) {
  const byText = new Map();
  for (const r of receipts) {
    const g = byText.get(r.text);
    if (g) {
      g.first = Math.min(g.first, r.t);
      g.last = Math.max(g.last, r.t);
      g.count++;
    } else {
      byText.set(r.text, { first: r.t, last: r.t, count: 1 });
    }
  }
  return [...byText.values()].sort((a, b) => a.first - b.first);
}

async function runMain() {
  const a = parseArgs(process.argv.slice(2));
  const clients = Number(a.clients || 1000);
  const workers = Math.max(1, Math.min(Number(a.workers || 8), clients));
  const broadcasts = Number(a.broadcasts || 10);
  const periodMs = Number(a['period-ms'] || 1000);
  const pid = Number(a.pid);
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
    const cpuStart = serverCpuSec(pid);
    await sleep(broadcasts * periodMs);
    const tEnd = nowMs();
    const cpuEnd = serverCpuSec(pid);
    children.forEach((c) => c.send({ type: 'dump' }));
    const deadline = nowMs() + 10000;
    while (dumps.length < workers && nowMs() < deadline) await sleep(50);
    if (dumps.length < workers) {
      const missing = children.map((c, w) => w).filter((w) => !dumps.some((d) => d.first === w));
      throw new Error(`workers ${missing.map((w) => `${w} (exit ${children[w].exitCode ?? children[w].signalCode ?? 'none'})`).join(', ')} did not report`);
    }

    const all = dumps.flatMap((d) => d.times.map((t, i) => ({ t, text: d.texts[i] })));
    const groups = groupByText(all).filter((g) => g.first >= tStart && g.last <= tEnd);
    const inWindow = all.filter((r) => r.t >= tStart && r.t <= tEnd).length;
    const cpuSec = cpuEnd - cpuStart;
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
      // A broadcast cut by the window's edge: its receipts count, its spread does not.
      cutBroadcasts: groupByText(all).filter((g) => g.first < tEnd && g.last > tStart && (g.first < tStart || g.last > tEnd)).length,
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
