// The dashboard's texts and their language: one table per language under
// lang/ (English, lang/en.js, is the reference: every other table has exactly
// its keys), the choice among them, and numbers and times written through
// Intl in that language. A new text goes into lang/en.js and into every
// other language's file; tests/web/texts.test.mjs holds them to that.
// Nothing here touches the page: app.js applies the choice.

import en from './lang/en.js';
import tr from './lang/tr.js';
import es from './lang/es.js';
import fr from './lang/fr.js';
import it from './lang/it.js';
import de from './lang/de.js';
import ptBR from './lang/pt-BR.js';

// The tray's languages, in its order, each under its own name.
export const Languages = [
  { code: 'en', name: 'English', texts: en },
  { code: 'tr', name: 'Türkçe', texts: tr },
  { code: 'es', name: 'Español', texts: es },
  { code: 'fr', name: 'Français', texts: fr },
  { code: 'it', name: 'Italiano', texts: it },
  { code: 'de', name: 'Deutsch', texts: de },
  { code: 'pt-BR', name: 'Português (Brasil)', texts: ptBR },
];

// Codes that stand for one of the languages.
export const LanguageAliases = { pt: 'pt-BR' };

// Where the picker's choice is remembered (localStorage; nothing else is).
export const LangKey = 'vantiro.lang';

// The language a browser's language tag asks for, or '' for none of ours.
// Browsers write tags in any letter case and with regions: a tag matches a
// code whole, else by its language alone, so de-AT reads German and pt-PT
// Portuguese (Brazil).
export function languageOfTag(tag) {
  const lower = String(tag || '').trim().toLowerCase();
  if (!lower) return '';
  for (const l of Languages) if (l.code.toLowerCase() === lower) return l.code;
  const primary = lower.split('-')[0];
  if (LanguageAliases[primary]) return LanguageAliases[primary];
  for (const l of Languages) if (l.code === primary) return l.code;
  return '';
}

// The remembered choice when it is one of the codes, else the first of the
// browser's languages that the page has, else English.
export function pickLanguage(stored, browserTags) {
  if (Languages.some((l) => l.code === stored)) return stored;
  for (const tag of browserTags || []) {
    const code = languageOfTag(tag);
    if (code) return code;
  }
  return 'en';
}

// The locale Intl writes in: the browser's own tag for the chosen language
// where it has one (en-GB keeps its 24-hour clock), else the code itself.
export function intlLocale(code, browserTags) {
  for (const tag of browserTags || []) {
    if (languageOfTag(tag) !== code) continue;
    try {
      return Intl.getCanonicalLocales(tag)[0];
    } catch (e) {}
  }
  return code;
}

let current = Languages[0];
let locale = 'en';
let formats = new Map();
const listeners = [];

export function language() {
  return current.code;
}

// Switches every later text and number to the language, then tells the
// views (onLanguage) so they say again what they show.
export function setLanguage(code, browserTags) {
  current = Languages.find((l) => l.code === code) || Languages[0];
  locale = intlLocale(current.code, browserTags);
  formats = new Map();
  for (const fn of listeners) fn();
}

export function onLanguage(fn) {
  listeners.push(fn);
}

export function t(key, vars) {
  const table = current.texts;
  const s = table[key] !== undefined ? table[key] : en[key] !== undefined ? en[key] : key;
  return vars ? s.replace(/\{(\w+)\}/g, (m, k) => (vars[k] !== undefined ? String(vars[k]) : m)) : s;
}

function format(name, make) {
  if (!formats.has(name)) formats.set(name, make());
  return formats.get(name);
}

// A number with at most `digits` decimals (exactly that many with `fixed`),
// grouped as the language writes it.
export function formatNumber(v, digits, fixed) {
  const d = digits || 0;
  const name = 'n' + d + (fixed ? 'f' : '');
  return format(name, () => new Intl.NumberFormat(locale, { maximumFractionDigits: d, minimumFractionDigits: fixed ? d : 0 })).format(v);
}

// A time of day from seconds since the epoch, in the page's time zone.
export function clock(tsSec, withSeconds) {
  const name = withSeconds ? 'hms' : 'hm';
  const opts = withSeconds ? { hour: '2-digit', minute: '2-digit', second: '2-digit' } : { hour: '2-digit', minute: '2-digit' };
  return format(name, () => new Intl.DateTimeFormat(locale, opts)).format(new Date(tsSec * 1000));
}

// Texts shown in the page that a change of language says again: say() sets
// a node's text and remembers its key, unless something else wrote the node
// since.
const said = new Set();

export function say(node, key, vars) {
  node.textContent = key ? t(key, vars) : '';
  node.vtSaid = { key: key, vars: vars, text: node.textContent };
  said.add(node);
}

onLanguage(() => {
  for (const node of said) {
    const s = node.vtSaid;
    if (!node.isConnected || node.textContent !== s.text) {
      said.delete(node);
      continue;
    }
    say(node, s.key, s.vars);
  }
});
