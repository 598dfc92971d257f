// The power view: sleep and shut down after the confirmation-code exchange,
// and aborting a pending shutdown.

import { say, t } from './texts.js';
import { $, api, ask, el, reasonOf } from './client.js';

async function power(action) {
  const msg = $('power-msg');
  say(msg, 'checking');
  const r = await api('/v1/power/' + action + '/request', { method: 'POST' });
  if (!r.ok) {
    if (r.status === 429 && r.text.trim() === 'locked') say(msg, 'powerLocked');
    else say(msg, 'failed', { reason: reasonOf(r) });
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
  say(msg, '');
  const ok = await ask({
    title: t(action === 'shutdown' ? 'confirmShutdownTitle' : 'confirmSleepTitle'),
    body: [box],
    yes: t(action === 'shutdown' ? 'powerYesShutdown' : 'powerYesSleep'),
    expiresAt: expiresAt,
  });
  if (!ok) {
    say(msg, Date.now() > expiresAt ? 'expired' : 'powerCancelled');
    return;
  }
  const done = await api('/v1/power/' + action + '/confirm', { method: 'POST', json: { challenge_id: String(c.challenge_id), code: String(c.code) } });
  if (done.ok) say(msg, done.json.action === 'sleep' ? 'sleepStarted' : 'shutdownStarted');
  else if (done.status === 429 && done.text.trim() === 'locked') say(msg, 'powerLocked');
  else if (done.status === 403) say(msg, 'powerRefused', { reason: done.text.trim() });
  else say(msg, 'failed', { reason: reasonOf(done) });
}

async function abortShutdown() {
  const r = await api('/v1/power/shutdown/abort', { method: 'POST' });
  if (r.ok) say($('power-msg'), 'abortDone');
  else say($('power-msg'), 'failed', { reason: reasonOf(r) });
}

function bindPower() {
  $('power-sleep').addEventListener('click', () => power('sleep'));
  $('power-shutdown').addEventListener('click', () => power('shutdown'));
  $('power-abort').addEventListener('click', abortShutdown);
}

export const powerView = {
  bind: bindPower,
  show() {},
  hide() {},
  reset() {},
};
