// The dashboard: sign-in with the pair code, the tabs over the table of
// views (Views), the start-up that binds them to the page, and the language
// picker. Every value that comes from the PC is inserted as text, never as
// markup.

import { LangKey, Languages, language, onLanguage, pickLanguage, say, setLanguage, t } from './texts.js';
import { $, api, code, el, CodeKey, onSession, reasonOf, setCode, throttledUntil } from './client.js';
import { addSample, connect, disconnect, liveView, setConn } from './live.js';
import { processesView } from './processes.js';
import { powerView } from './power.js';
import { filesView } from './files.js';
import { lanView } from './lan.js';

// ---- sign-in ----

let throttleTimer = null;

function showThrottleInForm() {
  clearInterval(throttleTimer);
  const tick = () => {
    const left = Math.ceil((throttledUntil - Date.now()) / 1000);
    if (left <= 0) {
      clearInterval(throttleTimer);
      $('signin-go').disabled = false;
      say($('signin-msg'), '');
      return;
    }
    $('signin-go').disabled = true;
    say($('signin-msg'), 'throttled', { sec: left });
  };
  tick();
  throttleTimer = setInterval(tick, 1000);
}

async function signIn(candidate, fromStorage) {
  setCode(candidate);
  say($('signin-msg'), 'checking');
  const r = await api('/v1/metrics', { signingIn: true });
  if (code !== candidate) return;
  if (r.ok) {
    sessionStorage.setItem(CodeKey, code);
    say($('signin-msg'), '');
    enterApp();
    addSample(r.json);
    return;
  }
  setCode('');
  if (r.status === 401) {
    sessionStorage.removeItem(CodeKey);
    say($('signin-msg'), fromStorage ? 'codeRejected' : 'codeWrong');
  } else if (throttledUntil > Date.now()) {
    showThrottleInForm();
  } else {
    say($('signin-msg'), 'failed', { reason: reasonOf(r) });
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
  setCode('');
  sessionStorage.removeItem(CodeKey);
  disconnect();
  for (const v of Views) v.view.reset();
  loaded.clear();
  setConn('idle');
  showSignIn();
  $('signin-msg').textContent = message || '';
}

// ---- views ----

// The views, in the tabs' order. A name is the data-view of the view's tab
// and section (whose id is "view-" and the name) and the hash that selects
// it. A view binds its controls once at start (bind), is told each time it
// is selected (show; first is true the first time since sign-in) and each
// time another one is (hide), and forgets what it held at sign-out (reset);
// on a change of language it says its texts again by itself (onLanguage).
const Views = [
  { name: 'live', view: liveView },
  { name: 'processes', view: processesView },
  { name: 'power', view: powerView },
  { name: 'files', view: filesView },
  { name: 'lan', view: lanView },
];
// The views shown since sign-in.
const loaded = new Set();

function viewFromHash() {
  const v = location.hash.replace(/^#/, '');
  return Views.some((x) => x.name === v) ? v : 'live';
}

function showView(name) {
  for (const s of document.querySelectorAll('section.view')) s.hidden = s.dataset.view !== name;
  for (const b of document.querySelectorAll('nav.tabs button')) {
    const on = b.dataset.view === name;
    b.classList.toggle('on', on);
    b.setAttribute('aria-selected', on ? 'true' : 'false');
  }
  for (const v of Views) if (v.name !== name) v.view.hide();
  const first = !loaded.has(name);
  loaded.add(name);
  Views.find((v) => v.name === name).view.show(first);
}

// ---- language ----

// The browser's languages, best first.
function browserLanguages() {
  if (Array.isArray(navigator.languages) && navigator.languages.length) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

function rememberedLanguage() {
  try {
    return localStorage.getItem(LangKey) || '';
  } catch (e) {
    return '';
  }
}

// The page's own texts, its lang attribute and the picker, in the language.
function showTexts() {
  document.documentElement.lang = language();
  for (const e of document.querySelectorAll('[data-text]')) e.textContent = t(e.dataset.text);
  $('signout').textContent = t('signOut');
  const pick = $('lang');
  pick.value = language();
  pick.setAttribute('aria-label', t('language'));
  pick.title = t('language');
}

function bindLanguage() {
  const pick = $('lang');
  for (const l of Languages) {
    const o = el('option', '', l.name);
    o.value = l.code;
    o.lang = l.code;
    pick.appendChild(o);
  }
  onLanguage(showTexts);
  setLanguage(pickLanguage(rememberedLanguage(), browserLanguages()), browserLanguages());
  pick.addEventListener('change', () => {
    try {
      localStorage.setItem(LangKey, pick.value);
    } catch (e) {}
    setLanguage(pick.value, browserLanguages());
  });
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
  onSession({
    signOut: signOut,
    throttled: () => {
      if (!code) showThrottleInForm();
    },
  });
  bindLanguage();
  $('signin-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const v = $('code').value.trim();
    if (!/^[0-9]{6}$/.test(v)) {
      say($('signin-msg'), 'codeFormat');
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
  for (const v of Views) v.view.bind();

  showHost();
  const stored = sessionStorage.getItem(CodeKey) || '';
  if (/^[0-9]{6}$/.test(stored)) {
    $('signin').hidden = true;
    signIn(stored, true);
  } else showSignIn();
}

start();
