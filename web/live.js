// The live view: the WebSocket stream with its retries, the last hour of
// samples (filled from the agent's history on connecting, then from the
// stream) for the charts, the tiles with their highs and lows, the alert
// thresholds and banners.

import { clock, formatNumber, onLanguage, t } from './texts.js';
import { $, api, clear, code, el, num1, throttledUntil, Timing } from './client.js';

const Colors = ['#2563eb', '#16a34a', '#d97706', '#9333ea', '#db2777', '#0d9488', '#dc2626'];
// The alert thresholds' dashed lines on the temperature chart.
const LimitColors = { cpu: '#be123c', gpu: '#c2410c' };

let ws = null;
let backoffMs = Timing.backoffFirstMs;
let retryTimer = null;
let retryTick = null;
let lastMessageAt = 0;
let gapMs = 0;
let staleTimer = null;
let streamMessages = 0;
// While the history is being fetched, stream messages wait here, so that
// the charts fill oldest first.
let filling = false;
let pending = [];

// The state shown, to say again in another language.
let connShown = ['idle', undefined];

export function setConn(state, vars) {
  connShown = [state, vars];
  const c = $('conn');
  c.dataset.state = state;
  const key = { idle: 'connIdle', connecting: 'connConnecting', live: 'connLive', retry: 'connRetry', throttled: 'connThrottled' }[state];
  c.textContent = t(key, vars);
  // The last values stay on screen while offline, dimmed as out of date.
  $('view-live').classList.toggle('stale', state !== 'live');
}

export function connect() {
  disconnect();
  if (!code) return;
  setConn('connecting');
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const s = new WebSocket(scheme + location.host + '/ws?token=' + encodeURIComponent(code));
  ws = s;
  fillFromHistory(s);
  let opened = false;
  s.onopen = () => {
    opened = true;
    lastMessageAt = Date.now();
    setConn('live');
  };
  s.onmessage = (e) => {
    const now = Date.now();
    if (lastMessageAt) gapMs = gapMs ? (gapMs * 3 + (now - lastMessageAt)) / 4 : now - lastMessageAt;
    lastMessageAt = now;
    backoffMs = Timing.backoffFirstMs;
    let snap;
    try {
      snap = JSON.parse(e.data);
    } catch (err) {
      return;
    }
    streamMessages++;
    document.body.dataset.streamMessages = String(streamMessages);
    if (filling) {
      if (pending.length < Timing.keepSamples) pending.push(snap);
    } else addSample(snap);
  };
  s.onclose = () => {
    if (ws !== s) return;
    ws = null;
    clearInterval(staleTimer);
    markGap();
    // A refused upgrade looks like any failed connection to the page: ask
    // the guard with a cheap request whether the code still holds.
    if (!opened) checkThenRetry();
    else scheduleRetry();
  };
  clearInterval(staleTimer);
  staleTimer = setInterval(() => {
    const limit = Math.max(Timing.staleMinMs, gapMs * 3);
    if (ws === s && opened && Date.now() - lastMessageAt > limit) s.close();
  }, 2000);
}

export function disconnect() {
  clearTimeout(retryTimer);
  clearInterval(retryTick);
  clearInterval(staleTimer);
  if (ws) {
    const s = ws;
    ws = null;
    s.onclose = null;
    s.close();
  }
}

async function checkThenRetry() {
  const r = await api('/v1/files/progress');
  if (!code) return;
  scheduleRetry();
}

function scheduleRetry() {
  if (!code) return;
  let delay = backoffMs;
  backoffMs = Math.min(backoffMs * 2, Timing.backoffMaxMs);
  const throttled = throttledUntil > Date.now();
  if (throttled) delay = Math.max(delay, throttledUntil - Date.now());
  const due = Date.now() + delay;
  const show = () => {
    const sec = Math.max(0, Math.ceil((due - Date.now()) / 1000));
    setConn(throttled ? 'throttled' : 'retry', { sec: sec });
  };
  show();
  clearInterval(retryTick);
  retryTick = setInterval(show, 1000);
  clearTimeout(retryTimer);
  retryTimer = setTimeout(() => {
    clearInterval(retryTick);
    connect();
  }, delay);
}

// ---- samples and charts ----

let samples = [];
let gpuIds = [];
const charts = { load: null, temp: null, mem: null };

function resetSamples() {
  samples = [];
  gpuIds = [];
  latest = null;
  thresholds = null;
  filling = false;
  pending = [];
  streamMessages = 0;
  lastMessageAt = 0;
  gapMs = 0;
  delete document.body.dataset.streamMessages;
  for (const k of Object.keys(charts)) {
    if (charts[k]) charts[k].destroy();
    charts[k] = null;
  }
  clear($('tiles'));
  clear($('alerts'));
}

// A break in the lines where the stream was lost.
function markGap() {
  const last = samples[samples.length - 1];
  if (last && !last.gap) samples.push({ gap: true, ts: last.ts + 0.001 });
  noteSamples();
}

// What the browser tests read: the samples held, the breaks among them.
function noteSamples() {
  const d = document.body.dataset;
  d.samples = String(samples.filter((x) => !x.gap).length);
  d.gaps = String(samples.filter((x) => x.gap).length);
  const last = lastSample();
  if (last) d.lastTs = String(last.ts);
}

function lastSample() {
  for (let i = samples.length - 1; i >= 0; i--) if (!samples[i].gap) return samples[i];
  return null;
}

// The agent's samples since the newest one held (all of the last hour on
// the first connection), merged before any stream message of socket s.
async function fillFromHistory(s) {
  filling = true;
  pending = [];
  const last = lastSample();
  const r = await api('/v1/metrics/history' + (last ? '?since=' + last.ts : ''));
  if (ws !== s) return;
  filling = false;
  if (r.ok && r.json && typeof r.json === 'object') mergeHistory(r.json);
  const waiting = pending;
  pending = [];
  for (const snap of waiting) addSample(snap);
}

let thresholds = null;
let intervalSec = 0;

function mergeHistory(h) {
  if (h.thresholds && typeof h.thresholds.cpu_temp === 'number' && typeof h.thresholds.gpu_temp === 'number')
    thresholds = { cpu: h.thresholds.cpu_temp, gpu: h.thresholds.gpu_temp };
  if (typeof h.interval_sec === 'number' && h.interval_sec > 0) intervalSec = h.interval_sec;
  const list = Array.isArray(h.samples) ? h.samples.filter(validSnapshot) : [];
  const byTs = new Map();
  for (const x of samples) if (!x.gap) byTs.set(x.ts, x);
  for (const snap of list) if (!byTs.has(snap.ts)) byTs.set(snap.ts, record(snap));
  // With the agent's own record, the lines break only where it has none:
  // more than three intervals without a sample (it was not running).
  const merged = Array.from(byTs.values()).sort((a, b) => a.ts - b.ts);
  samples = [];
  for (const x of merged) {
    const prev = samples[samples.length - 1];
    if (prev && intervalSec && x.ts - prev.ts > 3 * intervalSec) samples.push({ gap: true, ts: prev.ts + 0.001 });
    samples.push(x);
  }
  document.body.dataset.historySamples = String(list.length);
  document.body.dataset.streamAtFill = String(streamMessages);
  const newest = lastSample();
  if (newest && (!latest || newest.ts >= latest.ts)) latest = newest.snap;
  refresh();
}

function validSnapshot(s) {
  return s && typeof s === 'object' && typeof s.ts === 'number' && s.cpu && s.ram;
}

function gpusOf(snap) {
  return Array.isArray(snap.gpu) ? snap.gpu.filter((g) => g && typeof g.id === 'number') : [];
}

function record(snap) {
  return {
    ts: snap.ts,
    cpuLoad: snap.cpu.usage,
    cpuTemp: snap.cpu.temp_source === 'package' ? snap.cpu.temp : null,
    mem: snap.ram.used_mb,
    gpus: new Map(gpusOf(snap).map((g) => [g.id, g])),
    snap: snap,
  };
}

// The newest snapshot, whose figures the tiles show.
let latest = null;

export function addSample(snap) {
  if (!validSnapshot(snap)) return;
  const last = samples[samples.length - 1];
  // The same second twice (the sign-in sample and a tick) keeps the later;
  // an older one (the sign-in sample after the stream's) only the chart's order.
  if (last && !last.gap && snap.ts <= last.ts) {
    if (snap.ts < last.ts) return;
    samples.pop();
  }
  samples.push(record(snap));
  latest = snap;
  refresh();
}

function refresh() {
  const newest = lastSample();
  if (newest) {
    const horizon = newest.ts - Timing.keepSeconds;
    while (samples.length && (samples[0].ts < horizon || samples.length > Timing.keepSamples)) samples.shift();
  }
  while (samples.length && samples[0].gap) samples.shift();
  noteSamples();

  const ids = Array.from(new Set([].concat(...samples.filter((s) => !s.gap).map((s) => Array.from(s.gpus.keys()))))).sort((a, b) => a - b);
  if (ids.join(',') !== gpuIds.join(',')) {
    gpuIds = ids;
    rebuildCharts();
  }
  if (!charts.mem) rebuildCharts();
  updateCharts();
  if (!latest) return;
  const gpus = gpusOf(latest);
  showTiles(latest, gpus);
  showAlerts(latest, gpus);
  showLimits();
  $('elevation').hidden = !latest.cpu.needs_elevation;
}

function chartWidth(target) {
  return Math.max(240, Math.floor(target.clientWidth || target.parentElement.clientWidth || 320));
}

function makeChart(target, series, yRange, draw) {
  clear(target);
  const opts = {
    width: chartWidth(target),
    height: 180,
    series: [{}].concat(series),
    // At least a minute across, so that a fresh chart has whole-second ticks.
    scales: { x: { time: true, range: (u, min, max) => [Math.min(min, max - 60), max] }, y: yRange ? { range: yRange } : {} },
    // Times and figures on the axes in the page's language, not the browser's.
    axes: [
      { stroke: '#64748b', grid: { stroke: '#e2e8f0' }, space: 80, values: (u, ticks, ax, space, incr) => ticks.map((v) => clock(v, incr < 60)) },
      { stroke: '#64748b', grid: { stroke: '#e2e8f0' }, size: 48, values: (u, ticks) => ticks.map((v) => formatNumber(v, 2)) },
    ],
    legend: { show: true, live: false },
    cursor: { drag: { x: false, y: false } },
    hooks: draw ? { draw: [draw] } : {},
  };
  return new uPlot(opts, emptyData(series.length), target);
}

function emptyData(n) {
  const d = [[]];
  for (let i = 0; i < n; i++) d.push([]);
  return d;
}

function line(label, color) {
  return { label: label, stroke: color, width: 2, spanGaps: false, points: { show: false } };
}

function rebuildCharts() {
  for (const k of Object.keys(charts)) if (charts[k]) charts[k].destroy();
  const load = [line(t('seriesCpu'), Colors[0])];
  const temp = [line(t('seriesCpu'), Colors[0])];
  gpuIds.forEach((id, i) => {
    const c = Colors[(i + 1) % Colors.length];
    load.push(line(t('seriesGpu', { id: id }), c));
    temp.push(line(t('seriesGpu', { id: id }), c));
  });
  charts.load = makeChart($('chart-load'), load, [0, 100]);
  charts.temp = makeChart($('chart-temp'), temp, tempRange, drawLimits);
  charts.mem = makeChart($('chart-mem'), [Object.assign(line(t('seriesMemory'), '#0891b2'), { fill: 'rgba(8,145,178,0.12)' })], () => [0, Math.max(1, Math.ceil(memTotal / 1024))]);
}

let memTotal = 1;

// The thresholds that apply to the chart's lines: the GPU one only with GPUs.
function limits() {
  if (!thresholds) return [];
  const out = [{ key: 'cpu', value: thresholds.cpu }];
  if (gpuIds.length) out.push({ key: 'gpu', value: thresholds.gpu });
  return out;
}

function tempRange(u, min, max) {
  const top = Math.max(100, Math.ceil(max || 0), ...limits().map((l) => Math.ceil(l.value) + 5));
  return [Math.min(20, Math.floor(min || 0)), top];
}

// Each threshold as a dashed line across the plot, labelled at its right end.
function drawLimits(u) {
  const ctx = u.ctx;
  const r = window.devicePixelRatio || 1;
  for (const l of limits()) {
    const y = Math.round(u.valToPos(l.value, 'y', true));
    if (y < u.bbox.top || y > u.bbox.top + u.bbox.height) continue;
    ctx.save();
    ctx.strokeStyle = LimitColors[l.key];
    ctx.fillStyle = LimitColors[l.key];
    ctx.lineWidth = 2 * r;
    ctx.setLineDash([6 * r, 4 * r]);
    ctx.beginPath();
    ctx.moveTo(u.bbox.left, y);
    ctx.lineTo(u.bbox.left + u.bbox.width, y);
    ctx.stroke();
    ctx.font = 11 * r + 'px sans-serif';
    ctx.textAlign = 'right';
    ctx.fillText(t(l.key === 'cpu' ? 'limitCpu' : 'limitGpu', { value: num1(l.value) }), u.bbox.left + u.bbox.width - 4 * r, y - 4 * r);
    ctx.restore();
  }
}

function showLimits() {
  const p = $('temp-limits');
  const ls = limits();
  p.hidden = !ls.length;
  p.textContent = ls.length ? t('limitsNote', { limits: ls.map((l) => t(l.key === 'cpu' ? 'limitCpu' : 'limitGpu', { value: num1(l.value) })).join(', ') }) : '';
}

function updateCharts() {
  if (!charts.mem) return;
  const xs = samples.map((s) => s.ts);
  const pick = (f) => samples.map((s) => (s.gap ? null : f(s)));
  const gpuField = (id, field) => pick((s) => (s.gpus.has(id) ? s.gpus.get(id)[field] : null));
  charts.load.setData([xs, pick((s) => s.cpuLoad)].concat(gpuIds.map((id) => gpuField(id, 'usage'))));
  charts.temp.setData([xs, pick((s) => s.cpuTemp)].concat(gpuIds.map((id) => gpuField(id, 'temp'))));
  charts.mem.setData([xs, pick((s) => s.mem / 1024)]);
}

function resizeCharts() {
  for (const [k, id] of [['load', 'chart-load'], ['temp', 'chart-temp'], ['mem', 'chart-mem']]) {
    const c = charts[k];
    const w = chartWidth($(id));
    if (c && $(id).clientWidth && Math.abs(c.width - w) > 1) c.setSize({ width: w, height: 180 });
  }
}

// Ranges: [key, unit text, figure of a sample or null].
function tile(label, value, sub, ranges) {
  const d = el('div', 'tile');
  d.appendChild(el('span', 'label', label));
  d.appendChild(el('span', 'value', value));
  if (sub) d.appendChild(el('span', 'sub', sub));
  for (const [key, unit, pick] of ranges || []) {
    const e = extremes(pick);
    if (!e) continue;
    const r = el('span', 'range', t('hourRange', { min: t(unit, { value: num1(e.min) }), max: t(unit, { value: num1(e.max) }), time: clock(e.maxTs, false) }));
    r.dataset.range = key;
    r.title = t('hourRangeTitle');
    d.appendChild(r);
  }
  return d;
}

// The lowest and highest figure of the samples held (the last hour), and
// when the highest was first reached; null without any figure.
function extremes(pick) {
  let e = null;
  for (const x of samples) {
    if (x.gap) continue;
    const v = pick(x);
    if (typeof v !== 'number' || !isFinite(v)) continue;
    if (!e) e = { min: v, max: v, maxTs: x.ts };
    else {
      if (v < e.min) e.min = v;
      if (v > e.max) {
        e.max = v;
        e.maxTs = x.ts;
      }
    }
  }
  return e;
}

function showTiles(snap, gpus) {
  const box = $('tiles');
  clear(box);
  box.appendChild(tile(t('tileCpuLoad'), t('percent', { value: num1(snap.cpu.usage) }), '', [['cpu-load', 'percent', (x) => x.cpuLoad]]));
  const src = snap.cpu.temp_source;
  const srcText = src === 'package' ? t('tempSourcePackage') : src === 'none' || !src ? t('tempSourceNone') : t('tempSourceOther', { source: src });
  box.appendChild(tile(t('tileCpuTemp'), src === 'package' ? t('degrees', { value: num1(snap.cpu.temp) }) : t('noValue'), srcText, [['cpu-temp', 'degrees', (x) => x.cpuTemp]]));
  memTotal = snap.ram.total_mb || memTotal;
  const pct = snap.ram.total_mb ? Math.round((snap.ram.used_mb * 100) / snap.ram.total_mb) : 0;
  box.appendChild(
    tile(t('tileMemory'), t('percent', { value: formatNumber(pct) }), t('memoryValue', { used: formatNumber(snap.ram.used_mb), total: formatNumber(snap.ram.total_mb) }), [
      ['memory', 'gib', (x) => x.mem / 1024],
    ])
  );
  for (const g of gpus) {
    const field = (f) => (x) => (x.gpus.has(g.id) ? x.gpus.get(g.id)[f] : null);
    box.appendChild(
      tile(t('tileGpu', { id: g.id }), t('percent', { value: num1(g.usage) }), t('degrees', { value: num1(g.temp) }), [
        ['gpu' + g.id + '-load', 'percent', field('usage')],
        ['gpu' + g.id + '-temp', 'degrees', field('temp')],
      ])
    );
  }
}

function showAlerts(snap, gpus) {
  const box = $('alerts');
  clear(box);
  const keys = Array.isArray(snap.alerts) ? snap.alerts : [];
  for (const key of keys) {
    let text;
    const m = /^gpu(\d+)_temp$/.exec(String(key));
    if (key === 'cpu_temp') text = t('alertCpu', { temp: num1(snap.cpu.temp) });
    else if (m) {
      const g = gpus.find((x) => x.id === Number(m[1]));
      text = t('alertGpu', { id: m[1], temp: g ? num1(g.temp) : t('noValue') });
    } else text = t('alertOther', { key: String(key) });
    const b = el('div', 'banner', text);
    b.dataset.alert = String(key);
    b.setAttribute('role', 'alert');
    box.appendChild(b);
  }
}

// A new language: the connection state, the tiles and banners of the last
// sample, and the charts with their legends, said again.
onLanguage(() => {
  setConn(connShown[0], connShown[1]);
  if (!latest) return;
  rebuildCharts();
  updateCharts();
  showTiles(latest, gpusOf(latest));
  showAlerts(latest, gpusOf(latest));
  showLimits();
});

// The stream runs for the whole session (app.js connects it at sign-in);
// the view keeps the charts as wide as their section and the window.
export const liveView = {
  bind() {
    if (window.ResizeObserver) new ResizeObserver(() => resizeCharts()).observe($('view-live'));
    window.addEventListener('resize', resizeCharts);
  },
  // A hidden section has no width: the charts take the one it has now.
  show: resizeCharts,
  hide() {},
  reset: resetSamples,
};
