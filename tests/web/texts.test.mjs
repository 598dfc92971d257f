// The dashboard's text tables: the tray's seven languages under their own
// names, every key in every language with the same placeholders, no
// language borrowing another's text, the tray's own words where both speak
// of the same thing, and the choice of language from the browser's. And the
// page's table of views against its tabs, sections, texts and served files.
// Run by ctest (web.texts) with node's test runner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { Languages, LanguageAliases, clock, formatNumber, intlLocale, languageOfTag, pickLanguage, setLanguage, t } from '../../web/texts.js';

const Repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const read = (rel) => fs.readFileSync(path.join(Repo, rel), 'utf8');
const en = Languages[0].texts;
const others = Languages.slice(1);

const placeholders = (s) => (s.match(/\{\w+\}/g) || []).sort();

test('the languages are the tray\'s: the same codes, order, own names and aliases', () => {
  const header = read('src/core/ui_language.hpp');
  const list = header.slice(header.indexOf('UILanguages ='), header.indexOf('struct UILanguageAlias'));
  const rows = [...list.matchAll(/\{"([^"]+)", "([^"]+)"\}/g)].map((m) => ({ code: m[1], name: m[2] }));
  assert.equal(rows.length, 7);
  assert.deepEqual(Languages.map((l) => ({ code: l.code, name: l.name })), rows);
  const aliases = header.slice(header.indexOf('UILanguageAliases ='));
  const pairs = Object.fromEntries([...aliases.matchAll(/\{"([^"]+)", "([^"]+)"\}/g)].map((m) => [m[1], m[2]]));
  assert.deepEqual(LanguageAliases, pairs);
  // Every table is a file of its own, served by the agent.
  const served = read('cmake/VantiroUi.cmake');
  for (const l of Languages) assert.ok(served.includes('"/ui/lang/' + l.code + '.js=web/lang/' + l.code + '.js"'), l.code + ' not served');
});

test('every language has every key of the English table, filled, with the same placeholders', () => {
  const keys = Object.keys(en).sort();
  for (const l of others) {
    assert.deepEqual(Object.keys(l.texts).sort(), keys, l.code + ' has other keys than lang/en.js');
    for (const k of keys) {
      const s = l.texts[k];
      assert.equal(typeof s, 'string', l.code + ' ' + k);
      assert.equal(s === '', en[k] === '', l.code + ' ' + k + ' is empty where English is not, or the other way');
      assert.deepEqual(placeholders(s), placeholders(en[k]), l.code + ' ' + k + ': placeholders');
    }
  }
});

// Texts every language writes alike: abbreviations, symbols and patterns
// made of placeholders.
const Alike = new Set(['connIdle', 'seriesCpu', 'seriesGpu', 'tileGpu', 'colPid', 'colCpu', 'lanMac', 'noValue', 'degrees', 'endResult', 'unitB', 'unitKiB', 'unitMiB', 'unitGiB', 'unitTiB', 'percent', 'gib']);
// Where languages say the same in their own words ("Idioma" and "Gateway"
// are the tray's too; Italian and Portuguese take "download" and "file" as
// they are).
const Shared = {
  language: [['es', 'pt-BR']],
  codeLabel: [['es', 'pt-BR']],
  connConnecting: [['es', 'pt-BR']],
  cancel: [['es', 'pt-BR']],
  sleep: [['es', 'pt-BR']],
  memoryValue: [['es', 'pt-BR']],
  lanAdapter: [['es', 'pt-BR']],
  chartTemp: [['es', 'it', 'pt-BR']],
  seriesMemory: [['es', 'it']],
  tileMemory: [['es', 'it']],
  colMemory: [['es', 'it']],
  colName: [['en', 'de'], ['it', 'pt-BR']],
  colFile: [['en', 'it']],
  directionDownload: [['en', 'it', 'pt-BR']],
  lanAddress: [['fr', 'de']],
  lanGateway: [['en', 'it', 'de', 'pt-BR']],
};

test('no language borrows another language\'s text', () => {
  const allowed = (k, a, b) => (Shared[k] || []).some((g) => g.includes(a) && g.includes(b));
  for (const k of Object.keys(en)) {
    if (Alike.has(k)) continue;
    for (let i = 0; i < Languages.length; i++)
      for (let j = i + 1; j < Languages.length; j++) {
        const A = Languages[i];
        const B = Languages[j];
        if (allowed(k, A.code, B.code)) continue;
        assert.notEqual(A.texts[k], B.texts[k], k + ': ' + A.code + ' and ' + B.code + ' say "' + A.texts[k] + '"');
      }
  }
  // An exemption that no longer applies is dropped, not kept.
  for (const [k, groups] of Object.entries(Shared))
    for (const g of groups) for (const c of g) assert.equal(Languages.find((l) => l.code === c).texts[k], Languages.find((l) => l.code === g[0]).texts[k], k + ' ' + c);
});

// The tray's catalogs (tray/tray_text.cpp), field by field, per language.
function trayCatalogs() {
  const src = read('src/tray/tray_text.cpp');
  const blocks = {};
  for (const m of src.matchAll(/const trayText (\w+) = \{([\s\S]*?)\n\};/g)) {
    blocks[m[1]] = Object.fromEntries([...m[2].matchAll(/^\s*\.(\w+) = "((?:[^"\\]|\\.)*)",$/gm)].map((f) => [f[1], f[2]]));
  }
  const order = [.../Catalogs = \{([^}]*)\}/.exec(src)[1].matchAll(/&(\w+)/g)].map((m) => m[1]);
  assert.equal(order.length, Languages.length);
  for (const name of order) assert.ok(blocks[name] && Object.keys(blocks[name]).length > 40, 'the tray catalog ' + name + ' was not read');
  return Object.fromEntries(Languages.map((l, i) => [l.code, blocks[order[i]]]));
}

test('where the tray says it too, the dashboard uses the tray\'s words', () => {
  const tray = trayCatalogs();
  for (const l of Languages) {
    const T = tray[l.code];
    const d = l.texts;
    const low = (s) => s.toLocaleLowerCase(l.code);
    assert.equal(d.language, T.Language, l.code + ': the language picker');
    // The pair code, the menu it is in, the fingerprint and the sensor restart.
    assert.ok(low(T.SetPairCode).includes(low(d.codeLabel)), l.code + ': "' + d.codeLabel + '" is not the tray\'s pair code');
    const menu = T.PairCodeSettings.slice(0, T.PairCodeSettings.indexOf(' ('));
    assert.ok(d.signInCertHint.includes('(' + menu + ')'), l.code + ': the sign-in card names "' + menu + '"');
    const fingerprint = T.CertFingerprint.replace(/ ?\(SHA-256\) ?:$/, '');
    assert.ok(low(d.signInCertHint).includes(low(fingerprint)), l.code + ': the sign-in card says "' + fingerprint + '"');
    assert.ok(d.needsElevation.includes(T.RestartSensors), l.code + ': the elevation note names "' + T.RestartSensors + '"');
  }
});

test('the page picks the remembered language, else the browser\'s first that it has, else English', () => {
  const cases = [
    ['', ['de-DE', 'en-US'], 'de'],
    ['', ['en-GB', 'de'], 'en'],
    ['', ['ja', 'tr-TR', 'de'], 'tr'],
    ['', ['pt'], 'pt-BR'],
    ['', ['pt-PT'], 'pt-BR'],
    ['', ['PT-br'], 'pt-BR'],
    ['', ['fr-CA'], 'fr'],
    ['', ['zh-Hant-TW', 'it-CH'], 'it'],
    ['', ['es-419'], 'es'],
    ['', ['ja', 'ko'], 'en'],
    ['', [], 'en'],
    ['', undefined, 'en'],
    ['tr', ['de-DE'], 'tr'],
    ['pt-BR', ['de-DE'], 'pt-BR'],
    // Only the codes themselves are remembered.
    ['pt', ['de-DE'], 'de'],
    ['DE', ['fr'], 'fr'],
    ['xx', [], 'en'],
  ];
  for (const [stored, tags, want] of cases) assert.equal(pickLanguage(stored, tags), want, JSON.stringify([stored, tags]));
  assert.equal(languageOfTag(' '), '');
  assert.equal(languageOfTag('english'), '');
});

test('numbers and times are written as the language writes them', () => {
  assert.equal(intlLocale('en', ['en-GB', 'de']), 'en-GB');
  assert.equal(intlLocale('de', ['en-GB', 'de-CH']), 'de-CH');
  assert.equal(intlLocale('tr', ['de']), 'tr');
  try {
    setLanguage('de', ['de-DE']);
    assert.equal(formatNumber(1234.56, 1), '1.234,6');
    assert.equal(formatNumber(5, 1, true), '5,0');
    assert.equal(t('percent', { value: formatNumber(37.5, 1) }), '37,5 %');
    assert.equal(t('tabProcesses'), 'Prozesse');
    setLanguage('tr');
    assert.equal(t('percent', { value: formatNumber(37.5, 1) }), '%37,5');
    setLanguage('fr');
    assert.equal(formatNumber(1234.5, 1).replace(/\s/g, ' '), '1 234,5');
    setLanguage('en');
    assert.equal(formatNumber(1234.56, 1), '1,234.6');
    const ts = Date.UTC(2027, 0, 4, 21, 5, 9) / 1000;
    setLanguage('de');
    assert.match(clock(ts, true), /^\d\d:05:09$/);
    setLanguage('en', ['en-US']);
    assert.match(clock(ts, true), /^\d\d:05:09\s[AP]M$/);
    // A key no table has shows as itself.
    assert.equal(t('no such key'), 'no such key');
  } finally {
    setLanguage('en');
  }
});

// A view missing from one of the places it needs shows as a blank page or a
// dead tab only when someone selects it, which no browser test does for a
// view it does not know.
test('every view of app.js\'s table has its tab with a text, its section, and a served module with the view methods', () => {
  const app = read('web/app.js');
  const from = app.indexOf('const Views = [');
  const rows = [...app.slice(from, app.indexOf('];', from)).matchAll(/\{ name: '([\w-]+)', view: (\w+) \}/g)].map((m) => ({ name: m[1], view: m[2] }));
  assert.ok(rows.length >= 5, 'the table of views not found in web/app.js');
  const attr = (tag, name) => (new RegExp('\\s' + name + '="([^"]*)"').exec(tag) || [])[1];
  const page = read('web/index.html');
  const nav = page.slice(page.indexOf('<nav class="tabs"'), page.indexOf('</nav>'));
  const tabs = [...nav.matchAll(/<button\b[^>]*>/g)].map((m) => m[0]);
  assert.deepEqual(tabs.map((b) => attr(b, 'data-view')), rows.map((r) => r.name), 'the tabs, in order');
  for (const b of tabs) assert.equal(typeof en[attr(b, 'data-text')], 'string', b + ': its text is not in lang/en.js');
  const sections = [...page.matchAll(/<section\b[^>]*>/g)].map((m) => m[0]).filter((s) => /^(.* )?view( .*)?$/.test(attr(s, 'class') || ''));
  assert.deepEqual(sections.map((s) => attr(s, 'data-view')), rows.map((r) => r.name), 'the sections, in order');
  for (const s of sections) assert.equal(attr(s, 'id'), 'view-' + attr(s, 'data-view'), s);
  const served = read('cmake/VantiroUi.cmake');
  const modules = rows.map((r) => {
    const m = new RegExp("^import \\{[^}]*\\b" + r.view + "\\b[^}]*\\} from '\\./([\\w-]+\\.js)';$", 'm').exec(app);
    assert.ok(m, r.view + ' is not imported by web/app.js');
    assert.ok(served.includes('"/ui/' + m[1] + '=web/' + m[1] + '"'), m[1] + ' is not served (cmake/VantiroUi.cmake)');
    return { view: r.view, url: pathToFileURL(path.join(Repo, 'web', m[1])).href };
  });
  // Apart from this process, whose texts.js the modules' language listeners
  // would join.
  const probe =
    modules.map((m) => 'import { ' + m.view + ' } from ' + JSON.stringify(m.url) + ';').join('\n') +
    '\nconsole.log(JSON.stringify({ ' + modules.map((m) => m.view).join(', ') + " }, (k, v) => (typeof v === 'function' ? 'function' : v)));";
  const run = spawnSync(process.execPath, ['--input-type=module', '-e', probe], { encoding: 'utf8', timeout: 30000 });
  assert.equal(run.status, 0, run.stderr);
  const views = JSON.parse(run.stdout);
  for (const m of modules)
    for (const method of ['bind', 'show', 'hide', 'reset']) assert.equal(views[m.view] && views[m.view][method], 'function', m.view + '.' + method);
});
