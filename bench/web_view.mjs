// SPDX-License-Identifier: MIT
// web_view.mjs - the viewer in headless Chromium on the A0 drawing (13244 x 18724 at 400 dpi,
// CALS Type 1 and CT4): from the file chosen (given to the page's file input) to the first
// fitted view, the load alone in WebAssembly beside the native library's in the same run, and
// the module's memory after the open. Prints a Markdown section and puts it in bench/RESULTS.md
// between its marks, in place of the one before (bench/compare keeps it when it writes the rest).
//
//   make bench-web     (or: node bench/web_view.mjs PAGE_DIR TOOLS_DIR [RUNS])
// PAGE_DIR is the built page (build/web), TOOLS_DIR holds calstool, a0_drawing and native_load.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { join, resolve } from 'node:path';

import { Browser } from '../web/test/browser.mjs';
import { readType2Tiles, writeHugeType2 } from '../web/test/huge_sheet.mjs';

const [pageDir, toolsDir, runsText] = process.argv.slice(2).map((value, i) => (i < 2 ? resolve(value) : value));
const runs = Number(runsText || 5);
const work = join(pageDir, 'bench-files');
const serve = new URL('../web/serve.py', import.meta.url).pathname;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function startServer(extra) {
  return new Promise((done, fail) => {
    const child = spawn('/usr/bin/python3', [serve, pageDir, '--port', '0', '--quiet', ...extra], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.stdout.once('data', (line) => done({ child, url: line.toString().trim() }));
    child.once('error', fail);
  });
}

// Two opens of the file in a fresh page, each by giving it to the file input, as a person
// choosing it: the first with the module just started (its code not yet optimised by the browser,
// its memory not yet grown, the codec's threads not yet started), the second warm.
async function openTwice(browser, server, path) {
  const page = await browser.newPage({ width: 1600, height: 1000 });
  await page.send('Page.navigate', { url: `${server.url}index.html` });
  await page.evaluate('new Promise((resolve) => { const wait = () => document.getElementById("mode")?.textContent ? resolve() : setTimeout(wait, 10); wait(); })');
  // A person chooses the file a second or more after the page has come up.
  await page.evaluate('new Promise((resolve) => setTimeout(resolve, 1000))');
  await page.send('DOM.enable');
  const { root } = await page.send('DOM.getDocument');
  const { nodeId } = await page.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#picker' });
  const opens = [];
  for (let i = 0; i < 2; i++) {
    // A second apart, as a person opens the next file: the codec's helper threads start one
    // after another, each once the page's thread is free, after the first file.
    if (i > 0) await page.evaluate('new Promise((resolve) => setTimeout(resolve, 1000))');
    await page.evaluate('document.body.dataset.state = "idle"');
    await page.send('DOM.setFileInputFiles', { nodeId, files: [path] });
    const state = await page.waitForState(['ready', 'error'], 120000, 'idle');
    if (state !== 'ready') throw new Error(`${path}: ${await page.evaluate('document.getElementById("message").textContent')}`);
    const facts = await page.evaluate('({ ...document.body.dataset })');
    opens.push({ firstView: Number(facts.firstViewMs), load: Number(facts.loadMs), memory: Number(facts.memory), threads: Number(facts.pageThreads) });
  }
  await browser.send('Target.closeTarget', { targetId: page.targetId });
  return opens;
}

// The file named in the address of a new page (index.html?file=...): from the navigation to the
// first page shown, the modules' start included, and which module showed it.
async function openFromAddress(browser, server, path) {
  const page = await browser.newPage({ width: 1600, height: 1000 });
  const state = await page.open(`${server.url}index.html?file=bench-files/${path.split('/').pop()}`, 120000);
  if (state !== 'ready') throw new Error(`${path}: ${await page.evaluate('document.getElementById("message").textContent')}`);
  const facts = await page.evaluate('({ ...document.body.dataset })');
  await browser.send('Target.closeTarget', { targetId: page.targetId });
  return { shownAt: Number(facts.firstShownAt), threads: Number(facts.pageThreads) };
}

const loadAtStart = loadavg();
mkdirSync(work, { recursive: true });
const a0 = join(work, 'a0.pbm');
execFileSync(join(toolsDir, 'a0_drawing'), [a0]);
const files = { 'CALS Type 1': join(work, 'a0.cal'), CT4: join(work, 'a0.ct4') };
for (const path of [...Object.values(files), join(work, 'a0.ct2')]) execFileSync(join(toolsDir, 'calstool'), ['convert', a0, path, '--dpi', '400']);
// The huge sheet: 100000 x 100000 pixels of CALS Type 2, the A0 drawing's tiles in its middle,
// the rest white; drawn from its tiles (its bitmap would be 1.2 GB).
const HUGE = 'CALS Type 2, 100000 x 100000';
const a0Tiles = readType2Tiles(join(work, 'a0.ct2'));
const placed = new Map();
const [firstColumn, firstRow] = [98 - Math.floor(a0Tiles.columns / 2), 98 - Math.floor(a0Tiles.rows / 2)];
for (let row = 0; row < a0Tiles.rows; row++)
  for (let column = 0; column < a0Tiles.columns; column++) placed.set(`${firstColumn + column},${firstRow + row}`, row * a0Tiles.columns + column);
files[HUGE] = join(work, 'huge.ct2');
writeHugeType2(a0Tiles, files[HUGE], 100000, 100000, placed);
const bitmapBytes = Math.ceil(13244 / 32) * 4 * 18724;

const isolated = await startServer([]);
const plain = await startServer(['--no-isolation']);
const browser = await Browser.start();
const version = (await browser.send('Browser.getVersion')).product;
const rows = [];
try {
  for (const [format, path] of Object.entries(files)) {
    // The native library loads the huge sheet's bitmap whole, which is not what the viewer does.
    const native = format === HUGE ? null : JSON.parse(execFileSync(join(toolsDir, 'native_load'), [path, String(runs)], { encoding: 'utf8' }));
    for (const [mode, server] of [['threads (cross-origin isolated)', isolated], ['one thread', plain]]) {
      const cold = [];
      const warm = [];
      const addressed = [];
      for (let i = 0; i < runs; i++) {
        const [first, second] = await openTwice(browser, server, path);
        cold.push(first);
        warm.push(second);
        addressed.push(await openFromAddress(browser, server, path));
      }
      rows.push({
        format,
        mode,
        threads: cold[0].threads,
        fromAddress: median(addressed.map((s) => s.shownAt)),
        addressThreads: addressed[0].threads,
        bytes: statSync(path).size,
        firstView: median(cold.map((s) => s.firstView)),
        warmView: median(warm.map((s) => s.firstView)),
        coldLoad: median(cold.map((s) => s.load)),
        load: Math.min(...warm.map((s) => s.load)),
        memory: Math.max(...cold.map((s) => s.memory)),
        warmMemory: Math.max(...warm.map((s) => s.memory)),
        native: native && (cold[0].threads > 1 ? native.allThreadsMs : native.oneThreadMs),
        nativeThreads: native && (cold[0].threads > 1 ? native.threads : 1),
      });
    }
  }
} finally {
  isolated.child.kill();
  plain.child.kill();
  await browser.close();
}

const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
const lines = [
  `## The viewer in the browser (bench/web_view.mjs)`,
  '',
  `Written on ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC; ${cpus().length} cores, load average ` +
    `${loadAtStart.map((value) => value.toFixed(1)).join(' ')} at the start; ${version}, headless; ` +
    `${runs} new pages per row, each opening the file twice; medians, and the best warm load.`,
  '',
  '- Page: the A0 sheet of bench/a0_drawing (13244 x 18724 at 400 dpi, eight of calstool\'s A3 sample sheets), ' +
    'saved by calstool as CALS Type 1 and CT4; and a sheet of 100000 x 100000 pixels of CALS Type 2 (web/test/huge_sheet.mjs), ' +
    `white but for the A0 drawing's ${placed.size} tiles in its middle, of its ${196 * 196}: drawn from its tiles, decoded as ` +
    'the view shows them (its "load" is the open of its tile index, and the first view decodes the tiles).',
  '- First view: from the file given to the page\'s file input to the first fitted view drawn (the file read, ' +
    'the load, the page made upright, the window of 1340 x 959 pixels drawn, area-averaged). "Cold" is the first ' +
    'file of a new page, given a second after the page has come up: the browser has not yet optimised the ' +
    'module\'s code, its memory has not grown. "Warm" is the next file, a second later.',
  '- Load: fltInfo, the bitmap, fltLoad, in WebAssembly (warm; cold in brackets), beside the same calls of the ' +
    'native library (bench/native_load, best of as many runs) with as many codec threads.',
  `- Memory: the module's memory after the first open, and after the second; the bitmap is ${mib(bitmapBytes)}, ` +
    `the aim bitmap + 64 MiB = ${mib(bitmapBytes + 64 * 1048576)}.`,
  '',
  '- From the address: a new page with the file in its address (index.html?file=), from the navigation to the ' +
    'first view, both modules\' start included; the threads that decoded it in brackets (where the page may have ' +
    'threads, the single-threaded module, ready first, shows the first page, and the threaded one the next).',
  '',
  '| A0 drawing | decode on | file bytes | first view, cold / warm | from the address | load, wasm (cold) | load, native | wasm / native | wasm memory |',
  '|---|---|---|---|---|---|---|---|---|',
  ...rows.map(
    (row) =>
      `| ${row.format} | ${row.mode}: ${row.threads} | ${row.bytes} | ${row.firstView.toFixed(0)} / ${row.warmView.toFixed(0)} ms | ` +
      `${row.fromAddress.toFixed(0)} ms (${row.addressThreads}) | ` +
      `${row.load.toFixed(1)} ms (${row.coldLoad.toFixed(1)}) | ` +
      (row.native ? `${row.native.toFixed(1)} ms (${row.nativeThreads}) | ${(row.load / row.native).toFixed(2)}x | ` : '– | – | ') +
      `${mib(row.memory)}, ${mib(row.warmMemory)} |`,
  ),
  '',
];
const section = lines.join('\n');
console.log(section);
// The section between its marks, in place of the one before (bench/compare keeps it there).
const begin = '<!-- web_view: begin -->';
const end = '<!-- web_view: end -->';
const resultsPath = new URL('RESULTS.md', import.meta.url).pathname;
// Where the section stands already, it is replaced there, so the other sections keep their order.
const results = readFileSync(resultsPath, 'utf8');
const from = results.indexOf(begin);
const to = results.indexOf(end);
const marked = `${begin}\n${section}${end}`;
writeFileSync(
  resultsPath,
  from >= 0 && to > from
    ? results.slice(0, from) + marked + results.slice(to + end.length)
    : `${results.replace(/\n*$/, '\n\n')}${marked}\n`,
);
