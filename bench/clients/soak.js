#!/usr/bin/env node
// The soak's load: a paired phone's everyday traffic and strangers' around it, for a fixed time,
// with the agent's resources sampled at a fixed step. Loopback only; every loop ends by itself.
//
//   node soak.js '{"port":18787,"code":"123456","pid":4242,"log":"stderr.log","minutes":10,
//                  "sampleSec":10,"warmupMin":2,"out":"dir","settleSec":20,"logBoundKiB":16}'
//
// Writes <out>/samples.jsonl (one line a sample) and <out>/summary.json; prints one line a sample.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const https = require('https');
const net = require('net');
const path = require('path');
const tls = require('tls');
const zlib = require('zlib');
const WebSocket = require('ws');

const opt = JSON.parse(process.argv[2]);
const host = '127.0.0.1';
const base = `https://${host}:${opt.port}`;
const auth = { Authorization: `Bearer ${opt.code}` };
const loadMs = opt.minutes * 60e3;
const started = Date.now();
let stopping = false;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rand = (lo, hi) => lo + Math.random() * (hi - lo);
const pick = (n) => Math.floor(Math.random() * n);
// Waits that end early when the load stops, so no loop outlives it by more than a request.
const nap = async (ms) => {
  const end = Date.now() + ms;
  while (!stopping && Date.now() < end) await sleep(Math.min(250, end - Date.now()));
};

// --- what the paired client sees --------------------------------------------------------------

const window = { lat: [], fail: 0, req: 0 };
const total = { lat: [], fail: 0, req: 0, failures: {} };
function record(kind, ok, ms, why) {
  window.req++;
  total.req++;
  if (ok) {
    window.lat.push(ms);
    total.lat.push(ms);
  } else {
    window.fail++;
    total.fail++;
    const key = `${kind}: ${why}`;
    total.failures[key] = (total.failures[key] || 0) + 1;
  }
}
const counts = { polls: 0, streamOpens: 0, streamMessages: 0, scrapes: 0, power: 0, uploads: 0, downloads: 0, mismatches: 0, uploadedBytes: 0 };
const strangers = { wrongCodes: 0, answers: {}, idle: 0, slow: 0 };

function request(method, p, { agent, headers = {}, body, localAddress, timeoutMs = 30e3 } = {}) {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    const req = https.request(
      { host, port: opt.port, method, path: p, headers, agent, localAddress, rejectUnauthorized: false, timeout: timeoutMs },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () =>
          resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), ms: Number(process.hrtime.bigint() - t0) / 1e6 }),
        );
        res.on('error', (e) => resolve({ status: 0, error: e.code || e.message }));
      },
    );
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', (e) => resolve({ status: 0, error: e.code || e.message }));
    req.end(body);
  });
}

// Sixteen keep-alive connections polling the two routes a phone's home screen reads.
async function poller(i) {
  const agent = new https.Agent({ keepAlive: true, maxSockets: 1 });
  await sleep(i * 31);
  for (let n = 0; !stopping; n++) {
    const route = n % 2 ? '/v1/processes' : '/v1/metrics';
    const r = await request('GET', route, { agent, headers: auth, timeoutMs: 10e3 });
    if (stopping && r.status === 0) break;
    const ok = r.status === 200 && r.body.length > 0;
    record('poll', ok, r.ms, r.status || r.error);
    counts.polls++;
    await nap(500);
  }
  agent.destroy();
}

// Two hundred stream clients that come and go, spread over twenty addresses as phones are.
async function streamer(i) {
  const localAddress = `127.0.2.${1 + (i % 20)}`;
  await sleep(i * 25);
  while (!stopping) {
    const life = rand(3e3, 30e3);
    const t0 = process.hrtime.bigint();
    const result = await new Promise((resolve) => {
      const ws = new WebSocket(`wss://${host}:${opt.port}/ws`, { headers: auth, localAddress, rejectUnauthorized: false, handshakeTimeout: 10e3 });
      let opened = false;
      let got = 0;
      let timer;
      ws.on('open', () => {
        opened = true;
        counts.streamOpens++;
        record('stream open', true, Number(process.hrtime.bigint() - t0) / 1e6);
        timer = setTimeout(() => ws.close(1000), life);
      });
      ws.on('message', () => {
        got++;
        counts.streamMessages++;
      });
      ws.on('error', (e) => {
        if (!opened) resolve({ ok: false, why: e.code || e.message });
      });
      ws.on('close', (code) => {
        clearTimeout(timer);
        if (!opened) return resolve({ ok: false, why: `closed ${code} before open` });
        // A client that stayed past two periods must have heard the stream.
        if (code !== 1000 && code !== 1005) resolve({ ok: false, why: `closed ${code}` });
        else if (life > 3e3 && got === 0 && !stopping) resolve({ ok: false, why: 'no message' });
        else resolve({ ok: true });
      });
      const stopCheck = setInterval(() => {
        if (stopping) {
          clearInterval(stopCheck);
          ws.terminate();
          resolve({ ok: true });
        }
      }, 250);
      ws.on('close', () => clearInterval(stopCheck));
    });
    if (!result.ok && !stopping) record('stream', false, 0, result.why);
    await nap(rand(0, 1e3));
  }
}

// One transfer at a time, as the phone does: upload 1-50 MiB, read it back, compare.
async function transfers() {
  const pool = crypto.randomBytes(64 << 20);
  const agent = new https.Agent({ keepAlive: true, maxSockets: 1 });
  for (let n = 0; !stopping; n++) {
    const size = Math.round(rand(1, 50) * (1 << 20));
    const off = pick(pool.length - size);
    const data = pool.subarray(off, off + size);
    const digest = crypto.createHash('sha256').update(data).digest('hex');
    const name = `soak-${n % 4}.bin`;
    const up = await request('POST', `/v1/files/upload?name=${name}`, {
      agent,
      headers: { ...auth, 'Content-Type': 'application/octet-stream', 'Content-Length': size },
      body: data,
      timeoutMs: 120e3,
    });
    if (stopping && up.status === 0) break;
    record('upload', up.status === 200, up.ms, up.status || up.error);
    if (up.status !== 200) {
      await nap(1e3);
      continue;
    }
    counts.uploads++;
    counts.uploadedBytes += size;
    const down = await request('GET', `/v1/files/download?name=${name}`, { agent, headers: auth, timeoutMs: 120e3 });
    if (stopping && down.status === 0) break;
    record('download', down.status === 200, down.ms, down.status || down.error);
    if (down.status === 200) {
      counts.downloads++;
      if (crypto.createHash('sha256').update(down.body).digest('hex') !== digest) counts.mismatches++;
    }
    await nap(1e3);
  }
  agent.destroy();
}

// Prometheus' scrape every 5 s, compressed as it asks.
async function scraper() {
  const agent = new https.Agent({ keepAlive: true, maxSockets: 1 });
  while (!stopping) {
    const r = await request('GET', '/metrics', {
      agent,
      headers: { ...auth, 'Accept-Encoding': 'gzip', Accept: 'text/plain;version=0.0.4' },
      timeoutMs: 10e3,
    });
    if (stopping && r.status === 0) break;
    let ok = r.status === 200;
    if (ok) {
      try {
        const text = r.headers['content-encoding'] === 'gzip' ? zlib.gunzipSync(r.body).toString() : r.body.toString();
        ok = text.includes('# TYPE');
      } catch {
        ok = false;
      }
    }
    record('scrape', ok, r.ms, r.status || r.error);
    counts.scrapes++;
    await nap(5e3);
  }
  agent.destroy();
}

// A shutdown asked for and called off, never confirmed.
async function power() {
  while (!stopping) {
    await nap(20e3);
    if (stopping) break;
    const q = await request('POST', '/v1/power/shutdown/request', { headers: auth });
    record('power request', q.status === 200, q.ms, q.status || q.error);
    const a = await request('POST', '/v1/power/shutdown/abort', { headers: auth });
    record('power abort', a.status === 200, a.ms, a.status || a.error);
    counts.power++;
  }
}

// --- strangers ------------------------------------------------------------------------------

// Fifty other addresses guessing codes, each on a new connection every few seconds.
async function guesser(i) {
  const localAddress = `127.0.1.${1 + i}`;
  await sleep(i * 60);
  while (!stopping) {
    const wrong = String(100000 + pick(900000));
    const r = await request('GET', '/v1/metrics', { headers: { Authorization: `Bearer ${wrong === opt.code ? '000000' : wrong}` }, localAddress, timeoutMs: 5e3, agent: false });
    strangers.wrongCodes++;
    const key = r.status || r.error;
    strangers.answers[key] = (strangers.answers[key] || 0) + 1;
    await nap(rand(2e3, 4e3));
  }
}

// Twenty sockets from other addresses that connect and say nothing.
async function idler(i) {
  const localAddress = `127.0.3.${1 + i}`;
  while (!stopping) {
    await new Promise((resolve) => {
      const s = net.connect({ host, port: opt.port, localAddress });
      const end = () => {
        s.destroy();
        resolve();
      };
      s.on('error', end);
      s.on('close', end);
      s.on('connect', () => strangers.idle++);
      setTimeout(end, rand(10e3, 40e3));
    });
    await nap(rand(0, 2e3));
  }
}

// Five TLS clients from other addresses that send a request a byte a second.
async function slowpoke(i) {
  const localAddress = `127.0.4.${1 + i}`;
  const text = 'GET /v1/metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ' + 'x'.repeat(200) + '\r\n\r\n';
  while (!stopping) {
    await new Promise((resolve) => {
      const s = tls.connect({ host, port: opt.port, localAddress, rejectUnauthorized: false });
      let at = 0;
      let timer;
      const end = () => {
        clearInterval(timer);
        s.destroy();
        resolve();
      };
      s.on('secureConnect', () => {
        strangers.slow++;
        timer = setInterval(() => {
          if (stopping || at >= text.length) return end();
          s.write(text[at++]);
        }, 1e3);
      });
      s.on('error', end);
      s.on('close', end);
      s.on('data', () => {});
    });
    await nap(rand(0, 2e3));
  }
}

// --- sampling -------------------------------------------------------------------------------

function status(field) {
  const m = fs.readFileSync(`/proc/${opt.pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+)`, 'm'));
  return m ? Number(m[1]) : NaN;
}
const rssKiB = () => status('VmRSS');
function snapshotOfAgent() {
  return {
    rssKiB: rssKiB(),
    fds: fs.readdirSync(`/proc/${opt.pid}/fd`).length,
    threads: status('Threads'),
    logBytes: fs.statSync(opt.log).size,
  };
}
function quantile(xs, q) {
  if (!xs.length) return null;
  const s = Float64Array.from(xs).sort();
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}
const median = (xs) => quantile(xs, 0.5);

const samples = [];
const samplesFile = path.join(opt.out, 'samples.jsonl');
fs.writeFileSync(samplesFile, '');
function sample() {
  const s = {
    t: Math.round((Date.now() - started) / 1e3),
    ...snapshotOfAgent(),
    pairedRequests: window.req,
    pairedFailed: window.fail,
    pairedP99Ms: quantile(window.lat, 0.99),
  };
  window.lat = [];
  window.req = 0;
  window.fail = 0;
  samples.push(s);
  fs.appendFileSync(samplesFile, JSON.stringify(s) + '\n');
  const p99 = s.pairedP99Ms == null ? '-' : s.pairedP99Ms.toFixed(1);
  console.log(
    `soak t=${s.t}s rss=${(s.rssKiB / 1024).toFixed(2)}MiB fds=${s.fds} threads=${s.threads} log=${s.logBytes}B ` +
      `paired=${s.pairedRequests} failed=${s.pairedFailed} p99=${p99}ms streams=${counts.streamOpens} uploads=${counts.uploads}`,
  );
}

// --- the run --------------------------------------------------------------------------------

async function main() {
  const idle = [];
  for (let i = 0; i < 3; i++) {
    idle.push(rssKiB());
    await sleep(1e3);
  }
  const idleKiB = median(idle);
  const logAtStart = fs.statSync(opt.log).size;

  const loops = [];
  for (let i = 0; i < 16; i++) loops.push(poller(i));
  for (let i = 0; i < 200; i++) loops.push(streamer(i));
  loops.push(transfers(), scraper(), power());
  for (let i = 0; i < 50; i++) loops.push(guesser(i));
  for (let i = 0; i < 20; i++) loops.push(idler(i));
  for (let i = 0; i < 5; i++) loops.push(slowpoke(i));

  const ticker = setInterval(sample, opt.sampleSec * 1e3);
  await sleep(loadMs);
  stopping = true;
  clearInterval(ticker);
  sample();
  await Promise.race([Promise.all(loops), sleep(130e3)]);

  // The agent's memory once every client is gone.
  await sleep(opt.settleSec * 1e3);
  const after = [];
  for (let i = 0; i < 3; i++) {
    after.push(rssKiB());
    await sleep(1e3);
  }
  const afterKiB = median(after);

  const warm = opt.warmupMin * 60;
  const early = samples.filter((s) => s.t >= warm && s.t < warm + 60);
  const late = samples.filter((s) => s.t > opt.minutes * 60 - 60);
  const field = (xs, f) => xs.map((s) => s[f]);
  const rssGrowthKiB = median(field(late, 'rssKiB')) - median(field(early, 'rssKiB'));
  const fdGrowth = median(field(late, 'fds')) - median(field(early, 'fds'));
  const threadGrowth = Math.max(...field(late, 'threads')) - Math.max(...field(early, 'threads'));
  const logEnd = samples[samples.length - 1].logBytes;
  const logKiBPerMin = (logEnd - logAtStart) / 1024 / opt.minutes;
  const worstWindowP99 = Math.max(...samples.map((s) => s.pairedP99Ms ?? 0));

  const goals = [
    { row: 'RSS growth after the first minutes (late minute vs early minute, medians)', value: `${(rssGrowthKiB / 1024).toFixed(2)} MiB`, goal: '<= 1 MiB', pass: rssGrowthKiB <= 1024 },
    { row: 'open descriptors growth (medians)', value: String(fdGrowth), goal: '<= 8 (flat)', pass: fdGrowth <= 8 },
    { row: 'threads growth (maxima)', value: String(threadGrowth), goal: '0 (flat)', pass: threadGrowth <= 0 },
    { row: 'paired requests failed', value: `${total.fail} of ${total.req}`, goal: '0', pass: total.fail === 0 },
    { row: 'uploads read back byte-identical', value: `${counts.downloads - counts.mismatches} of ${counts.uploads}`, goal: 'all', pass: counts.mismatches === 0 && counts.uploads > 0 && counts.downloads === counts.uploads },
    { row: 'log growth per minute', value: `${logKiBPerMin.toFixed(1)} KiB`, goal: `<= ${opt.logBoundKiB} KiB`, pass: logKiBPerMin <= opt.logBoundKiB },
    { row: 'RSS after the load, above idle', value: `${((afterKiB - idleKiB) / 1024).toFixed(2)} MiB`, goal: '<= 2 MiB', pass: afterKiB - idleKiB <= 2048 },
  ];
  const summary = {
    minutes: opt.minutes,
    idleRssMiB: +(idleKiB / 1024).toFixed(2),
    peakRssMiB: +(Math.max(...field(samples, 'rssKiB')) / 1024).toFixed(2),
    afterRssMiB: +(afterKiB / 1024).toFixed(2),
    pairedP99Ms: quantile(total.lat, 0.99),
    worstWindowP99Ms: worstWindowP99,
    pairedRequests: total.req,
    pairedFailed: total.fail,
    failures: total.failures,
    counts,
    strangers,
    goals,
  };
  fs.writeFileSync(path.join(opt.out, 'summary.json'), JSON.stringify(summary, null, 2) + '\n');
  process.exit(0);
}

main().catch((e) => {
  console.error('soak: ' + (e.stack || e));
  process.exit(1);
});
