// Load client for one broadcast to many TLS WebSocket clients: receive-time spread and server CPU per message.
//
// Usage: node ws-load.js --recv WS_RECV --url wss://127.0.0.1:PORT/ws?token=CODE --clients 1000
//          --broadcasts N --period-ms 1000 --pid SERVER_PID [--connect-timeout-ms 60000]
// Prints one JSON object on stdout. The clients live in WS_RECV (bench/ws-recv, one thread, a few
// microseconds a message), so the spread measures the server rather than the load. Receive times
// come from CLOCK_MONOTONIC, which process.hrtime reads too.
// The CPU window starts half a period after a broadcast and lasts N periods. Receipts are grouped
// into broadcasts by their text (each message differs), since the agent's broadcasts need not
// keep the period: a slow temperature read delays one and the next follows soon after.
'use strict';
const fs = require('fs');
const readline = require('readline');
const { spawn } = require('child_process');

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

async function main() {
  const a = parseArgs(process.argv.slice(2));
  const clients = Number(a.clients || 1000);
  const broadcasts = Number(a.broadcasts || 10);
  const periodMs = Number(a['period-ms'] || 1000);
  const pid = Number(a.pid);
  const connectTimeoutMs = Number(a['connect-timeout-ms'] || 60000);
  const u = new URL(a.url);

  const recvArgs = [u.hostname, u.port, u.pathname + u.search, String(clients)];
  if (u.protocol === 'ws:') recvArgs.push('plain');
  const recv = spawn(a.recv, recvArgs, {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  for (const sig of ['SIGINT', 'SIGTERM']) {
    process.on(sig, () => {
      recv.kill('SIGKILL');
      process.exit(1);
    });
  }
  const texts = new Map();
  const got = [];
  let opened = 0;
  let closed = 0;
  let failure = null;
  const waiters = { ready: [], tick: [], end: [] };
  const wake = (kind, value) => {
    for (const w of waiters[kind].splice(0)) w(value);
  };
  readline.createInterface({ input: recv.stdout }).on('line', (line) => {
    const sp = line.indexOf(' ');
    const kind = sp < 0 ? line : line.slice(0, sp);
    const rest = sp < 0 ? '' : line.slice(sp + 1);
    if (kind === 'got') {
      const [t, id] = rest.split(' ');
      got.push({ t: Number(t), id: Number(id) });
    } else if (kind === 'text') {
      const sp2 = rest.indexOf(' ');
      texts.set(Number(rest.slice(0, sp2)), rest.slice(sp2 + 1));
    } else if (kind === 'tick') {
      wake('tick', Number(rest));
    } else if (kind === 'ready') {
      opened = Number(rest);
      wake('ready');
    } else if (kind === 'closed') {
      closed = Number(rest);
    } else if (kind === 'end') {
      wake('end');
    } else if (kind === 'fail') {
      failure = rest;
    }
  });
  const exited = new Promise((resolve) => recv.on('exit', resolve));
  exited.then(() => {
    const why = new Error(failure || 'ws-recv ended');
    for (const kind of Object.keys(waiters)) for (const w of waiters[kind].splice(0)) w(why);
  });
  const waitFor = (kind, timeoutMs, what) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(what)), timeoutMs);
      waiters[kind].push((v) => {
        clearTimeout(timer);
        if (v instanceof Error) reject(v);
        else resolve(v);
      });
    });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  const t0Connect = nowMs();
  try {
    await waitFor('ready', connectTimeoutMs, `not all of ${clients} clients connected in time`);
    const connectMs = nowMs() - t0Connect;
    recv.stdin.write('record\n');
    // Let handshake work settle: skip two broadcasts before the window opens.
    const wait = periodMs * 3 + 2000;
    await waitFor('tick', wait, 'no broadcast arrived');
    await waitFor('tick', wait, 'no broadcast arrived');
    await sleep(periodMs / 2);
    const tStart = nowMs();
    const cpuStart = serverCpuSec(pid);
    await sleep(broadcasts * periodMs);
    const tEnd = nowMs();
    const cpuEnd = serverCpuSec(pid);
    const ended = waitFor('end', 20000, 'ws-recv did not report');
    recv.stdin.write('dump\n');
    await ended;

    const all = got.map((r) => ({ t: r.t, text: texts.get(r.id) }));
    const groups = groupByText(all).filter((g) => g.first >= tStart && g.last <= tEnd);
    const inWindow = all.filter((r) => r.t >= tStart && r.t <= tEnd).length;
    const cpuSec = cpuEnd - cpuStart;
    const spreads = groups.map((g) => g.last - g.first);
    const sample = texts.get(0) ?? '';
    const result = {
      clients,
      connected: opened,
      closedDuringRun: closed,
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
    await exited;
    process.exit(0);
  } catch (err) {
    process.stdout.write(JSON.stringify({ error: String(err.message || err), connected: opened, clients }) + '\n');
    recv.kill('SIGKILL');
    process.exit(1);
  }
}

main();
