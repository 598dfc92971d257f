// The LAN view: the PC's host name, adapter, addresses and gateway.

import { onLanguage, say, t } from './texts.js';
import { $, api, clear, el, reasonOf } from './client.js';

// The last answer shown, to show again in another language.
let shown = null;

async function refreshLan() {
  say($('lan-msg'), 'checking');
  const r = await api('/v1/net/lan');
  if (!r.ok) {
    say($('lan-msg'), 'failed', { reason: reasonOf(r) });
    return;
  }
  say($('lan-msg'), '');
  shown = r.json;
  showLan(r.json);
}

function showLan(n) {
  const list = $('lan-list');
  clear(list);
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

function bindLan() {
  $('lan-refresh').addEventListener('click', refreshLan);
}

onLanguage(() => {
  if (shown) showLan(shown);
});

export const lanView = {
  bind: bindLan,
  // Asked when first shown; the refresh button asks again.
  show(first) {
    if (first) refreshLan();
  },
  hide() {},
  reset() {},
};
