// The dashboard's shared client: waits and limits, DOM helpers, the session
// (pair code, throttle) and the one request function, and the confirm dialog.
// Every value that comes from the PC is inserted as text, never as markup.

import { formatNumber, t } from './texts.js';

// Waits and limits in one place.
export const Timing = {
  backoffFirstMs: 1000,
  backoffMaxMs: 30000,
  // A stream silent for longer than this (or three intervals) is taken as lost.
  staleMinMs: 15000,
  // The last hour, as the agent's history keeps it.
  keepSeconds: 3600,
  keepSamples: 4000,
  progressPollMs: 1000,
  killBatch: 20,
};

// Where the signed-in pair code is kept for the tab's lifetime.
export const CodeKey = 'vantiro.code';

export const $ = (id) => document.getElementById(id);
export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
export function clear(e) {
  while (e.firstChild) e.removeChild(e.firstChild);
}
// One decimal at most, rounded as the agent rounds, written in the page's language.
export function num1(v) {
  return typeof v === 'number' && isFinite(v) ? formatNumber(Math.round(v * 10) / 10, 1) : t('noValue');
}
export function bytes(n) {
  if (typeof n !== 'number' || !isFinite(n) || n < 0) return t('noValue');
  const units = ['unitB', 'unitKiB', 'unitMiB', 'unitGiB', 'unitTiB'];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) {
    n /= 1024;
    i++;
  }
  return (i === 0 ? formatNumber(n) : formatNumber(n, 1, true)) + '\u00a0' + t(units[i]);
}

// ---- session and requests ----

// The pair code of the session ('' when signed out) and the end of the
// guard's throttle; read everywhere, changed only through the functions here.
export let code = '';
export let throttledUntil = 0;

export function setCode(value) {
  code = value;
}

// What the page does on a refused code and on a throttled answer; the
// sign-in module fills them in.
const hooks = { signOut: () => {}, throttled: () => {} };
export function onSession(h) {
  Object.assign(hooks, h);
}
export function signOut(message) {
  hooks.signOut(message);
}

// Notes the throttle's end; the sign-in form shows it when signed out.
export function noteThrottle(sec) {
  throttledUntil = Date.now() + sec * 1000;
  hooks.throttled();
}

function authHeaders(extra) {
  return Object.assign({ Authorization: 'Bearer ' + code }, extra || {});
}

// The guard's throttle answers 429 "too many attempts" with Retry-After in
// seconds; the power routes' own lock-out is 429 "locked".
export function throttleWait(status, text, retryAfter) {
  if (status !== 429 || text.trim() !== 'too many attempts') return 0;
  const sec = parseInt(retryAfter || '', 10);
  return sec > 0 ? sec : 30;
}

// Answers {ok, status, text, json}; status 0 when the PC could not be
// reached. A 401 signs out; a throttled answer is noted and shown.
export async function api(path, opts) {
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

export function reasonOf(r) {
  return r.status === 0 ? t('unreachable') : r.text.trim() || String(r.status);
}

// ---- dialogs ----

// Resolves true when the user confirms. With expiresAt the dialog counts
// down and refuses to confirm once the time is over.
export function ask(opts) {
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
