// The dashboard: sign-in with the pair code, the live stream as charts, and
// the processes, power, Desktop files and LAN panels over the agent's API.
// Every value that comes from the PC is inserted as text, never as markup.
'use strict';

(function () {
  // Every text the page shows, in one table so that translations can follow.
  const Texts = {
    signInTitle: 'Sign in',
    signInHint: 'Enter the six-digit pair code shown by Vantiro on the PC.',
    codeLabel: 'Pair code',
    signIn: 'Sign in',
    signOut: 'Sign out',
    codeFormat: 'The pair code has exactly six digits.',
    codeWrong: 'That pair code was not accepted.',
    codeRejected: 'The pair code is no longer accepted. Enter the current one.',
    throttled: 'Too many wrong codes from this address. Try again in {sec} s.',
    throttledShort: 'Too many wrong codes from this address: waiting {sec} s.',
    unreachable: 'The PC does not answer.',
    failed: 'Failed: {reason}',
    checking: 'Checking…',

    tabLive: 'Live',
    tabProcesses: 'Processes',
    tabPower: 'Power',
    tabFiles: 'Files',
    tabLan: 'Network',

    connIdle: '',
    connConnecting: 'Connecting…',
    connLive: 'Live',
    connRetry: 'Offline, reconnecting in {sec} s',
    connThrottled: 'Waiting {sec} s (too many wrong codes)',

    chartLoad: 'Load (%)',
    chartTemp: 'Temperature (°C)',
    chartMemory: 'Memory in use (GiB)',
    seriesCpu: 'CPU',
    seriesGpu: 'GPU {id}',
    seriesMemory: 'Memory',
    tileCpuLoad: 'CPU load',
    tileCpuTemp: 'CPU temperature',
    tileMemory: 'Memory',
    tileGpu: 'GPU {id}',
    tempSourcePackage: 'package sensor',
    tempSourceNone: 'no sensor',
    tempSourceOther: 'source: {source}',
    percent: '{value} %',
    degrees: '{value} °C',
    memoryValue: '{used} of {total} MiB',
    noValue: '—',
    needsElevation: 'The temperature sensors need a restart with administrator rights (tray menu on the PC).',
    alertCpu: 'CPU temperature is high: {temp} °C',
    alertGpu: 'GPU {id} temperature is high: {temp} °C',
    alertOther: 'Alert: {key}',

    refresh: 'Refresh',
    endSelected: 'End selected',
    colPid: 'PID',
    colName: 'Name',
    colMemory: 'Memory (MiB)',
    colCpu: 'CPU (%)',
    procCount: '{count} processes',
    endTitle: 'End these processes?',
    endYes: 'End',
    endResult: '{name} ({pid}): {result}',
    resultKilled: 'killed',
    resultDenied: 'denied',
    cancel: 'Cancel',

    powerHint: 'Sleep and shut down ask for confirmation with a one-time code that is valid for 60 s.',
    sleep: 'Sleep…',
    shutdown: 'Shut down…',
    abortShutdown: 'Abort shutdown',
    confirmSleepTitle: 'Put the PC to sleep?',
    confirmShutdownTitle: 'Shut the PC down?',
    powerCode: 'Confirmation code',
    powerCodeHint: 'Confirm to send this code back to the PC.',
    powerYesSleep: 'Sleep now',
    powerYesShutdown: 'Shut down',
    expiresIn: 'Expires in {sec} s',
    expired: 'The code has expired. Ask for a new one.',
    powerCancelled: 'Nothing was done.',
    powerLocked: 'Power actions are locked for two minutes after repeated wrong confirmations. Try again later.',
    powerRefused: 'The PC refused the confirmation: {reason}.',
    sleepStarted: 'The PC is going to sleep.',
    shutdownStarted: 'The PC is shutting down. “Abort shutdown” cancels it while the delay runs.',
    abortDone: 'Any pending shutdown was cancelled.',

    upload: 'Upload',
    colFile: 'File',
    colSize: 'Size',
    noFiles: 'The Desktop holds no files.',
    desktopPath: 'Desktop: {path}',
    uploading: '{pct} % · {done} of {total} · {speed}/s',
    uploaded: 'Uploaded {name} ({size}).',
    uploadFailed: 'Upload failed: {reason}',
    agentTransfer: 'On the PC: {direction} of {name}, {pct} % ({done} of {total}), {speed}/s, {eta} s left',
    agentTransferDone: 'On the PC: last {direction} of {name}, {done}',
    directionUpload: 'upload',
    directionDownload: 'download',
    noTransfer: 'On the PC: no transfer under way.',

    lanHost: 'Host name',
    lanAdapter: 'Adapter',
    lanAddress: 'Address',
    lanMac: 'MAC',
    lanBroadcast: 'Broadcast',
    lanGateway: 'Gateway',
    lanNoGateway: 'none',
  };

  // Waits and limits in one place.
  const Timing = {
    backoffFirstMs: 1000,
    backoffMaxMs: 30000,
    // A stream silent for longer than this (or three intervals) is taken as lost.
    staleMinMs: 15000,
    keepSeconds: 600,
    keepSamples: 4000,
    progressPollMs: 1000,
    killBatch: 20,
  };

  const CodeKey = 'vantiro.code';
  const Colors = ['#2563eb', '#16a34a', '#d97706', '#9333ea', '#db2777', '#0d9488', '#dc2626'];

  function t(key, vars) {
    const s = Texts[key] !== undefined ? Texts[key] : key;
    return vars ? s.replace(/\{(\w+)\}/g, (m, k) => (vars[k] !== undefined ? String(vars[k]) : m)) : s;
  }
  const $ = (id) => document.getElementById(id);
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function clear(e) {
    while (e.firstChild) e.removeChild(e.firstChild);
  }
  function num1(v) {
    return typeof v === 'number' && isFinite(v) ? String(Math.round(v * 10) / 10) : t('noValue');
  }
  function bytes(n) {
    if (typeof n !== 'number' || !isFinite(n) || n < 0) return t('noValue');
    const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
    let i = 0;
    while (n >= 1024 && i < units.length - 1) {
      n /= 1024;
      i++;
    }
    return (i === 0 ? String(n) : n.toFixed(1)) + ' ' + units[i];
  }

  // ---- session and requests ----

  let code = '';
  let throttledUntil = 0;

  function authHeaders(extra) {
    return Object.assign({ Authorization: 'Bearer ' + code }, extra || {});
  }

  // The guard's throttle answers 429 "too many attempts" with Retry-After in
  // seconds; the power routes' own lock-out is 429 "locked".
  function throttleWait(status, text, retryAfter) {
    if (status !== 429 || text.trim() !== 'too many attempts') return 0;
    const sec = parseInt(retryAfter || '', 10);
    return sec > 0 ? sec : 30;
  }

  // Answers {ok, status, text, json}; status 0 when the PC could not be
  // reached. A 401 signs out; a throttled answer is noted and shown.
  async function api(path, opts) {
    opts = opts || {};
    const init = { method: opts.method || 'GET', headers: authHeaders(), cache: 'no-store' };
    if (opts.json !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(opts.json);
    }
    let res;
    let text = '';
    try {
      res = await fetch(path, init);
      text = await res.text();
    } catch (e) {
      return { ok: false, status: 0, text: t('unreachable'), json: null };
    }
    const out = { ok: res.ok, status: res.status, text: text, json: null };
    if (res.ok) {
      try {
        out.json = JSON.parse(text);
      } catch (e) {
        out.ok = false;
        out.text = 'bad answer';
      }
    }
    if (res.status === 401 && code && !opts.signingIn) signOut(t('codeRejected'));
    const wait = throttleWait(res.status, text, res.headers.get('Retry-After'));
    if (wait) noteThrottle(wait);
    return out;
  }

  function reasonOf(r) {
    return r.status === 0 ? t('unreachable') : r.text.trim() || String(r.status);
  }

  // ---- sign-in ----

  let throttleTimer = null;

  function noteThrottle(sec) {
    throttledUntil = Date.now() + sec * 1000;
    if (!code) showThrottleInForm();
  }

  function showThrottleInForm() {
    clearInterval(throttleTimer);
    const tick = () => {
      const left = Math.ceil((throttledUntil - Date.now()) / 1000);
      if (left <= 0) {
        clearInterval(throttleTimer);
        $('signin-go').disabled = false;
        $('signin-msg').textContent = '';
        return;
      }
      $('signin-go').disabled = true;
      $('signin-msg').textContent = t('throttled', { sec: left });
    };
    tick();
    throttleTimer = setInterval(tick, 1000);
  }

  async function signIn(candidate, fromStorage) {
    code = candidate;
    $('signin-msg').textContent = t('checking');
    const r = await api('/v1/metrics', { signingIn: true });
    if (code !== candidate) return;
    if (r.ok) {
      sessionStorage.setItem(CodeKey, code);
      $('signin-msg').textContent = '';
      enterApp();
      addSample(r.json, false);
      return;
    }
    code = '';
    if (r.status === 401) {
      sessionStorage.removeItem(CodeKey);
      $('signin-msg').textContent = fromStorage ? t('codeRejected') : t('codeWrong');
    } else if (throttledUntil > Date.now()) {
      showThrottleInForm();
    } else {
      $('signin-msg').textContent = t('failed', { reason: reasonOf(r) });
    }
    showSignIn();
  }

  function showSignIn() {
    $('app').hidden = true;
    $('signout').hidden = true;
    $('signin').hidden = false;
    $('code').value = '';
    $('code').focus();
  }

  function enterApp() {
    $('signin').hidden = true;
    $('app').hidden = false;
    $('signout').hidden = false;
    connect();
    showView(viewFromHash());
  }

  function signOut(message) {
    code = '';
    sessionStorage.removeItem(CodeKey);
    disconnect();
    stopProgressPoll();
    resetSamples();
    procState.rows = [];
    procState.selected.clear();
    loaded.clear();
    setConn('idle');
    showSignIn();
    $('signin-msg').textContent = message || '';
  }

  // ---- views ----

  const Views = ['live', 'processes', 'power', 'files', 'lan'];
  const loaded = new Set();
  let currentView = '';

  function viewFromHash() {
    const v = location.hash.replace(/^#/, '');
    return Views.includes(v) ? v : 'live';
  }

  function showView(name) {
    currentView = name;
    for (const s of document.querySelectorAll('section.view')) s.hidden = s.dataset.view !== name;
    for (const b of document.querySelectorAll('nav.tabs button')) {
      const on = b.dataset.view === name;
      b.classList.toggle('on', on);
      b.setAttribute('aria-selected', on ? 'true' : 'false');
    }
    if (name === 'files') startProgressPoll();
    else stopProgressPoll();
    if (!loaded.has(name)) {
      loaded.add(name);
      if (name === 'processes') refreshProcesses();
      if (name === 'files') refreshFiles();
      if (name === 'lan') refreshLan();
    }
    if (name === 'live') resizeCharts();
  }

  // ---- live stream ----

  let ws = null;
  let backoffMs = Timing.backoffFirstMs;
  let retryTimer = null;
  let retryTick = null;
  let lastMessageAt = 0;
  let gapMs = 0;
  let staleTimer = null;
  let streamMessages = 0;

  function setConn(state, vars) {
    const c = $('conn');
    c.dataset.state = state;
    const key = { idle: 'connIdle', connecting: 'connConnecting', live: 'connLive', retry: 'connRetry', throttled: 'connThrottled' }[state];
    c.textContent = t(key, vars);
    // The last values stay on screen while offline, dimmed as out of date.
    $('view-live').classList.toggle('stale', state !== 'live');
  }

  function connect() {
    disconnect();
    if (!code) return;
    setConn('connecting');
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    const s = new WebSocket(scheme + location.host + '/ws?token=' + encodeURIComponent(code));
    ws = s;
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
      addSample(snap, true);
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

  function disconnect() {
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
  }

  function validSnapshot(s) {
    return s && typeof s === 'object' && typeof s.ts === 'number' && s.cpu && s.ram;
  }

  function addSample(snap, fromStream) {
    if (!validSnapshot(snap)) return;
    const gpus = Array.isArray(snap.gpu) ? snap.gpu.filter((g) => g && typeof g.id === 'number') : [];
    const last = samples[samples.length - 1];
    // The same second twice (the sign-in sample and a tick) keeps the later.
    if (last && !last.gap && snap.ts <= last.ts) samples.pop();
    samples.push({
      ts: snap.ts,
      cpuLoad: snap.cpu.usage,
      cpuTemp: snap.cpu.temp_source === 'package' ? snap.cpu.temp : null,
      mem: snap.ram.used_mb,
      gpus: new Map(gpus.map((g) => [g.id, g])),
    });
    const horizon = snap.ts - Timing.keepSeconds;
    while (samples.length && (samples[0].ts < horizon || samples.length > Timing.keepSamples)) samples.shift();
    while (samples.length && samples[0].gap) samples.shift();

    const ids = Array.from(new Set([].concat(...samples.filter((s) => !s.gap).map((s) => Array.from(s.gpus.keys()))))).sort((a, b) => a - b);
    if (ids.join(',') !== gpuIds.join(',')) {
      gpuIds = ids;
      rebuildCharts();
    }
    if (!charts.mem) rebuildCharts();
    updateCharts();
    showTiles(snap, gpus);
    showAlerts(snap, gpus);
    $('elevation').hidden = !snap.cpu.needs_elevation;
  }

  function chartWidth(target) {
    return Math.max(240, Math.floor(target.clientWidth || target.parentElement.clientWidth || 320));
  }

  function makeChart(target, series, yRange) {
    clear(target);
    const opts = {
      width: chartWidth(target),
      height: 180,
      series: [{}].concat(series),
      // At least a minute across, so that a fresh chart has whole-second ticks.
      scales: { x: { time: true, range: (u, min, max) => [Math.min(min, max - 60), max] }, y: yRange ? { range: yRange } : {} },
      axes: [{ stroke: '#64748b', grid: { stroke: '#e2e8f0' } }, { stroke: '#64748b', grid: { stroke: '#e2e8f0' }, size: 48 }],
      legend: { show: true, live: false },
      cursor: { drag: { x: false, y: false } },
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
    charts.temp = makeChart($('chart-temp'), temp, (u, min, max) => [Math.min(20, Math.floor(min || 0)), Math.max(100, Math.ceil(max || 0))]);
    charts.mem = makeChart($('chart-mem'), [Object.assign(line(t('seriesMemory'), '#0891b2'), { fill: 'rgba(8,145,178,0.12)' })], () => [0, Math.max(1, Math.ceil(memTotal / 1024))]);
  }

  let memTotal = 1;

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

  function tile(label, value, sub) {
    const d = el('div', 'tile');
    d.appendChild(el('span', 'label', label));
    d.appendChild(el('span', 'value', value));
    if (sub) d.appendChild(el('span', 'sub', sub));
    return d;
  }

  function showTiles(snap, gpus) {
    const box = $('tiles');
    clear(box);
    box.appendChild(tile(t('tileCpuLoad'), t('percent', { value: num1(snap.cpu.usage) })));
    const src = snap.cpu.temp_source;
    const srcText = src === 'package' ? t('tempSourcePackage') : src === 'none' || !src ? t('tempSourceNone') : t('tempSourceOther', { source: src });
    box.appendChild(tile(t('tileCpuTemp'), src === 'package' ? t('degrees', { value: num1(snap.cpu.temp) }) : t('noValue'), srcText));
    memTotal = snap.ram.total_mb || memTotal;
    const pct = snap.ram.total_mb ? Math.round((snap.ram.used_mb * 100) / snap.ram.total_mb) : 0;
    box.appendChild(tile(t('tileMemory'), t('percent', { value: pct }), t('memoryValue', { used: snap.ram.used_mb, total: snap.ram.total_mb })));
    for (const g of gpus) box.appendChild(tile(t('tileGpu', { id: g.id }), t('percent', { value: num1(g.usage) }), t('degrees', { value: num1(g.temp) })));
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

  // ---- dialogs ----

  // Resolves true when the user confirms. With expiresAt the dialog counts
  // down and refuses to confirm once the time is over.
  function ask(opts) {
    return new Promise((resolve) => {
      const d = $('confirm');
      $('confirm-title').textContent = opts.title;
      const body = $('confirm-body');
      clear(body);
      for (const node of opts.body) body.appendChild(node);
      const yes = $('confirm-yes');
      yes.textContent = opts.yes;
      yes.disabled = false;
      const timer = $('confirm-timer');
      timer.textContent = '';
      let tick = null;
      if (opts.expiresAt) {
        const show = () => {
          const left = Math.ceil((opts.expiresAt - Date.now()) / 1000);
          if (left <= 0) {
            timer.textContent = t('expired');
            yes.disabled = true;
            clearInterval(tick);
          } else timer.textContent = t('expiresIn', { sec: left });
        };
        show();
        tick = setInterval(show, 250);
      }
      d.returnValue = '';
      d.addEventListener(
        'close',
        () => {
          clearInterval(tick);
          resolve(d.returnValue === 'yes' && !(opts.expiresAt && Date.now() > opts.expiresAt));
        },
        { once: true }
      );
      d.showModal();
      $('confirm-no').focus();
    });
  }

  // ---- processes ----

  const procState = { rows: [], sort: { key: 'rss_mb', dir: -1 }, selected: new Set() };

  async function refreshProcesses() {
    $('proc-msg').textContent = t('checking');
    const r = await api('/v1/processes');
    if (!r.ok) {
      $('proc-msg').textContent = t('failed', { reason: reasonOf(r) });
      return;
    }
    procState.rows = Array.isArray(r.json.processes) ? r.json.processes : [];
    const live = new Set(procState.rows.map((p) => p.pid));
    for (const pid of Array.from(procState.selected)) if (!live.has(pid)) procState.selected.delete(pid);
    $('proc-msg').textContent = t('procCount', { count: procState.rows.length });
    renderProcesses();
  }

  function compareRows(a, b) {
    const { key, dir } = procState.sort;
    const x = a[key];
    const y = b[key];
    let c = typeof x === 'string' || typeof y === 'string' ? String(x).toLowerCase().localeCompare(String(y).toLowerCase()) : (x || 0) - (y || 0);
    if (c === 0) c = a.pid - b.pid;
    return c * dir;
  }

  function renderProcesses() {
    const body = $('proc-table').tBodies[0];
    clear(body);
    const rows = procState.rows.slice().sort(compareRows);
    for (const p of rows) {
      const tr = el('tr');
      tr.dataset.pid = String(p.pid);
      const pick = el('td', 'pick');
      const box = el('input');
      box.type = 'checkbox';
      box.checked = procState.selected.has(p.pid);
      box.setAttribute('aria-label', String(p.name));
      box.addEventListener('change', () => {
        if (box.checked) procState.selected.add(p.pid);
        else procState.selected.delete(p.pid);
        updateProcButtons();
      });
      pick.appendChild(box);
      tr.appendChild(pick);
      tr.appendChild(el('td', 'num', String(p.pid)));
      tr.appendChild(el('td', 'name', String(p.name)));
      tr.appendChild(el('td', 'num', String(p.rss_mb)));
      tr.appendChild(el('td', 'num', num1(p.cpu)));
      body.appendChild(tr);
    }
    for (const b of document.querySelectorAll('#proc-table button.sort')) {
      b.classList.toggle('asc', b.dataset.key === procState.sort.key && procState.sort.dir > 0);
      b.classList.toggle('desc', b.dataset.key === procState.sort.key && procState.sort.dir < 0);
    }
    updateProcButtons();
  }

  function updateProcButtons() {
    const n = procState.selected.size;
    $('proc-end').disabled = n === 0;
    $('proc-all').checked = n > 0 && n === procState.rows.length;
  }

  async function endSelected() {
    const pids = Array.from(procState.selected);
    if (!pids.length) return;
    const names = new Map(procState.rows.map((p) => [p.pid, String(p.name)]));
    const list = el('ul', 'plain');
    for (const pid of pids) list.appendChild(el('li', '', (names.get(pid) || '?') + ' (' + pid + ')'));
    const ok = await ask({ title: t('endTitle'), body: [list], yes: t('endYes') });
    if (!ok) return;
    const out = $('proc-results');
    clear(out);
    for (let i = 0; i < pids.length; i += Timing.killBatch) {
      const batch = pids.slice(i, i + Timing.killBatch);
      const r = await api('/v1/processes/kill', { method: 'POST', json: { pids: batch } });
      if (!r.ok) {
        out.appendChild(el('li', 'bad', t('failed', { reason: reasonOf(r) })));
        if (!code) return;
        continue;
      }
      const killed = Array.isArray(r.json.killed) ? r.json.killed : [];
      const denied = Array.isArray(r.json.denied) ? r.json.denied : [];
      // Each ID is answered in one of the two lists; show the list's word.
      for (const pid of batch) {
        const result = killed.includes(pid) ? t('resultKilled') : denied.includes(pid) ? t('resultDenied') : t('noValue');
        const li = el('li', killed.includes(pid) ? 'good' : 'bad', t('endResult', { name: names.get(pid) || '?', pid: pid, result: result }));
        li.dataset.pid = String(pid);
        out.appendChild(li);
      }
    }
    procState.selected.clear();
    await refreshProcesses();
  }

  // ---- power ----

  async function power(action) {
    const msg = $('power-msg');
    msg.textContent = t('checking');
    const r = await api('/v1/power/' + action + '/request', { method: 'POST' });
    if (!r.ok) {
      msg.textContent = r.status === 429 && r.text.trim() === 'locked' ? t('powerLocked') : t('failed', { reason: reasonOf(r) });
      return;
    }
    const c = r.json;
    const life = typeof c.expires_in_sec === 'number' ? c.expires_in_sec : 60;
    const expiresAt = Date.now() + life * 1000;
    const box = el('div', 'challenge');
    box.appendChild(el('p', '', t('powerCode')));
    const codeText = el('p', 'code', String(c.code));
    codeText.id = 'power-code';
    box.appendChild(codeText);
    box.appendChild(el('p', 'sub', t('powerCodeHint')));
    msg.textContent = '';
    const ok = await ask({
      title: t(action === 'shutdown' ? 'confirmShutdownTitle' : 'confirmSleepTitle'),
      body: [box],
      yes: t(action === 'shutdown' ? 'powerYesShutdown' : 'powerYesSleep'),
      expiresAt: expiresAt,
    });
    if (!ok) {
      msg.textContent = Date.now() > expiresAt ? t('expired') : t('powerCancelled');
      return;
    }
    const done = await api('/v1/power/' + action + '/confirm', { method: 'POST', json: { challenge_id: String(c.challenge_id), code: String(c.code) } });
    if (done.ok) msg.textContent = t(done.json.action === 'sleep' ? 'sleepStarted' : 'shutdownStarted');
    else if (done.status === 429 && done.text.trim() === 'locked') msg.textContent = t('powerLocked');
    else if (done.status === 403) msg.textContent = t('powerRefused', { reason: done.text.trim() });
    else msg.textContent = t('failed', { reason: reasonOf(done) });
  }

  async function abortShutdown() {
    const r = await api('/v1/power/shutdown/abort', { method: 'POST' });
    $('power-msg').textContent = r.ok ? t('abortDone') : t('failed', { reason: reasonOf(r) });
  }

  // ---- files ----

  function downloadHref(name) {
    return '/v1/files/download?name=' + encodeURIComponent(name) + '&token=' + encodeURIComponent(code);
  }

  async function refreshFiles() {
    const r = await api('/v1/files/list');
    const body = $('files-table').tBodies[0];
    if (!r.ok) {
      $('files-msg').textContent = t('failed', { reason: reasonOf(r) });
      return;
    }
    $('files-msg').textContent = '';
    clear(body);
    const files = Array.isArray(r.json.files) ? r.json.files : [];
    $('files-path').textContent = t('desktopPath', { path: String(r.json.path || '') });
    if (!files.length) {
      const tr = el('tr');
      const td = el('td', 'empty', t('noFiles'));
      td.colSpan = 2;
      tr.appendChild(td);
      body.appendChild(tr);
    }
    for (const f of files) {
      const tr = el('tr');
      const td = el('td', 'name');
      const a = el('a', '', String(f.name));
      a.href = downloadHref(String(f.name));
      a.download = String(f.name);
      a.rel = 'noreferrer';
      td.appendChild(a);
      tr.appendChild(td);
      tr.appendChild(el('td', 'num', bytes(f.size)));
      body.appendChild(tr);
    }
  }

  function upload() {
    const file = $('upload-file').files[0];
    if (!file) return;
    const bar = $('upload-bar');
    const text = $('upload-text');
    $('upload-box').hidden = false;
    $('upload-go').disabled = true;
    bar.value = 0;
    text.textContent = '';
    $('upload-msg').textContent = '';
    const started = performance.now();
    const xhr = new XMLHttpRequest();
    xhr.open('POST', '/v1/files/upload?name=' + encodeURIComponent(file.name));
    xhr.setRequestHeader('Authorization', 'Bearer ' + code);
    xhr.setRequestHeader('Content-Type', 'application/octet-stream');
    const show = (done, total) => {
      const secs = Math.max(0.001, (performance.now() - started) / 1000);
      const pct = total > 0 ? Math.floor((done * 100) / total) : 0;
      bar.value = pct;
      text.textContent = t('uploading', { pct: pct, done: bytes(done), total: bytes(total), speed: bytes(Math.round(done / secs)) });
    };
    xhr.upload.onprogress = (e) => show(e.loaded, e.lengthComputable ? e.total : file.size);
    xhr.onload = () => {
      $('upload-go').disabled = false;
      if (xhr.status === 200) {
        // The agent answers only once the whole body is stored.
        show(file.size, file.size);
        let size = file.size;
        try {
          size = JSON.parse(xhr.responseText).size;
        } catch (e) {}
        $('upload-msg').textContent = t('uploaded', { name: file.name, size: bytes(size) });
        refreshFiles();
        return;
      }
      if (xhr.status === 401) {
        signOut(t('codeRejected'));
        return;
      }
      const wait = throttleWait(xhr.status, xhr.responseText, xhr.getResponseHeader('Retry-After'));
      if (wait) noteThrottle(wait);
      $('upload-msg').textContent = t('uploadFailed', { reason: xhr.responseText.trim() || String(xhr.status) });
    };
    xhr.onerror = () => {
      $('upload-go').disabled = false;
      $('upload-msg').textContent = t('uploadFailed', { reason: t('unreachable') });
    };
    xhr.send(file);
  }

  let progressTimer = null;
  let progressBusy = false;

  function startProgressPoll() {
    if (progressTimer) return;
    const poll = async () => {
      if (progressBusy || !code) return;
      progressBusy = true;
      try {
        const r = await api('/v1/files/progress');
        if (r.ok) showAgentTransfer(r.json);
      } finally {
        progressBusy = false;
      }
    };
    poll();
    progressTimer = setInterval(poll, Timing.progressPollMs);
  }

  function stopProgressPoll() {
    clearInterval(progressTimer);
    progressTimer = null;
  }

  function showAgentTransfer(p) {
    const out = $('agent-transfer');
    if (!p || !p.active) {
      out.textContent = t('noTransfer');
      return;
    }
    const dir = p.direction === 'download' ? t('directionDownload') : t('directionUpload');
    const total = typeof p.total === 'number' ? p.total : -1;
    if (total > 0 && p.done >= total) {
      out.textContent = t('agentTransferDone', { direction: dir, name: String(p.name), done: bytes(p.done) });
      return;
    }
    out.textContent = t('agentTransfer', {
      direction: dir,
      name: String(p.name),
      pct: total > 0 ? Math.floor((p.done * 100) / total) : 0,
      done: bytes(p.done),
      total: total >= 0 ? bytes(total) : t('noValue'),
      speed: bytes(p.speed_bps || 0),
      eta: typeof p.eta_sec === 'number' ? p.eta_sec : t('noValue'),
    });
  }

  // ---- LAN ----

  async function refreshLan() {
    $('lan-msg').textContent = t('checking');
    const r = await api('/v1/net/lan');
    const list = $('lan-list');
    if (!r.ok) {
      $('lan-msg').textContent = t('failed', { reason: reasonOf(r) });
      return;
    }
    $('lan-msg').textContent = '';
    clear(list);
    const n = r.json;
    const rows = [
      ['lanHost', n.hostname],
      ['lanAdapter', n.adapter],
      ['lanAddress', n.ip],
      ['lanMac', n.mac],
      ['lanBroadcast', n.broadcast],
      ['lanGateway', n.gateway === undefined ? t('lanNoGateway') : n.gateway],
    ];
    for (const [key, value] of rows) {
      const div = el('div');
      div.appendChild(el('dt', '', t(key)));
      const dd = el('dd', '', value === undefined || value === '' ? t('noValue') : String(value));
      dd.dataset.field = key;
      div.appendChild(dd);
      list.appendChild(div);
    }
    if (n.hostname) $('host').textContent = String(n.hostname);
  }

  // ---- start ----

  async function showHost() {
    try {
      const r = await fetch('/health', { cache: 'no-store' });
      const j = await r.json();
      if (j && j.hostname) $('host').textContent = String(j.hostname);
    } catch (e) {}
  }

  function start() {
    for (const e of document.querySelectorAll('[data-text]')) e.textContent = t(e.dataset.text);
    $('signout').textContent = t('signOut');
    $('signin-form').addEventListener('submit', (e) => {
      e.preventDefault();
      const v = $('code').value.trim();
      if (!/^[0-9]{6}$/.test(v)) {
        $('signin-msg').textContent = t('codeFormat');
        return;
      }
      if (throttledUntil > Date.now()) return;
      signIn(v, false);
    });
    $('signout').addEventListener('click', () => signOut(''));
    for (const b of document.querySelectorAll('nav.tabs button')) {
      b.addEventListener('click', () => {
        history.replaceState(null, '', '#' + b.dataset.view);
        showView(b.dataset.view);
      });
    }
    window.addEventListener('hashchange', () => code && showView(viewFromHash()));
    $('proc-refresh').addEventListener('click', refreshProcesses);
    $('proc-end').addEventListener('click', endSelected);
    $('proc-all').addEventListener('change', () => {
      procState.selected = new Set($('proc-all').checked ? procState.rows.map((p) => p.pid) : []);
      renderProcesses();
    });
    for (const b of document.querySelectorAll('#proc-table button.sort')) {
      b.addEventListener('click', () => {
        const s = procState.sort;
        if (s.key === b.dataset.key) s.dir = -s.dir;
        else {
          s.key = b.dataset.key;
          s.dir = s.key === 'name' || s.key === 'pid' ? 1 : -1;
        }
        renderProcesses();
      });
    }
    $('power-sleep').addEventListener('click', () => power('sleep'));
    $('power-shutdown').addEventListener('click', () => power('shutdown'));
    $('power-abort').addEventListener('click', abortShutdown);
    $('files-refresh').addEventListener('click', refreshFiles);
    $('upload-file').addEventListener('change', () => {
      $('upload-go').disabled = !$('upload-file').files.length;
    });
    $('upload-go').addEventListener('click', upload);
    $('lan-refresh').addEventListener('click', refreshLan);
    if (window.ResizeObserver) new ResizeObserver(() => resizeCharts()).observe($('view-live'));
    window.addEventListener('resize', resizeCharts);

    showHost();
    const stored = sessionStorage.getItem(CodeKey) || '';
    if (/^[0-9]{6}$/.test(stored)) {
      $('signin').hidden = true;
      signIn(stored, true);
    } else showSignIn();
  }

  start();
})();
