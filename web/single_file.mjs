// single_file.mjs OUT_DIR - calsview.html: the viewer's page with its stylesheet, its scripts and
// the single-threaded module (its WebAssembly inside, calsview-inline.js) written into it, so
// that it works opened from disk or mailed on, where a page may fetch nothing beside it.
// SPDX-License-Identifier: MIT
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const out = process.argv[2];
const read = (name) => readFileSync(join(out, name), 'utf8');

// Text put inside a script or style element must not end it early.
function inline(text, tag, name) {
  if (text.toLowerCase().includes(`</${tag}`)) throw new Error(`${name} holds </${tag}: it cannot be written inline`);
  return text;
}

let html = read('index.html');
const replace = (pattern, text) => {
  if (!pattern.test(html)) throw new Error(`index.html has no ${pattern}`);
  html = html.replace(pattern, () => text);
};
replace(/<link rel="stylesheet" href="viewer.css">/, `<style>\n${inline(read('viewer.css'), 'style', 'viewer.css')}</style>`);
replace(
  /<script type="module" src="cals-viewer.js"><\/script>/,
  `<script>\n${inline(read('calsview-inline.js'), 'script', 'calsview-inline.js')}</script>\n` +
    `<script type="module">\n${inline(read('cals-viewer.js'), 'script', 'cals-viewer.js')}</script>`,
);
replace(/<script type="module" src="viewer.js"><\/script>/, `<script type="module">\n${inline(read('viewer.js'), 'script', 'viewer.js')}</script>`);
writeFileSync(join(out, 'calsview.html'), html);
