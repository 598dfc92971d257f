// The LAN view: the PC's host name, adapter, addresses and gateway.

import { t } from './texts.js';
import { $, api, clear, el, reasonOf } from './client.js';

export async function refreshLan() {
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

export function bindLan() {
  $('lan-refresh').addEventListener('click', refreshLan);
}
