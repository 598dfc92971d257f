// Turns the raw figures of one benchmark run (raw.jsonl from run.sh) into the results table with goals.
//
// Usage: node report.js RAW.jsonl   (prints the table on stdout)
// Each figure is the median over the repetitions; a measurement whose run showed errors (non-2xx
// answers, dropped clients, missed broadcasts) is marked INVALID instead of PASS or MISS.
'use strict';
const fs = require('fs');

const rows = fs
  .readFileSync(process.argv[2], 'utf8')
  .split('\n')
  .filter((l) => l.trim())
  .map((l) => JSON.parse(l));
const meta = rows.find((r) => r.test === 'meta');

function median(xs) {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// wrk prints durations as 812.00us, 1.20ms or 2.01s.
function durationMs(text) {
  const m = /^([\d.]+)(us|ms|s|m)$/.exec(text);
  if (!m) return NaN;
  return Number(m[1]) * { us: 0.001, ms: 1, s: 1000, m: 60000 }[m[2]];
}

function parseWrk(file) {
  const text = fs.readFileSync(file, 'utf8');
  const num = (re) => {
    const m = re.exec(text);
    return m ? m[1] : null;
  };
  const done = /(\d+) requests in ([\d.]+)(us|ms|s|m),/.exec(text);
  const socketErrors = /Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/.exec(text);
  return {
    requests: done ? Number(done[1]) : NaN,
    durationSec: done ? durationMs(done[2] + done[3]) / 1000 : NaN,
    rps: Number(num(/Requests\/sec:\s+([\d.]+)/)),
    p50: durationMs(num(/^\s+50%\s+(\S+)$/m) || ''),
    p99: durationMs(num(/^\s+99%\s+(\S+)$/m) || ''),
    non2xx: Number(num(/Non-2xx or 3xx responses: (\d+)/) || 0),
    socketErrors: socketErrors ? socketErrors.slice(1).reduce((s, x) => s + Number(x), 0) : 0,
  };
}

const wrk = rows
  .filter((r) => r.test === 'wrk')
  .map((r) => {
    const w = parseWrk(r.file);
    return {
      ...r,
      ...w,
      cpuMsPer1000: (r.cpuSec / w.requests) * 1e6,
      cores: r.cpuSec / w.durationSec,
      valid: w.requests > 0 && w.non2xx === 0 && w.socketErrors === 0,
    };
  });
// case: "nosensor" (no temperature sensor, the usual PC) or "sensor" (the helper over a fake sysfs).
const wrkOf = (server, conns, kase = 'nosensor') =>
  wrk.filter((r) => r.server === server && r.conns === conns && (r.case || 'nosensor') === kase);
const wrkMed = (server, conns, key, kase) => median(wrkOf(server, conns, kase).map((r) => r[key]));
const wrkValid = (conns, servers = ['agent', 'ne'], kase) => servers.every((s) => wrkOf(s, conns, kase).every((r) => r.valid));
const sensorRuns = wrk.filter((r) => r.case === 'sensor');
const sensorFound = rows.find((r) => r.test === 'sensorFound');
const procAgent = wrk.filter((r) => r.server === 'agent-processes');
const procFloor = rows.filter((r) => r.test === 'procFloor');
const procPs = rows.filter((r) => r.test === 'procPs');

const poll = rows.filter((r) => r.test === 'poll');
const pollOf = (server) => poll.filter((r) => r.server === server).map((r) => r.result);
const pollValid = poll.every(
  (r) =>
    r.result.failed === 0 &&
    r.result.connections === 1 &&
    r.result.requests >= meta.pollSec &&
    (r.server !== 'agent' || r.result.wsMessages >= meta.pollSec - 2),
);

const rss = (server) => median(rows.filter((r) => r.test === 'rss' && r.server === server).map((r) => r.kib)) / 1024;

const fanout = rows.filter((r) => r.test === 'fanout');
const fanOf = (server) => fanout.filter((r) => r.server === server).map((r) => r.result);
const fanComplete = (f) =>
  !f.error && f.connected === f.clients && f.closedDuringRun === 0 && f.broadcastsInWindow === meta.broadcasts &&
  f.completeBroadcasts === f.broadcastsInWindow && f.cutBroadcasts === 0;
const fanValid = fanout.every((r) => fanComplete(r.result));

const affinity = rows.find((r) => r.test === 'affinity');
const idle = rows.find((r) => r.test === 'idle');

// --- table -----------------------------------------------------------------------------------

const table = [];
let pass = 0;
let goals = 0;
function fmt(x, digits = 2) {
  if (typeof x === 'string') return x;
  if (!Number.isFinite(x)) return '-';
  if (Math.abs(x) >= 100) return x.toFixed(0);
  if (Math.abs(x) >= 10) return x.toFixed(1);
  return x.toFixed(digits);
}
function row(label, agent, ref, ratio, goal, ok, valid = true) {
  let verdict = '';
  if (ok !== null) {
    goals++;
    if (!valid) verdict = 'INVALID';
    else if (ok) {
      verdict = 'PASS';
      pass++;
    } else verdict = 'MISS';
  }
  table.push([label, fmt(agent), fmt(ref), ratio === null ? '' : fmt(ratio), goal, verdict]);
}

// A stream-only run (BENCH_ONLY=stream) has no wrk or polling figures: those rows are left out.
// BENCH_ONLY=scrape measures the agent alone: the rows against the other servers are left out.
const refs = wrk.some((r) => r.server === 'ne');
if (refs) for (const conns of [1, 16]) {
  const a = wrkMed('agent', conns, 'cpuMsPer1000');
  const n = wrkMed('ne', conns, 'cpuMsPer1000');
  row(`1  CPU ms per 1000 requests, ${conns} conn`, a, n, a / n, 'ratio <= 0.25', a / n <= 0.25, wrkValid(conns));
}
if (wrk.some((r) => r.server === 'agent-scrape')) for (const conns of [1, 16]) {
  // A Prometheus scrape (gzip accepted) against a /v1/metrics request, both from the last sample.
  const a = wrkMed('agent-scrape', conns, 'cpuMsPer1000');
  const n = wrkMed('agent', conns, 'cpuMsPer1000');
  row(`8  /metrics CPU ms per 1000 (ref /v1/metrics), ${conns} conn`, a, n, a / n, 'ratio <= 1.25', a / n <= 1.25,
    wrkValid(conns, ['agent', 'agent-scrape']));
}
if (refs) for (const conns of [1, 16]) {
  const a = wrkMed('agent', conns, 'cpuMsPer1000');
  const n = wrkMed('nginx', conns, 'cpuMsPer1000');
  row(`1  CPU ms per 1000 vs nginx static, ${conns} conn`, a, n, a / n, 'ratio <= 2', a / n <= 2, wrkValid(conns, ['agent', 'nginx']));
}
if (refs) for (const conns of [1, 16]) {
  const a = wrkMed('agent', conns, 'p99');
  const n = wrkMed('nginx', conns, 'p99');
  row(`1  p99 ms, no sensor, ${conns} conn (ref nginx)`, a, n, a / n, 'agent <= 5 ms', a <= 5, wrkValid(conns, ['agent', 'nginx']));
}
if (sensorRuns.length) for (const conns of [1, 16]) {
  const a = wrkMed('agent', conns, 'p99', 'sensor');
  const n = wrkMed('agent', conns, 'p99');
  row(`1s p99 ms with a sensor, ${conns} conn (ref no sensor)`, a, n, a / n, '', null, wrkValid(conns, ['agent'], 'sensor'));
  const c = wrkMed('agent', conns, 'cpuMsPer1000', 'sensor');
  const cn = wrkMed('agent', conns, 'cpuMsPer1000');
  row(`1s CPU ms per 1000 with a sensor, ${conns} conn (ref no sensor)`, c, cn, c / cn, '', null, wrkValid(conns, ['agent'], 'sensor'));
}
if (sensorFound) row('1s s until a helper that appeared was read', sensorFound.sec, '', null, '', null);
if (refs) for (const conns of [1, 16]) {
  const a = wrkMed('agent', conns, 'rps');
  const n = wrkMed('ne', conns, 'rps');
  row(`1  requests per second, ${conns} conn`, a, n, a / n, conns === 16 ? 'ratio >= 2' : '', conns === 16 ? a / n >= 2 : null, wrkValid(conns));
}
if (refs) for (const conns of [1, 16]) {
  for (const p of ['p50', 'p99']) {
    const a = wrkMed('agent', conns, p);
    const n = wrkMed('ne', conns, p);
    const goal = conns === 16 && p === 'p99';
    row(`1  ${p} latency ms, ${conns} conn`, a, n, a / n, goal ? 'ratio <= 0.5' : '', goal ? a / n <= 0.5 : null, wrkValid(conns));
  }
}
if (poll.length) {
  const a = median(pollOf('agent').map((r) => r.cpuSec * 1000));
  const n = median(pollOf('ne').map((r) => r.cpuSec * 1000));
  row(`2  CPU ms over ${meta.pollSec} s, 1 poll/s (+1 stream)`, a, n, a / n, 'ratio <= 0.5', a / n <= 0.5, pollValid);
}
{
  const a = rss('agent');
  row('3  idle VmRSS MiB', a, rss('ne'), null, 'agent <= 10 MiB', a <= 10);
}
if (procAgent.length) {
  // The agent's CPU per answer (TLS and HTTP included) against the floor's per listing.
  const a = median(procAgent.map((r) => r.cpuSec / r.requests * 1000));
  const f = median(procFloor.map((r) => r.result.cpuUsPer / 1000));
  const valid = procAgent.every((r) => r.valid);
  row('7  /v1/processes CPU ms per listing (ref C reader)', a, f, a / f, 'ratio <= 1.25', a / f <= 1.25, valid);
  const ps = median(procPs.map((r) => r.result.cpuUsPer / 1000));
  row('7  CPU ms per listing (ref ps -e -o pid,rss,comm)', a, ps, a / ps, '', null, valid);
  const p99 = median(procAgent.map((r) => r.p99));
  row('7  /v1/processes p99 ms, 1 conn', p99, '', null, '', null, valid);
}
if (fanout.length) {
  const a = median(fanOf('agent').map((r) => r.cpuPerMessageUs));
  const w = median(fanOf('ws').map((r) => r.cpuPerMessageUs));
  row('4  CPU us per client-message, 1000 clients', a, w, a / w, 'ratio <= 0.6', a / w <= 0.6, fanValid);
  const ft = median(fanOf('floor-tls').map((r) => r.cpuPerMessageUs));
  const fp = median(fanOf('floor-plain').map((r) => r.cpuPerMessageUs));
  if (fanOf('floor-tls').length) {
    row('4  CPU us per client-message against one SSL_write each', a, ft, a / ft, 'ratio <= 1.5', a / ft <= 1.5, fanValid);
    row('4  CPU us per client-message, write() floor (plain TCP)', fp, '', null, '', null, fanValid);
  }
  const sa = median(fanOf('agent').map((r) => r.maxSpreadMs));
  const sw = median(fanOf('ws').map((r) => r.maxSpreadMs));
  row('4  first-to-last client ms, slowest broadcast (median)', sa, sw, null, '', null, fanValid);
  const xa = Math.max(...fanOf('agent').map((r) => r.maxSpreadMs));
  const xw = Math.max(...fanOf('ws').map((r) => r.maxSpreadMs));
  row('4  first-to-last client ms, slowest of all runs', xa, xw, null, 'agent <= 50 ms', xa <= 50, fanValid);
  const count = (rs) => `${rs.reduce((s, r) => s + (r.completeBroadcasts || 0), 0)}/${rs.length * meta.broadcasts}`;
  row('4  broadcasts that reached every client', count(fanOf('agent')), count(fanOf('ws')), null, 'all', fanOf('agent').every(fanComplete));
}
const cost = rows.filter((r) => r.test === 'cost');
if (cost.length) {
  const costOf = (server, key) => median(cost.filter((r) => r.server === server).map((r) => r.result[key]));
  const valid = cost.length > 0 && cost.every((r) => !r.result.error && r.result.clients > 0);
  const oa = costOf('agent', 'openMedianMs');
  const ow = costOf('ws', 'openMedianMs');
  row('6  WebSocket open ms, one at a time', oa, ow, oa / ow, 'agent <= 5 ms', oa <= 5, valid);
  const ma = costOf('agent', 'perClientKiB');
  const mw = costOf('ws', 'perClientKiB');
  row('6  RSS KiB per stream client, 1000, fresh process', ma, mw, ma / mw, 'ratio <= 0.5', ma / mw <= 0.5, valid);
  const la = costOf('agent', 'afterAboveIdleMiB');
  const lw = costOf('ws', 'afterAboveIdleMiB');
  row('6  RSS MiB above idle, 10 s after clients leave', la, lw, null, 'agent <= 5 MiB', la <= 5, valid);
}
const history = rows.find((r) => r.test === 'history');
if (history) {
  const h = history.result;
  row(`9  history ring KiB, ${h.samples} samples + ${h.gpus} GPU (records)`, h.ringBytes / 1024, h.ringBytesNoGpu / 1024, null, 'ref: no GPU', null);
  const grow = (h.rssFullKiB - h.rssEmptyKiB) / 1024;
  const a = rss('agent');
  row('9  idle VmRSS MiB with a full ring (ref: without)', a + grow, a, null, '<= 0.5 MiB above', grow <= 0.5);
  row('9  VmRSS KiB growth: full ring; then 1st answers', h.rssFullKiB - h.rssEmptyKiB, h.rssAfterGzipKiB - h.rssFullKiB, null, 'ref: +gzip answers', null);
  row(`9  history answer ms (CPU ms), ${h.samples} samples, gzip`, h.gzipMs, h.gzipCpuMs, null, '', null);
  row(`9  history answer ms (CPU ms), ${h.samples} samples, plain`, h.plainMs, h.plainCpuMs, null, '', null);
  row('9  history answer KiB, gzip (ref: plain)', h.gzipBytes / 1024, h.plainBytes / 1024, h.gzipBytes / h.plainBytes, '', null);
  row('9  since= answer of the last 10 s, ms (CPU ms)', h.sinceMs, h.sinceCpuMs, null, `${h.sinceBytes} bytes gzip`, null);
}
const historyLive = rows.find((r) => r.test === 'historyLive');
if (historyLive) {
  const l = historyLive;
  row(`9  running agent's history KiB, ${l.samples} samples, gzip (ref: plain)`, l.gzipBytes / 1024, l.plainBytes / 1024, l.gzipBytes / l.plainBytes, '', null);
}
{
  const a = (idle.agentCpuSec / idle.wallSec) * 1000;
  const n = (idle.neCpuSec / idle.wallSec) * 1000;
  row('   idle CPU ms per s (agent: collector, no clients)', a, n, null, '', null);
}
{
  const cores = Math.max(...wrkOf('agent', 16).map((r) => r.cores));
  if (wrk.length) row('5  agent CPU time / wall time, 16 conn (max)', cores, wrkMed('ne', 16, 'cores'), null, 'agent <= 1.05', cores <= 1.05);
  const single = /^\d+$/.test(affinity.process) && affinity.threads === affinity.process;
  row('5  agent Cpus_allowed_list (all threads)', `${affinity.process} (${affinity.threads})`, '', null, 'one CPU', single);
}

{
  // 10: the paired client's new connections while its own address floods the agent.
  const same = rows.filter((r) => r.test === 'sameaddr');
  for (const [kind, rate, what] of [['tcp', 1000, 'idle TCP'], ['tls', 50, 'idle TLS handshakes']]) {
    const runs = same.filter((r) => r.kind === kind && r.rate === rate);
    if (!runs.length) continue;
    const valid = runs.every((r) => r.probe.probes > 0 && r.flood.made > 0);
    const p99 = median(runs.map((r) => r.probe.p99));
    const failedPct = median(runs.map((r) => r.probe.failedPct));
    row(`10 own-address ${what} ${rate}/s: new conn p99 ms`, p99, '', null, 'agent <= 100 ms', p99 <= 100, valid);
    row(`10 own-address ${what} ${rate}/s: new conn failed %`, failedPct, '', null, 'agent <= 1 %', failedPct <= 1, valid);
  }
}

const header = ['measure', 'vantiro', 'reference', 'ratio', 'goal', 'result'];
const widths = header.map((h, i) => Math.max(h.length, ...table.map((r) => String(r[i]).length)));
const line = (cells) =>
  cells.map((c, i) => (i === 0 || i === 4 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  ').trimEnd();

const out = [];
out.push(`Vantiro benchmark, ${new Date().toISOString().replace(/\.\d+Z$/, 'Z')}${meta.quick ? '  (QUICK MODE: 1 repetition, short runs; not a verdict)' : ''}`);
out.push(`machine: ${meta.cpuModel}, ${meta.cpus} CPUs, Linux ${meta.kernel}`);
out.push(`agent: ${meta.agent} (CPU ${meta.agentCpus}); load generators on CPUs ${meta.loadCpus || 'any'}; ws server on CPU ${meta.fanoutCpu || 'any'}`);
out.push(`reference: ${meta.nodeExporter} for 1-3 (nginx static where named); npm ws ${meta.ws} on ${meta.node} for 4; ${meta.wrk}`);
out.push(`load average (1, 5, 15 min) at start ${meta.loadStart}, at end ${affinity.loadEnd}: other work on the machine skews the figures`);
out.push(`figures: median of ${meta.reps} interleaved run(s); wrk ${meta.wrkSec} s; polling ${meta.pollSec} s; ${meta.broadcasts} broadcasts of ${meta.messageBytes} bytes per fan-out run`);
out.push('');
out.push(line(header));
out.push(line(widths.map((w) => '-'.repeat(w))));
for (const r of table) out.push(line(r));
out.push('');
out.push(`${pass} of ${goals} goals PASS`);
out.push('');
out.push('per run:');
for (const r of wrk) {
  out.push(
    `  wrk    ${r.server}${r.case === 'sensor' ? ' (sensor)' : ''} c${String(r.conns).padEnd(2)} r${r.rep}: ${r.requests} req, ${fmt(r.rps)} req/s, cpu ${fmt(r.cpuSec, 3)} s` +
      ` (${fmt(r.cores)} cores), p50 ${fmt(r.p50)} ms, p99 ${fmt(r.p99)} ms${r.valid ? '' : `, non-2xx ${r.non2xx}, socket errors ${r.socketErrors}`}`,
  );
}
for (const r of procFloor) out.push(`  procs  floor r${r.rep}: ${r.procs} processes, ${fmt(r.result.cpuUsPer / 1000, 3)} ms per listing of ${r.result.bytes} bytes`);
for (const r of procPs) out.push(`  procs  ps    r${r.rep}: ${fmt(r.result.cpuUsPer / 1000, 3)} ms per run`);
for (const r of poll) {
  const p = r.result;
  out.push(
    `  poll   ${r.server.padEnd(5)} r${r.rep}: ${p.requests} req on ${p.connections} connection(s), ${fmt(p.bytesPerAnswer)} bytes each,` +
      ` ${p.wsMessages} stream messages, cpu ${fmt(p.cpuSec, 3)} s, failed ${p.failed}`,
  );
}
for (const r of fanout) {
  const f = r.result;
  if (f.error) {
    out.push(`  fanout ${r.server.padEnd(11)} r${r.rep}: error: ${f.error}`);
    continue;
  }
  out.push(
    `  fanout ${r.server.padEnd(11)} r${r.rep}: ${f.connected}/${f.clients} clients in ${f.connectMs} ms, ${f.broadcastsInWindow} broadcasts` +
      ` (${f.completeBroadcasts} complete, ${f.cutBroadcasts} cut by the window), ${f.messagesInWindow} messages of ${f.messageBytes} bytes, cpu ${fmt(f.cpuSec, 3)} s,` +
      ` spread ms ${f.spreadMs.map((s) => fmt(s, 1)).join(' ')}`,
  );
}
for (const r of rows.filter((x) => x.test === 'sameaddr')) {
  const p = r.probe;
  out.push(
    `  same   ${r.kind.padEnd(5)} r${r.rep}: ${r.flood.made} flood connects at ${r.rate}/s (${r.flood.connects} completed), ${p.probes} probes,` +
      ` ${p.failed} failed${p.failed && p.why ? ` (${Object.entries(p.why).map(([k, n]) => `${n} ${k}`).join(', ')})` : ''},` +
      ` p50 ${fmt(p.p50)} ms, p99 ${fmt(p.p99)} ms, max ${fmt(p.max)} ms`,
  );
}
for (const r of rows.filter((x) => x.test === 'cost')) {
  const c = r.result;
  out.push(
    c.error
      ? `  cost   ${r.server.padEnd(5)} r${r.rep}: error: ${c.error}`
      : `  cost   ${r.server.padEnd(5)} r${r.rep}: open ${fmt(c.openMedianMs)} ms (median of ${c.openMs.length}), idle ${fmt(c.idleKiB / 1024)} MiB,` +
          ` ${fmt(c.perClientKiB)} KiB per client at ${c.clients}, ${fmt(c.afterAboveIdleMiB)} MiB above idle after they left`,
  );
}
out.push(`  agent threads: ${affinity.threadCount}; sample answer: ${meta.snapshot}`);
process.stdout.write(out.join('\n') + '\n');
