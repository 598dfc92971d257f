#!/usr/bin/env node
// Browser tests of the dashboard: headless Chromium against the real built
// agent on 127.0.0.1, with fake tools first on PATH and every folder it
// touches made here. The agent runs in the default mode (the tray, no
// argument) until the restart case, which brings it back as "service"; the
// power view is pressed in both. Usage: node tests/web/run.mjs <vantiro binary> [--wine]
// With --wine the binary is vantiro.exe, run by wine in the prefix that
// WINEPREFIX names (scripts/test.sh gives Wine its own), with the fakes found
// through WINEPATH.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

import { Languages } from '../../web/texts.js';

const Here = path.dirname(fileURLToPath(import.meta.url));
const Repo = path.resolve(Here, '../..');
const require = createRequire(path.join(Repo, 'web', 'package.json'));
// Each language's texts, by code.
const Lang = Object.fromEntries(Languages.map((l) => [l.code, l.texts]));
const { chromium } = require('playwright-core');

const args = process.argv.slice(2);
const wine = args.includes('--wine');
const binary = args.find((a) => !a.startsWith('--'));
if (!binary) {
  console.error('usage: node tests/web/run.mjs <vantiro binary> [--wine]');
  process.exit(2);
}
const binaryPath = path.resolve(binary);
const exe = wine ? '.exe' : '';
const fakeToolArg = args.find((a) => a.startsWith('--fake-tool='));
const fakeTool = fakeToolArg ? path.resolve(fakeToolArg.slice(12)) : path.join(path.dirname(binaryPath), 'tests', 'fakes', 'vt_fake_tool' + exe);
const artifacts = path.join(Repo, 'build', 'artifacts', 'web', ...(wine ? ['wine'] : []));

// Bounds of every wait, in milliseconds.
const Limits = {
  whole: wine ? 240_000 : 150_000,
  agentStart: 60_000,
  agentStop: 15_000,
  step: 20_000,
  stream: 20_000,
  reconnect: 60_000,
  childExit: 10_000,
};

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch (e) {}
    }
  }
  return '';
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

async function waitFor(what, fn, ms) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error('timed out waiting for ' + what + (last instanceof Error ? ': ' + last.message : ''));
    await sleep(100);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

function expect(cond, message) {
  if (!cond) throw new Error(message);
}

// ---- the world the agent runs in ----

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vantiro-web-'));
const dirs = {
  agent: path.join(tmp, 'agent'),
  home: path.join(tmp, 'home'),
  desktop: path.join(tmp, 'home', 'Desktop'),
  bin: path.join(tmp, 'bin'),
  work: path.join(tmp, 'work'),
  // The tray's instance lock lives here, apart from any other agent's.
  run: path.join(tmp, 'run'),
};
for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true });
fs.mkdirSync(path.join(dirs.home, '.config'), { recursive: true });

const ToolNames = ['powershell', 'shutdown', 'taskkill', 'schtasks', 'netsh', 'nvidia-smi', 'explorer', 'systemctl', 'ip'];

// The fake reads "<name>.scenario" beside itself and records each start in
// "<name>.record" there.
function installFakes() {
  for (const name of ToolNames) fs.copyFileSync(fakeTool, path.join(dirs.bin, name + exe));
  const file = (name, text) => {
    const p = path.join(dirs.work, name);
    fs.writeFileSync(p, text);
    return p;
  };
  const scenario = (tool, keys) =>
    fs.writeFileSync(path.join(dirs.bin, tool + '.scenario'), Object.entries(keys).map(([k, v]) => k + '=' + v).join('\n') + '\n');
  scenario('nvidia-smi', { STDOUT_FILE: file('smi.out', '0, 37, 71\n') });
  // Windows asks PowerShell for the route, then for the adapter's MAC.
  scenario('powershell', {
    ARGCASES: 2,
    ARGCASE0_NEEDLE_FILE: file('ps-needle0', 'Get-NetRoute'),
    ARGCASE0_STDOUT_FILE: file('ps-lan.out', 'Wi-Fi|192.168.1.37|24|192.168.1.1|1\r\n'),
    ARGCASE0_EXIT: 0,
    ARGCASE1_NEEDLE_FILE: file('ps-needle1', 'Get-NetAdapter'),
    ARGCASE1_STDOUT_FILE: file('ps-mac.out', '3C-7C-3F-1A-2B-0D\r\n'),
    ARGCASE1_EXIT: 0,
  });
  scenario('ip', {
    ARGCASES: 2,
    ARGCASE0_NEEDLE_FILE: file('needle0', 'route'),
    ARGCASE0_STDOUT_FILE: file('route.json', '[{"dst":"default","gateway":"192.168.1.1","dev":"lo","flags":[]}]\n'),
    ARGCASE0_EXIT: 0,
    ARGCASE1_NEEDLE_FILE: file('needle1', 'addr'),
    ARGCASE1_STDOUT_FILE: file(
      'addr.json',
      '[{"ifname":"lo","addr_info":[{"family":"inet","local":"192.168.1.37","prefixlen":24,"dynamic":true}]}]\n'
    ),
    ARGCASE1_EXIT: 0,
  });
}

function records(tool) {
  const p = path.join(dirs.bin, tool + '.record');
  if (!fs.existsSync(p)) return [];
  return fs
    .readFileSync(p, 'utf8')
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l));
}

const pairCode = String(crypto.randomInt(100000, 1000000));
let port = 0;

let currentCode = pairCode;

function writeConfig(token) {
  currentCode = token;
  const cfg = {
    listen: '127.0.0.1:' + port,
    token: token,
    allow_cidrs: ['127.0.0.0/8'],
    interval_sec: 1,
    thresholds: { cpu_temp: 90, gpu_temp: 60 },
    hysteresis: 5,
  };
  fs.writeFileSync(path.join(dirs.agent, 'config.json'), JSON.stringify(cfg, null, 2));
}

let agent = null;
let agentLog = '';
// The run mode of the next start: the tray first (under Wine only with a
// display for its window), then "service".
let mode = wine && !process.env.DISPLAY ? 'service' : 'tray';
// The agent runs from a copy in its own folder: the tray writes qano.log and
// the sensor payload beside the executable.
const agentExe = path.join(dirs.agent, path.basename(binaryPath));
const trayLog = path.join(dirs.agent, 'qano.log');

function installAgent() {
  fs.copyFileSync(binaryPath, agentExe);
  fs.chmodSync(agentExe, 0o755);
  // A stand-in sensor helper, which extraction keeps: the real one would bind
  // the fixed port 127.0.0.1:8788.
  fs.mkdirSync(path.join(dirs.agent, 'lhm'), { recursive: true });
  const helper = path.join(dirs.agent, 'lhm', 'qano-sensorsw' + exe);
  if (wine) fs.copyFileSync(fakeTool, helper);
  else fs.writeFileSync(helper, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
}

const readTrayLog = () => (fs.existsSync(trayLog) ? fs.readFileSync(trayLog, 'utf8') : '');

// A Unix path as a Windows program under Wine sees it.
const winPath = (p) => 'Z:' + p.replace(/\//g, '\\');

function agentEnv() {
  const env = Object.assign({}, process.env);
  if (wine) {
    env.WINEPATH = winPath(dirs.bin);
    env.WINEDEBUG = env.WINEDEBUG || '-all';
    env.QUENDLE_CONFIG = winPath(path.join(dirs.agent, 'config.json'));
    return env;
  }
  return Object.assign(env, {
    PATH: dirs.bin + path.delimiter + (process.env.PATH || ''),
    HOME: dirs.home,
    XDG_CONFIG_HOME: path.join(dirs.home, '.config'),
    XDG_RUNTIME_DIR: dirs.run,
    QUENDLE_CONFIG: path.join(dirs.agent, 'config.json'),
  });
}

function spawnProgram(file, argv, opts) {
  return wine ? spawn('wine', [file].concat(argv), opts) : spawn(file, argv, opts);
}

// One authorised GET straight to the agent, for facts the test needs.
function agentGet(route, token) {
  return new Promise((resolve, reject) => {
    const req = https.get(
      { host: '127.0.0.1', port: port, path: route, rejectUnauthorized: false, headers: { Authorization: 'Bearer ' + token }, timeout: Limits.step },
      (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => (res.statusCode === 200 ? resolve(JSON.parse(body)) : reject(new Error(route + ': ' + res.statusCode))));
      }
    );
    req.on('timeout', () => req.destroy(new Error(route + ': no answer')));
    req.on('error', reject);
  });
}

// The Desktop folder the agent uses, as a Unix path.
async function desktopFolder() {
  if (!wine) return dirs.desktop;
  const list = await agentGet('/v1/files/list', pairCode);
  return await new Promise((resolve, reject) => {
    const c = spawn('winepath', ['-u', list.path], { stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    c.stdout.on('data', (d) => (out += d));
    c.on('exit', (code) => (code === 0 ? resolve(out.trim()) : reject(new Error('winepath failed'))));
  });
}

let agentStartedAt = 0;

async function startAgent() {
  agentStartedAt = Date.now();
  // The tray logs to qano.log: only what this start adds counts.
  const logFrom = readTrayLog().length;
  const child = spawnProgram(agentExe, mode === 'service' ? ['service'] : [], { cwd: dirs.agent, env: agentEnv(), stdio: ['ignore', 'pipe', 'pipe'] });
  agent = child;
  let seen = '';
  let poll;
  const listening = new Promise((resolve, reject) => {
    const check = () => {
      const all = seen + readTrayLog().slice(logFrom);
      if (/listening https:\/\/|\(pair code ready\)/.test(all)) resolve();
      if (/listen error: |qano: listen: /.test(all)) reject(new Error('agent could not listen: ' + all.trim().split('\n').pop()));
    };
    const onData = (d) => {
      const s = d.toString();
      agentLog += s;
      seen += s;
      check();
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    if (mode === 'tray') poll = setInterval(check, 100);
    child.on('exit', (c, sig) => reject(new Error('agent exited early (' + (sig || c) + ')')));
    child.on('error', reject);
  });
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('agent did not listen in time')), Limits.agentStart);
  });
  try {
    await Promise.race([listening, limit]);
  } finally {
    clearTimeout(timer);
    clearInterval(poll);
    if (mode === 'tray') agentLog += readTrayLog().slice(logFrom);
  }
}

// Another program may take the port between its choice and the agent's bind,
// or hold it a moment after a restart: try a few times.
async function startAgentRetrying(newPort) {
  for (let attempt = 1; ; attempt++) {
    if (newPort) {
      port = await freePort();
      writeConfig(currentCode);
    }
    try {
      await startAgent();
      return;
    } catch (e) {
      await stopAgent();
      if (attempt >= 4 || !/could not listen/.test(e.message)) throw e;
      await sleep(1000);
    }
  }
}

async function stopAgent() {
  const child = agent;
  agent = null;
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  const t = setTimeout(() => child.kill('SIGKILL'), Limits.agentStop);
  await gone;
  clearTimeout(t);
}

// A child of ours whose process name is markup. It holds some memory so that
// it stays among the heaviest processes the list keeps, and ends by itself.
// Windows file names cannot hold < or >, so under Wine the markup is written
// with entities, which must show as they are too.
const HostileName = wine ? '&lt;img src=x onerror=alert(1)&gt;.exe' : '<img src=x onerror=alert(1)>';
let victim = null;

async function startVictim() {
  const target = path.join(dirs.work, HostileName);
  if (wine) {
    const stem = HostileName.slice(0, -4);
    fs.copyFileSync(fakeTool, target);
    fs.writeFileSync(path.join(dirs.work, stem + '.scenario'), 'SLEEP_MS=120000\n');
    victim = spawn('wine', [target], { stdio: 'ignore', env: agentEnv() });
    victim.exited = new Promise((r) => victim.once('exit', r));
    // The list shows the Windows process ID, which the fake records.
    const rec = path.join(dirs.work, stem + '.record');
    await waitFor('the child under Wine', async () => fs.existsSync(rec) && fs.readFileSync(rec, 'utf8').includes('\n'), Limits.agentStart);
    victim.listedPid = JSON.parse(fs.readFileSync(rec, 'utf8').split('\n')[0]).pid;
    return;
  }
  try {
    fs.linkSync(process.execPath, target);
  } catch (e) {
    fs.copyFileSync(process.execPath, target);
    fs.chmodSync(target, 0o755);
  }
  const script = 'const b = Buffer.alloc(192 * 1024 * 1024, 1); setInterval(() => b[0]++, 1000); setTimeout(() => process.exit(0), 120000);';
  victim = spawn(target, ['-e', script], { stdio: 'ignore' });
  victim.exited = new Promise((r) => victim.once('exit', r));
  victim.listedPid = victim.pid;
}

// ---- the browser ----

let browser = null;
let page = null;
let base = '';
const problems = [];
const alerts = [];

async function openBrowser() {
  const exePath = findChromium();
  if (!exePath) throw new Error('no chromium on PATH (or set CHROMIUM)');
  const flags = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  // Chromium refuses to start as root without this.
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: exePath, args: flags, headless: true, timeout: Limits.step });
  page = await openPage('en-US');
}

// A page in a context of its own, whose browser asks for `locale`.
async function openPage(locale) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 900 }, acceptDownloads: true, locale: locale });
  context.setDefaultTimeout(Limits.step);
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error('csp violation: ' + e.violatedDirective + ' ' + e.blockedURI);
    });
  });
  const p = await context.newPage();
  p.on('pageerror', (e) => problems.push('page error: ' + e.message));
  p.on('console', (m) => {
    if (m.type() === 'error' && !/status of 40[13]|status of 429|ERR_CONNECTION_(REFUSED|RESET|CLOSED)|ERR_EMPTY_RESPONSE|WebSocket connection/.test(m.text())) problems.push('console: ' + m.text());
  });
  p.on('dialog', (d) => {
    alerts.push(d.message());
    d.dismiss().catch(() => {});
  });
  return p;
}

// Runs fn with `page` (which the helpers use) a fresh page for `locale`.
async function withPageIn(locale, fn) {
  const main = page;
  page = await openPage(locale);
  try {
    await fn();
  } finally {
    await page.context().close().catch(() => {});
    page = main;
  }
}

async function screenshot(name) {
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, name + '.png'), fullPage: true });
}

const text = (sel) => page.locator(sel).first().textContent();

async function showTab(view) {
  await page.click('nav.tabs button[data-view="' + view + '"]');
  await page.waitForSelector('#view-' + view + ':not([hidden])');
}

async function streamCount() {
  return Number(await page.evaluate(() => document.body.dataset.streamMessages || '0'));
}

// The page at a phone's width scrolls no wider than the screen.
async function expectFitsPhone(name) {
  await page.setViewportSize({ width: 360, height: 760 });
  await sleep(300);
  const wide = await page.evaluate(() => document.documentElement.scrollWidth);
  await screenshot(name);
  await page.setViewportSize({ width: 1280, height: 900 });
  expect(wide <= 360, name + ': page wider than a phone: ' + wide);
}

// Counts pixels of one colour in a chart's canvas (the series line).
async function pixelsOf(chartId, rgb) {
  return page.evaluate(
    ([id, c]) => {
      const cv = document.querySelector('#' + id + ' canvas');
      if (!cv || !cv.width) return 0;
      const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - c[0]) < 12 && Math.abs(d[i + 1] - c[1]) < 12 && Math.abs(d[i + 2] - c[2]) < 12 && d[i + 3] > 200) n++;
      return n;
    },
    [chartId, rgb]
  );
}

// ---- the cases ----

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

test('the page comes with its security headers and signs in with a wrong, then the right code', async () => {
  const res = await page.goto(base + '/');
  const h = res.headers();
  expect(res.status() === 200, 'page status ' + res.status());
  expect(/script-src 'self'/.test(h['content-security-policy'] || ''), 'no strict CSP: ' + h['content-security-policy']);
  await page.waitForSelector('#signin:not([hidden])');
  // The card sends the user to compare fingerprints and shows none itself:
  // a page cannot vouch for the certificate that served it.
  const card = await text('#signin');
  expect(card.includes('compare the certificate fingerprint (SHA-256) your browser shows for this page ' +
    'with the one in the tray menu on the PC'), 'no fingerprint advice on the sign-in card: ' + card);
  expect(!/[0-9A-F]{2}(:[0-9A-F]{2}){7}/i.test(card), 'the sign-in card shows a fingerprint: ' + card);
  await screenshot('signin');
  const wrong = String((Number(pairCode) + 1) % 900000 + 100000);
  await page.fill('#code', wrong);
  await page.click('#signin-go');
  await waitFor('the refusal', async () => (await text('#signin-msg')) === 'That pair code was not accepted.', Limits.step);
  expect(await page.isVisible('#signin'), 'form left after a wrong code');
  await page.fill('#code', pairCode);
  await page.click('#signin-go');
  await page.waitForSelector('#app:not([hidden])');
  const stored = await page.evaluate(() => [sessionStorage.getItem('vantiro.code'), localStorage.length]);
  // Nothing was picked: the language is the browser's, and nothing is remembered.
  expect((await page.getAttribute('html', 'lang')) === 'en', 'html lang ' + (await page.getAttribute('html', 'lang')));
  expect(stored[0] === pairCode && stored[1] === 0, 'code kept where it should not be: ' + JSON.stringify(stored));
});

test('the charts draw points from the stream, with the alert banner', async () => {
  await showTab('live');
  const before = await streamCount();
  await waitFor('two stream messages', async () => (await streamCount()) >= before + 2, Limits.stream);
  expect((await page.getAttribute('#conn', 'data-state')) === 'live', 'connection not shown live');
  // The memory line (#0891b2) and the GPU line (#16a34a) are drawn.
  await waitFor('the memory line', async () => (await pixelsOf('chart-mem', [8, 145, 178])) > 20, Limits.step);
  await waitFor('the GPU line', async () => (await pixelsOf('chart-temp', [22, 163, 74])) > 20, Limits.step);
  const banner = await text('#alerts [data-alert="gpu0_temp"]');
  expect(/GPU 0 temperature is high: 71/.test(banner || ''), 'alert banner: ' + banner);
  await screenshot('live');
  await expectFitsPhone('live-phone');
});

test('a process named as markup shows as text', async () => {
  await showTab('processes');
  await waitFor('the process in the list', async () => {
    await page.click('#proc-refresh');
    await page.waitForFunction(() => !/…/.test(document.getElementById('proc-msg').textContent));
    return (await page.locator('#proc-table tr[data-pid="' + victim.listedPid + '"] td.name').count()) === 1;
  }, Limits.step);
  const shown = await text('#proc-table tr[data-pid="' + victim.listedPid + '"] td.name');
  expect(shown === HostileName, 'name shown as ' + JSON.stringify(shown));
  expect((await page.locator('#proc-table img').count()) === 0, 'an img element was made from a name');
  await page.click('#proc-table button.sort[data-key="name"]');
  await screenshot('processes');
  expect(alerts.length === 0, 'a script ran: ' + alerts.join(', '));
});

test('ending a process the test started, after a confirmation', async () => {
  await showTab('processes');
  await page.check('#proc-table tr[data-pid="' + victim.listedPid + '"] input[type="checkbox"]');
  await page.click('#proc-end');
  await page.waitForSelector('#confirm[open]');
  const listed = await text('#confirm-body');
  expect(listed.includes(HostileName + ' (' + victim.listedPid + ')'), 'dialog lists ' + listed);
  await screenshot('processes-confirm');
  await page.click('#confirm-yes');
  await waitFor('the result', async () => /: killed$/.test((await page.locator('#proc-results li[data-pid="' + victim.listedPid + '"]').textContent()) || ''), Limits.step);
  let timer;
  await Promise.race([victim.exited, new Promise((_, rej) => (timer = setTimeout(() => rej(new Error('the process still runs')), Limits.childExit)))]);
  clearTimeout(timer);
});

// The power view's three buttons, each ending in the fake's exact command.
async function powerExchange() {
  const before = records('shutdown').length;
  await showTab('power');
  await page.click('#power-shutdown');
  await page.waitForSelector('#confirm[open]');
  const code = await text('#power-code');
  expect(/^[0-9]{6}$/.test(code), 'challenge code ' + code);
  const timer = await text('#confirm-timer');
  const left = /^Expires in (\d+) s$/.exec(timer);
  expect(left && Number(left[1]) > 30 && Number(left[1]) <= 60, 'countdown ' + timer);
  await screenshot('power-' + mode);
  await page.click('#confirm-yes');
  await waitFor('the answer', async () => /shutting down/.test(await text('#power-msg')), Limits.step);
  const calls = await waitFor('the shutdown command', async () => records('shutdown').length >= before + 1 && records('shutdown'), Limits.step);
  const argv = calls[before].argv.slice(1);
  const want = wine ? ['/s', '/t', '30', '/c', 'Vantiro remote shutdown'] : ['-P', '+1', 'Vantiro remote shutdown'];
  expect(JSON.stringify(argv) === JSON.stringify(want), 'shutdown started with ' + JSON.stringify(argv));
  await page.click('#power-abort');
  await waitFor('the abort', async () => (await text('#power-msg')) === 'Any pending shutdown was cancelled.', Limits.step);
  const abort = records('shutdown')[before + 1];
  expect(abort && JSON.stringify(abort.argv.slice(1)) === JSON.stringify([wine ? '/a' : '-c']), 'abort started with ' + JSON.stringify(abort && abort.argv));
  await screenshot('power-done-' + mode);
  const sleeper = wine ? 'powershell' : 'systemctl';
  const slept = records(sleeper).length;
  await page.click('#power-sleep');
  await page.waitForSelector('#confirm[open]');
  await page.click('#confirm-yes');
  await waitFor('the sleep answer', async () => (await text('#power-msg')) === 'The PC is going to sleep.', Limits.step);
  const word = wine ? 'SetSuspendState' : 'suspend';
  await waitFor('the sleep command', async () => records(sleeper).slice(slept).some((r) => r.argv.slice(1).some((a) => a.includes(word))), Limits.step);
}

test('in the default mode the power exchange ends in the shutdown command, abort cancels it, sleep suspends', async () => {
  expect(mode === 'tray' || (wine && !process.env.DISPLAY), 'agent not in the default mode');
  await powerExchange();
});

test('an upload of a few MiB lands byte-identical on the Desktop, and downloads back', async () => {
  await showTab('files');
  const name = 'vt upload ü.bin';
  const src = path.join(dirs.work, name);
  const data = crypto.randomBytes(5 * 1024 * 1024 + 123);
  fs.writeFileSync(src, data);
  await page.setInputFiles('#upload-file', src);
  await page.click('#upload-go');
  await waitFor('the upload', async () => /^Uploaded /.test(await text('#upload-msg')), Limits.step);
  expect((await page.getAttribute('#upload-bar', 'value')) === '100' || (await page.evaluate(() => document.getElementById('upload-bar').value)) === 100, 'bar not at 100');
  expect(/100 % .*\/s$/.test(await text('#upload-text')), 'progress text ' + (await text('#upload-text')));
  const stored = fs.readFileSync(path.join(await desktopFolder(), name));
  expect(stored.equals(data), 'stored bytes differ (' + stored.length + ' of ' + data.length + ')');
  const link = page.locator('#files-table a', { hasText: name });
  await link.waitFor();
  await waitFor('the agent progress', async () => (await text('#agent-transfer')).includes(name), Limits.step);
  await screenshot('files');
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  const got = fs.readFileSync(await download.path());
  expect(got.equals(data), 'downloaded bytes differ');
});

test('the LAN identity is shown', async () => {
  await showTab('lan');
  await waitFor('the LAN answer', async () => (await page.locator('#lan-list dd').count()) === 6, Limits.step);
  const field = (k) => text('#lan-list dd[data-field="' + k + '"]');
  expect((await field('lanAddress')) === '192.168.1.37', 'address ' + (await field('lanAddress')));
  expect((await field('lanBroadcast')) === '192.168.1.255', 'broadcast ' + (await field('lanBroadcast')));
  expect((await field('lanGateway')) === '192.168.1.1', 'gateway ' + (await field('lanGateway')));
  const mac = await field('lanMac');
  expect(wine ? mac === '3C:7C:3F:1A:2B:0D' : /^([0-9A-F]{2}:){5}[0-9A-F]{2}$/.test(mac), 'mac ' + mac);
  expect((await field('lanAdapter')) === (wine ? 'Wi-Fi' : 'lo'), 'adapter ' + (await field('lanAdapter')));
  await screenshot('lan');
});

// ---- the page in other languages ----

async function signInHere() {
  await page.goto(base + '/');
  await page.waitForSelector('#signin:not([hidden])');
  await page.fill('#code', currentCode);
  await page.click('#signin-go');
  await page.waitForSelector('#app:not([hidden])');
  const before = await streamCount();
  await waitFor('two stream messages', async () => (await streamCount()) >= before + 2, Limits.stream);
}

async function expectText(sel, want) {
  await waitFor(sel + ' to read "' + want + '"', async () => (await text(sel)) === want, Limits.step);
}

// Every view of a signed-in page read in language L (a table of texts);
// `words` are a few of its texts written out, so that a wrong table fails.
async function tourIn(code, words) {
  const L = Lang[code];
  expect((await page.getAttribute('html', 'lang')) === code, 'html lang ' + (await page.getAttribute('html', 'lang')));
  expect((await page.inputValue('#lang')) === code, 'picker shows ' + (await page.inputValue('#lang')));
  for (const v of ['live', 'processes', 'power', 'files', 'lan']) {
    const key = { live: 'tabLive', processes: 'tabProcesses', power: 'tabPower', files: 'tabFiles', lan: 'tabLan' }[v];
    await expectText('nav.tabs button[data-view="' + v + '"]', L[key]);
  }
  await showTab('live');
  await expectText('#conn', L.connLive);
  await expectText('#alerts [data-alert="gpu0_temp"]', words.gpuAlert);
  const tiles = await text('#tiles');
  expect(tiles.includes(words.gpuLoad), 'tiles: ' + tiles);
  expect(new RegExp(words.memory).test(tiles), 'memory tile: ' + tiles);
  await expectText('#view-live figcaption', L.chartLoad);

  await showTab('processes');
  await page.click('#proc-refresh');
  await waitFor('the process count', async () => new RegExp(words.processes).test(await text('#proc-msg')), Limits.step);
  await expectText('#proc-table button.sort[data-key="rss_mb"]', L.colMemory);

  await showTab('power');
  await expectText('#view-power p', L.powerHint);
  await page.click('#power-sleep');
  await page.waitForSelector('#confirm[open]');
  await expectText('#confirm-title', L.confirmSleepTitle);
  expect(new RegExp(words.expires).test(await text('#confirm-timer')), 'countdown ' + (await text('#confirm-timer')));
  await page.click('#confirm-no');
  await expectText('#power-msg', L.powerCancelled);

  await showTab('files');
  await waitFor('the uploaded file', async () => (await page.locator('#files-table tbody tr').allTextContents()).some((r) => r.includes(words.size)), Limits.step);
  expect((await text('#files-path')).startsWith(L.desktopPath.replace('{path}', '')), 'path line ' + (await text('#files-path')));

  await showTab('lan');
  await waitFor('the LAN answer', async () => (await page.locator('#lan-list dd').count()) === 6, Limits.step);
  const labels = await page.locator('#lan-list dt').allTextContents();
  expect(labels.join('|') === ['lanHost', 'lanAdapter', 'lanAddress', 'lanMac', 'lanBroadcast', 'lanGateway'].map((k) => L[k]).join('|'), 'LAN labels ' + labels.join('|'));
  await showTab('live');
}

const German = { gpuAlert: 'Temperatur von GPU 0 hoch: 71 °C', gpuLoad: '37 %', memory: '\\d{1,3}(\\.\\d{3})* von \\d{1,3}(\\.\\d{3})* MiB', processes: '^\\d+ Prozesse$', expires: '^Noch \\d+ s gültig$', size: '5,0\u00a0MiB' };
const Turkish = { gpuAlert: 'GPU 0 sıcaklığı yüksek: 71 °C', gpuLoad: '%37', memory: '\\d{1,3}(\\.\\d{3})* / \\d{1,3}(\\.\\d{3})* MiB', processes: '^\\d+ işlem$', expires: '^Kalan süre: \\d+ sn$', size: '5,0\u00a0MiB' };

test('a German browser gets every view in German; the picker switches to Turkish and is remembered', async () => {
  await withPageIn('de-DE', async () => {
    await page.goto(base + '/');
    await page.waitForSelector('#signin:not([hidden])');
    expect((await text('#signin h2')) === 'Anmelden', 'sign-in title ' + (await text('#signin h2')));
    expect((await text('#signin')).includes(Lang.de.signInCertHint), 'no German fingerprint advice');
    await signInHere();
    await tourIn('de', German);
    await screenshot('live-de');
    // The longer German words still fit a phone.
    await expectFitsPhone('live-de-phone');
    // The switch happens in place: still signed in, the same stream.
    const before = await streamCount();
    await page.selectOption('#lang', 'tr');
    await tourIn('tr', Turkish);
    expect((await streamCount()) > before, 'the stream stopped at the switch');
    const stored = await page.evaluate(() => [localStorage.getItem('vantiro.lang'), localStorage.length, sessionStorage.getItem('vantiro.code')]);
    expect(JSON.stringify(stored) === JSON.stringify(['tr', 1, currentCode]), 'stored ' + JSON.stringify(stored));
    await screenshot('live-tr');
    // The choice outlives a reload, though the browser asks for German.
    await page.reload();
    await page.waitForSelector('#app:not([hidden])');
    expect((await page.getAttribute('html', 'lang')) === 'tr', 'after a reload: ' + (await page.getAttribute('html', 'lang')));
    await expectText('nav.tabs button[data-view="processes"]', 'İşlemler');
  });
});

test('a Turkish browser gets the page in Turkish, a Portuguese one in Portuguese (Brazil)', async () => {
  // Every view in Turkish was read after the picker's switch above; here
  // the browser's language alone chooses it.
  await withPageIn('tr-TR', async () => {
    await page.goto(base + '/');
    await page.waitForSelector('#signin:not([hidden])');
    expect((await text('#signin h2')) === 'Oturum aç', 'sign-in title ' + (await text('#signin h2')));
    expect((await page.getAttribute('html', 'lang')) === 'tr', 'html lang ' + (await page.getAttribute('html', 'lang')));
    await signInHere();
    expect((await page.inputValue('#lang')) === 'tr', 'picker shows ' + (await page.inputValue('#lang')));
    await expectText('nav.tabs button[data-view="processes"]', 'İşlemler');
    await expectText('#alerts [data-alert="gpu0_temp"]', Turkish.gpuAlert);
  });
  await withPageIn('pt-PT', async () => {
    await page.goto(base + '/');
    await page.waitForSelector('#signin:not([hidden])');
    expect((await page.getAttribute('html', 'lang')) === 'pt-BR', 'pt-PT: html lang ' + (await page.getAttribute('html', 'lang')));
    expect((await text('#signin h2')) === 'Entrar', 'pt-PT: sign-in title ' + (await text('#signin h2')));
  });
});

const dataset = () => page.evaluate(() => Object.assign({}, document.body.dataset));

// Every /v1/metrics/history answer the page receives, with its JSON.
const historyAnswers = [];
function noteHistory(res) {
  if (!res.url().includes('/v1/metrics/history')) return;
  const entry = { url: new URL(res.url()), json: null };
  historyAnswers.push(entry);
  res.json().then((j) => (entry.json = j)).catch(() => {});
}

test('after a reload the charts open filled from the last hour, with highs, lows and the thresholds', async () => {
  await showTab('live');
  const ranSec = (Date.now() - agentStartedAt) / 1000;
  expect(ranSec > 10, 'the agent ran only ' + ranSec + ' s');
  page.on('response', noteHistory);
  await page.reload();
  await page.waitForSelector('#app:not([hidden])');
  const d = await waitFor('the history', async () => {
    const x = await dataset();
    return x.historySamples && x;
  }, Limits.step);
  // Filled before the stream's first message, with what the agent took
  // since it started (one sample a second, fewer where a slow GPU tool
  // under Wine made it miss ticks).
  expect(d.streamAtFill === '0', 'history merged after ' + d.streamAtFill + ' stream messages');
  expect(Number(d.historySamples) >= Math.max(5, (wine ? 0.3 : 0.7) * ranSec), d.historySamples + ' samples from an agent that ran ' + ranSec + ' s');
  expect(historyAnswers.length === 1 && !historyAnswers[0].url.searchParams.has('since'), 'first request ' + (historyAnswers[0] && historyAnswers[0].url));
  await waitFor('the memory line', async () => (await pixelsOf('chart-mem', [8, 145, 178])) > 100, Limits.step);
  // The fake GPU reads 37 % and 71 °C every time.
  const range = (key) => text('#tiles [data-range="' + key + '"]');
  const peak = ', highest at \\d{1,2}:\\d{2}';
  expect(new RegExp('^71 °C to 71 °C' + peak).test(await range('gpu0-temp')), 'GPU temperature range: ' + (await range('gpu0-temp')));
  expect(new RegExp('^37 % to 37 %' + peak).test(await range('gpu0-load')), 'GPU load range: ' + (await range('gpu0-load')));
  expect(new RegExp('^[0-9.]+ % to [0-9.]+ %' + peak).test(await range('cpu-load')), 'CPU load range: ' + (await range('cpu-load')));
  expect(new RegExp('^[0-9.]+ GiB to [0-9.]+ GiB' + peak).test(await range('memory')), 'memory range: ' + (await range('memory')));
  // The configuration's thresholds, as dashed lines and in words.
  expect((await text('#temp-limits')) === 'Dashed lines: the alert thresholds (CPU limit 90 °C, GPU limit 60 °C)', 'limits: ' + (await text('#temp-limits')));
  await waitFor('the GPU threshold line', async () => (await pixelsOf('chart-temp', [194, 65, 12])) > 100, Limits.step);
  expect((await pixelsOf('chart-temp', [190, 18, 60])) > 100, 'no CPU threshold line');
  await screenshot('live-history');
});

test('a stream lost for a few seconds refills only the part it missed', async () => {
  // The page's stream goes through the test, which ends it and then turns
  // the page's retries away for a few seconds.
  let routed = null;
  let refuse = false;
  await page.routeWebSocket(/\/ws\?/, (ws) => {
    if (refuse) return ws.close();
    ws.connectToServer();
    routed = ws;
  });
  await page.reload();
  await page.waitForSelector('#app:not([hidden])');
  await waitFor('the stream through the test', async () => routed && (await streamCount()) >= 2, Limits.stream);
  const whole = historyAnswers.length;
  refuse = true;
  await routed.close();
  await waitFor('the offline state', async () => (await page.getAttribute('#conn', 'data-state')) === 'retry', Limits.step);
  // The newest sample the page holds once its stream is gone (its first
  // retry comes a second later).
  const before = await dataset();
  await sleep(4000);
  refuse = false;
  const count = await streamCount();
  await waitFor('the stream again', async () => (await streamCount()) > count && (await page.getAttribute('#conn', 'data-state')) === 'live', Limits.reconnect);
  await waitFor('the answers', async () => historyAnswers.slice(whole).every((a) => a.json), Limits.step);
  const refills = historyAnswers.slice(whole);
  expect(refills.length >= 1, 'no history request after the loss');
  expect(Number(refills[0].url.searchParams.get('since')) === Number(before.lastTs), 'first refill since ' + refills[0].url.search + ', newest held ' + before.lastTs);
  let missed = 0;
  for (const a of refills) {
    const since = Number(a.url.searchParams.get('since'));
    expect(a.url.searchParams.has('since') && a.json.samples.every((x) => x.ts > since), 'a refill beyond its since: ' + a.url.search);
    missed += a.json.samples.length;
  }
  expect(missed >= 3, 'only ' + missed + ' samples refilled after a pause of over 4 s');
  // The lost seconds are filled in: no break in the lines.
  const after = await dataset();
  expect(after.gaps === '0', after.gaps + ' breaks after the refill');
  const agentHas = (await agentGet('/v1/metrics/history', pairCode)).samples.length;
  expect(Math.abs(Number(after.samples) - agentHas) <= 2, 'page holds ' + after.samples + ' samples, the agent ' + agentHas);
  page.off('response', noteHistory);
});

test('the page reconnects after the agent restarts', async () => {
  await showTab('live');
  await stopAgent();
  await waitFor('the offline state', async () => (await page.getAttribute('#conn', 'data-state')) === 'retry', Limits.step);
  await screenshot('live-offline');
  mode = 'service';
  await startAgentRetrying(false);
  const before = await streamCount();
  await waitFor('the stream again', async () => (await streamCount()) >= before + 2, Limits.reconnect);
  expect((await page.getAttribute('#conn', 'data-state')) === 'live', 'not live after reconnecting');
  await showTab('processes');
  await page.click('#proc-refresh');
  await waitFor('a process list', async () => /^\d+ processes$/.test(await text('#proc-msg')), Limits.step);
});

test('as "service" too, the power view ends in the commands', async () => {
  expect(mode === 'service', 'agent not in service mode');
  await powerExchange();
});

test('a changed pair code sends the page back to the form', async () => {
  await showTab('live');
  await stopAgent();
  writeConfig(String((Number(pairCode) + 7) % 900000 + 100000));
  await startAgentRetrying(false);
  await waitFor('the form', async () => page.isVisible('#signin'), Limits.reconnect);
  expect((await text('#signin-msg')) === 'The pair code is no longer accepted. Enter the current one.', 'message ' + (await text('#signin-msg')));
  expect((await page.evaluate(() => sessionStorage.getItem('vantiro.code'))) === null, 'code still stored');
});

test('the guessing throttle shows the wait', async () => {
  for (let i = 0; i < 8; i++) {
    if (/Try again in \d+ s/.test(await text('#signin-msg'))) break;
    await page.fill('#code', String(100000 + i));
    await page.click('#signin-go');
    await waitFor('an answer', async () => !/…/.test(await text('#signin-msg')), Limits.step);
  }
  expect(/^Too many wrong codes from this address\. Try again in \d+ s\.$/.test(await text('#signin-msg')), 'message ' + (await text('#signin-msg')));
  expect(await page.isDisabled('#signin-go'), 'sign-in still possible while throttled');
  await screenshot('signin-throttled');
});

test('no script error, CSP violation or alert happened', async () => {
  expect(problems.length === 0, problems.join('; '));
  expect(alerts.length === 0, 'alerts: ' + alerts.join(', '));
});

// ---- the run ----

async function cleanUp() {
  try {
    if (browser) await browser.close();
  } catch (e) {}
  await stopAgent().catch(() => {});
  // The tray's first start switched autostart on; no later session of this
  // Wine prefix should find a Run entry pointing into a removed folder.
  if (wine) spawnSync('wine', ['reg', 'delete', 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run', '/v', 'Vantiro', '/f'], { stdio: 'ignore', timeout: Limits.agentStop });
  if (victim && victim.exitCode === null && victim.signalCode === null) victim.kill('SIGKILL');
  fs.rmSync(tmp, { recursive: true, force: true });
}

async function main() {
  const whole = setTimeout(() => {
    console.log('web: the run took longer than ' + Limits.whole / 1000 + ' s');
    console.log('web: 0 passed, ' + cases.length + ' failed');
    cleanUp().finally(() => process.exit(1));
  }, Limits.whole);
  let passed = 0;
  let failed = 0;
  try {
    installFakes();
    installAgent();
    await startAgentRetrying(true);
    base = 'https://127.0.0.1:' + port;
    await startVictim();
    await openBrowser();
  } catch (e) {
    console.log('FAIL set-up: ' + e.message);
    if (agentLog) console.log(agentLog.split('\n').slice(-20).join('\n'));
    await cleanUp();
    console.log('web: 0 passed, ' + cases.length + ' failed');
    process.exit(1);
  }
  for (const c of cases) {
    const t0 = Date.now();
    try {
      await c.fn();
      passed++;
      console.log('ok   ' + c.name + ' (' + ((Date.now() - t0) / 1000).toFixed(1) + ' s)');
    } catch (e) {
      failed++;
      console.log('FAIL ' + c.name + ': ' + (e && e.message ? e.message.split('\n')[0] : e));
      await screenshot('failed-' + cases.indexOf(c)).catch(() => {});
    }
  }
  if (failed) console.log('agent log (last lines):\n' + agentLog.split('\n').slice(-15).join('\n'));
  clearTimeout(whole);
  await cleanUp();
  console.log('web: ' + passed + ' passed, ' + failed + ' failed');
  process.exit(failed ? 1 : 0);
}

main();
