// Connections held open from the paired client's own address (its other apps, a NAT), and that
// client's new connections meanwhile. Two roles, run as two processes:
//
//   node same-address.js --role flood --host 127.0.0.1 --port PORT --from 127.0.0.1
//          --kind tcp|tls --rate PER_SECOND --seconds S
//     opens --rate connections a second that send nothing (tcp) or only complete the TLS
//     handshake (tls), and holds each until the server ends it or the run is over.
//   node same-address.js --role probe --host 127.0.0.1 --port PORT --from 127.0.0.1
//          --auth CODE --seconds S [--every-ms 50]
//     every --every-ms a fresh connection (no session resumed) asks /v1/metrics with the code;
//     an answer other than 200 within 2 s is a failure.
// Each prints one JSON object on stdout.
'use strict';
const https = require('https');
const net = require('net');
const tls = require('tls');

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) out[argv[i].replace(/^--/, '')] = argv[i + 1];
  return out;
}

const a = parseArgs(process.argv.slice(2));
const host = a.host || '127.0.0.1';
const port = Number(a.port);
const from = a.from || '127.0.0.1';
const seconds = Number(a.seconds || 10);

function flood() {
  const rate = Number(a.rate || 100);
  const open = new Set();
  let connects = 0;
  let errors = 0;
  const started = Date.now();
  let made = 0;
  // Ticks of 10 ms, each opening what the rate owes by then.
  const timer = setInterval(() => {
    const owed = Math.floor(((Date.now() - started) / 1000) * rate) - made;
    for (let i = 0; i < owed; i++) {
      made++;
      const opt = { host, port, localAddress: from };
      const s = a.kind === 'tls' ? tls.connect({ ...opt, rejectUnauthorized: false }) : net.connect(opt);
      open.add(s);
      s.on(a.kind === 'tls' ? 'secureConnect' : 'connect', () => connects++);
      s.on('error', () => errors++);
      s.on('close', () => open.delete(s));
      s.on('data', () => {});
    }
  }, 10);
  setTimeout(() => {
    clearInterval(timer);
    for (const s of open) s.destroy();
    console.log(JSON.stringify({ made, connects, errors, seconds }));
  }, seconds * 1000);
}

function probe() {
  const every = Number(a['every-ms'] || 50);
  const ms = [];
  let failed = 0;
  const why = {};  // failures by cause: an error code, "timeout" or the status
  let pending = 0;
  let done = false;
  const one = () => {
    pending++;
    const began = process.hrtime.bigint();
    let settled = false;
    const settle = (ok, cause) => {
      if (settled) return;
      settled = true;
      pending--;
      if (ok) ms.push(Number(process.hrtime.bigint() - began) / 1e6);
      else {
        failed++;
        why[cause] = (why[cause] || 0) + 1;
      }
      if (done && pending === 0) report();
    };
    const req = https.get(
      {
        host, port, path: '/v1/metrics', localAddress: from, agent: false, rejectUnauthorized: false,
        headers: { Authorization: `Bearer ${a.auth}` },
      },
      (res) => {
        res.on('data', () => {});
        res.on('end', () => settle(res.statusCode === 200, `status ${res.statusCode}`));
        res.on('error', (e) => settle(false, e.code || e.message));
      },
    );
    req.setTimeout(2000, () => req.destroy(new Error('timeout')));
    req.on('error', (e) => settle(false, e.code || e.message));
  };
  const timer = setInterval(one, every);
  setTimeout(() => {
    clearInterval(timer);
    done = true;
    if (pending === 0) report();
  }, seconds * 1000);
  function report() {
    const s = ms.slice().sort((x, y) => x - y);
    const q = (p) => (s.length ? s[Math.min(s.length - 1, Math.floor((p / 100) * (s.length - 1) + 0.5))] : null);
    const total = s.length + failed;
    console.log(JSON.stringify({ probes: total, failed, why, failedPct: total ? (100 * failed) / total : null,
                                 p50: q(50), p99: q(99), max: s.length ? s[s.length - 1] : null }));
  }
}

if (a.role === 'flood') flood();
else if (a.role === 'probe') probe();
else {
  console.error('same-address.js: --role flood or --role probe');
  process.exit(2);
}
