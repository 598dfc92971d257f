// The dashboard's texts: one table per language under lang/, each its own
// module with the same keys. A new text goes into lang/en.js (the reference)
// and into every other language's file.

import en from './lang/en.js';

let table = en;

export function t(key, vars) {
  const s = table[key] !== undefined ? table[key] : en[key] !== undefined ? en[key] : key;
  return vars ? s.replace(/\{(\w+)\}/g, (m, k) => (vars[k] !== undefined ? String(vars[k]) : m)) : s;
}
