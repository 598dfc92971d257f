// The files view: the Desktop's files with download links, the upload with
// its progress, and the agent's own transfer record.

import { onLanguage, say, t } from './texts.js';
import { $, api, bytes, clear, code, el, noteThrottle, reasonOf, signOut, throttleWait, Timing } from './client.js';

function downloadHref(name) {
  return '/v1/files/download?name=' + encodeURIComponent(name) + '&token=' + encodeURIComponent(code);
}

// The last list shown, to show again in another language.
let listed = null;

async function refreshFiles() {
  const r = await api('/v1/files/list');
  if (!r.ok) {
    say($('files-msg'), 'failed', { reason: reasonOf(r) });
    return;
  }
  say($('files-msg'), '');
  listed = r.json;
  showFiles(r.json);
}

function showFiles(list) {
  const body = $('files-table').tBodies[0];
  clear(body);
  const files = Array.isArray(list.files) ? list.files : [];
  $('files-path').textContent = t('desktopPath', { path: String(list.path || '') });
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
  say($('upload-msg'), '');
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
      say($('upload-msg'), 'uploaded', { name: file.name, size: bytes(size) });
      refreshFiles();
      return;
    }
    if (xhr.status === 401) {
      signOut(t('codeRejected'));
      return;
    }
    const wait = throttleWait(xhr.status, xhr.responseText, xhr.getResponseHeader('Retry-After'));
    if (wait) noteThrottle(wait);
    say($('upload-msg'), 'uploadFailed', { reason: xhr.responseText.trim() || String(xhr.status) });
  };
  xhr.onerror = () => {
    $('upload-go').disabled = false;
    say($('upload-msg'), 'uploadFailed', { reason: t('unreachable') });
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

function bindFiles() {
  $('files-refresh').addEventListener('click', refreshFiles);
  $('upload-file').addEventListener('change', () => {
    $('upload-go').disabled = !$('upload-file').files.length;
  });
  $('upload-go').addEventListener('click', upload);
}

// The list's sizes and path line in the new language; the PC's transfer
// line follows with the next poll.
onLanguage(() => {
  if (listed) showFiles(listed);
});

// The PC's transfer is polled only while the view is shown.
export const filesView = {
  bind: bindFiles,
  // Listed when first shown; the refresh button and each upload list again.
  show(first) {
    startProgressPoll();
    if (first) refreshFiles();
  },
  hide: stopProgressPoll,
  reset: stopProgressPoll,
};
