// The processes view: the heaviest processes, sortable, and ending the
// selected ones after a confirmation.

import { formatNumber, onLanguage, say, t } from './texts.js';
import { $, api, ask, clear, code, el, num1, reasonOf, Timing } from './client.js';

const procState = { rows: [], sort: { key: 'rss_mb', dir: -1 }, selected: new Set() };

async function refreshProcesses() {
  say($('proc-msg'), 'checking');
  const r = await api('/v1/processes');
  if (!r.ok) {
    say($('proc-msg'), 'failed', { reason: reasonOf(r) });
    return;
  }
  procState.rows = Array.isArray(r.json.processes) ? r.json.processes : [];
  const live = new Set(procState.rows.map((p) => p.pid));
  for (const pid of Array.from(procState.selected)) if (!live.has(pid)) procState.selected.delete(pid);
  say($('proc-msg'), 'procCount', { count: procState.rows.length });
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
    tr.appendChild(el('td', 'num', typeof p.rss_mb === 'number' ? formatNumber(p.rss_mb) : t('noValue')));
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

// Forgets the rows and the selection (on sign-out).
function resetProcesses() {
  procState.rows = [];
  procState.selected.clear();
}

function bindProcesses() {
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
}

// The rows' figures, written as the new language writes them.
onLanguage(() => {
  if (procState.rows.length) renderProcesses();
});

export const processesView = {
  bind: bindProcesses,
  // Listed when first shown; the refresh button lists again.
  show(first) {
    if (first) refreshProcesses();
  },
  hide() {},
  reset: resetProcesses,
};
