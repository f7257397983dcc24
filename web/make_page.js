// SPDX-License-Identifier: MIT
// Writes the site's index.html from the page's template with every text and the 36
// effect buttons filled in, read from the built module itself (the core's text table
// and effect table), so the page shows its whole face at first paint, before the
// WebAssembly has started, and the texts still have one source.
//   node --no-experimental-fetch make_page.js TEMPLATE MODULE_JS OUTPUT
'use strict';

const fs = require('fs');
const path = require('path');

const [template, moduleJs, output] = process.argv.slice(2);
const escape = (text) => String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;')
  .replace(/>/g, '&gt;').replace(/"/g, '&quot;');

require(path.resolve(moduleJs))().then((core) => {
  const start = JSON.parse(core.ccall('lw_init', 'string', [], []));
  const texts = { ...start.texts };
  const shrink = start.effects.find((e) => e.id === 'shrink');
  texts.shrink = shrink.caption;

  let page = fs.readFileSync(template, 'utf8');
  // Element contents and attributes named by data-text, data-title and data-href.
  const text = (key) => {
    if (texts[key] === undefined) throw new Error(`no text "${key}"`);
    return escape(texts[key]);
  };
  page = page.replace(/(<(\w+)\b[^>]*\bdata-text="(\w+)"[^>]*>)(<\/\2>)/g,
                      (all, open, tag, key, close) => open + text(key) + close);
  page = page.replace(/\bdata-title="(\w+)"/g, (all, key) => `${all} title="${text(key)}"`);
  page = page.replace(/\bdata-href="(\w+)"/g, (all, key) => `${all} href="${text(key)}"`);

  // The effect buttons in the window's order: its rows, left to right.
  const buttons = start.effects.slice(0, 36).map((effect, index) => ({ effect, index }));
  buttons.sort((a, b) => a.effect.top - b.effect.top || a.effect.left - b.effect.left);
  const html = buttons.map(({ effect, index }) =>
    `<button type="button" id="${escape(effect.id)}" data-index="${index}" ` +
    `data-button="${escape(effect.button)}">${escape(effect.caption)}</button>`).join('\n    ');
  page = page.replace('<!-- effect buttons -->', `\n    ${html}\n  `);
  page = page.replace('id="shrink"', `id="shrink" data-index="${start.effects.indexOf(shrink)}"`);

  const missing = page.match(/data-text="\w+"[^>]*><\//);
  if (missing) throw new Error(`an element left empty: ${missing[0]}`);
  fs.writeFileSync(output, page);
}).catch((e) => {
  console.error(`make_page.js: ${e.message || e}`);
  process.exit(1);
});
