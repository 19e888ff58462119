// SPDX-License-Identifier: MIT
// viewer.test.mjs - the viewer in headless Chromium against calstool's own output.
//
// Environment: CALSVIEW_DIR, the built page (build/web); CALSTOOL, calstool; A0_DRAWING, the
// bench's A0 sheet generator. Files are made with calstool into a folder beside the page and
// opened with ?file=; what the canvas shows is compared with calstool's upright PBM.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import { Browser } from './browser.mjs';
import { readType2Tiles, writeHugeType2 } from './huge_sheet.mjs';

const pageDir = process.env.CALSVIEW_DIR;
const calstool = process.env.CALSTOOL;
const a0Drawing = process.env.A0_DRAWING;
const here = new URL('.', import.meta.url).pathname;
const filesDir = join(pageDir, 'test-files');
const DESK_RED = 0x4a; // the red of what lies beside the page

let browser;
let isolated; // the server with the cross-origin isolation headers
let plain; // and one without them
const downloads = mkdtempSync(join(tmpdir(), 'calsview-downloads-'));

function run(...args) {
  return execFileSync(calstool, args, { encoding: 'utf8' });
}

function startServer(extra = [], folder = pageDir) {
  return new Promise((resolve, reject) => {
    const child = spawn('/usr/bin/python3', [join(here, '..', 'serve.py'), folder, '--port', '0', '--quiet', ...extra], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    child.stdout.once('data', (line) => resolve({ child, url: line.toString().trim() }));
    child.once('error', reject);
  });
}

// A raw PBM: width, height and rows of packed pixels, 1 = black.
function readPbm(path) {
  const bytes = readFileSync(path);
  let at = 0;
  const fields = [];
  while (fields.length < 3) {
    while (bytes[at] === 0x23 || /\s/.test(String.fromCharCode(bytes[at]))) {
      if (bytes[at] === 0x23) while (bytes[at] !== 0x0a) at++;
      at++;
    }
    let field = '';
    while (!/\s/.test(String.fromCharCode(bytes[at]))) field += String.fromCharCode(bytes[at++]);
    fields.push(field);
  }
  assert.equal(fields[0], 'P4');
  const width = Number(fields[1]);
  const height = Number(fields[2]);
  const stride = (width + 7) >> 3;
  const bits = bytes.subarray(at + 1, at + 1 + stride * height);
  return { width, height, stride, bits, black: (x, y) => (bits[y * stride + (x >> 3)] >> (7 - (x & 7))) & 1 };
}

function writePbm(path, width, height, black) {
  const stride = (width + 7) >> 3;
  const bits = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) if (black(x, y)) bits[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
  writeFileSync(path, Buffer.concat([Buffer.from(`P4\n${width} ${height}\n`), bits]));
}

// calstool's upright page of a file, as a PBM beside it.
const uprightCache = new Map();
function uprightOf(name) {
  if (!uprightCache.has(name)) {
    const pbm = join(filesDir, `${name}.upright.pbm`);
    run('convert', join(filesDir, name), pbm);
    uprightCache.set(name, readPbm(pbm));
  }
  return uprightCache.get(name);
}

// A copy of a CALS file (Type 1 or 2) whose rorient record says another view perspective: the
// stored rows stay, the upright page changes.
const RORIENT = { 1: '000,270', 2: '180,090', 3: '180,270', 4: '000,090', 5: '090,090', 6: '270,270', 7: '270,090', 8: '090,270' };
function withPerspective(source, perspective, name) {
  const bytes = Buffer.from(readFileSync(join(filesDir, source)));
  const header = bytes.subarray(0, 2048).toString('latin1');
  const at = header.indexOf('rorient: ');
  assert.ok(at >= 0, `${source} has a rorient record`);
  bytes.write(RORIENT[perspective], at + 'rorient: '.length, 'latin1');
  writeFileSync(join(filesDir, name), bytes);
  return name;
}

// What the canvas shows: its grey (the red channel) and which part of the page it shows.
async function readCanvas(page, selector = '#canvas') {
  return page.evaluate(`(() => {
    const canvas = document.querySelector(${JSON.stringify(selector)});
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const grey = new Uint8Array(canvas.width * canvas.height);
    for (let i = 0; i < grey.length; i++) grey[i] = data[i * 4];
    let text = '';
    for (let i = 0; i < grey.length; i += 0x8000) text += String.fromCharCode.apply(null, grey.subarray(i, i + 0x8000));
    return { width: canvas.width, height: canvas.height, left: Number(canvas.dataset.left),
             top: Number(canvas.dataset.top), scale: Number(canvas.dataset.scale), grey: btoa(text) };
  })()`);
}

function decodeGrey(shot) {
  return new Uint8Array(Buffer.from(shot.grey, 'base64'));
}

// At 1:1: every canvas pixel on the page is the page's pixel, black or white; the rest is desk.
// Returns the page pixels compared.
function assertSameAtOneToOne(shot, expected, label) {
  assert.equal(shot.scale, 1, `${label}: shown at 1:1`);
  assert.ok(Number.isInteger(shot.left) && Number.isInteger(shot.top), `${label}: on whole pixels`);
  const grey = decodeGrey(shot);
  let compared = 0;
  for (let j = 0; j < shot.height; j++) {
    const y = shot.top + j;
    for (let i = 0; i < shot.width; i++) {
      const x = shot.left + i;
      const value = grey[j * shot.width + i];
      if (x < 0 || y < 0 || x >= expected.width || y >= expected.height) {
        if (value !== DESK_RED) assert.fail(`${label}: (${i}, ${j}) beside the page is ${value}, not the desk`);
        continue;
      }
      const want = expected.black(x, y) ? 0 : 255;
      if (value !== want) assert.fail(`${label}: page pixel (${x}, ${y}) is ${value}, calstool's is ${want}`);
      compared++;
    }
  }
  return compared;
}

async function afterInput(page) {
  await page.evaluate('new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))');
}

// The pages a test opened, closed after it (each runs a module with its workers).
const openPages = [];
afterEach(async () => {
  for (const page of openPages.splice(0)) await browser.send('Target.closeTarget', { targetId: page.targetId });
});

async function openAt(server, query, width, height) {
  const page = await browser.newPage({ width, height });
  openPages.push(page);
  const state = await page.open(`${server.url}index.html?${query}`);
  return { page, state };
}

before(async () => {
  rmSync(filesDir, { recursive: true, force: true });
  mkdirSync(filesDir, { recursive: true });
  run('demo', filesDir);
  // A small page whose width ends inside a byte, in every format, and with every perspective.
  writePbm(join(filesDir, 'odd.pbm'), 853, 587, (x, y) => (x * 7 + y * 3) % 11 < 3 || x === 0 || y === 586 || (x > 400 && y < 40));
  for (const extension of ['cal', 'ct2', 'ct4']) run('convert', join(filesDir, 'odd.pbm'), join(filesDir, `odd.${extension}`), '--dpi', '300');
  // The A0 drawing at 400 dpi.
  execFileSync(a0Drawing, [join(filesDir, 'a0.pbm')]);
  for (const extension of ['cal', 'ct2', 'ct4']) run('convert', join(filesDir, 'a0.pbm'), join(filesDir, `a0.${extension}`), '--dpi', '400');
  // Damaged: cut short inside the G4 data, and a text header of an rtype that no format has (calstool
  // says of files that start like no CALS header which of all its formats they are not, which the
  // viewer, reading the filter's formats only, does not).
  writeFileSync(join(filesDir, 'cut.cal'), readFileSync(join(filesDir, 'drawing.cal')).subarray(0, 6000));
  writeFileSync(join(filesDir, 'rtype3.cal'), Buffer.from(readFileSync(join(filesDir, 'drawing.cal'), 'latin1').replace('rtype: 1', 'rtype: 3'), 'latin1'));

  isolated = await startServer();
  plain = await startServer(['--no-isolation']);
  browser = await Browser.start();
  await browser.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: downloads, eventsEnabled: true });
});

after(async () => {
  isolated?.child.kill();
  plain?.child.kill();
  await browser?.close();
  rmSync(downloads, { recursive: true, force: true });
});

describe('pixels at 1:1 are calstool\'s upright pixels', () => {
  const cases = [];
  for (const extension of ['cal', 'ct2', 'ct4']) cases.push([`odd.${extension}`, () => `odd.${extension}`]);
  for (const perspective of [2, 3, 4, 5, 6, 7, 8]) {
    cases.push([`odd.cal in perspective ${perspective}`, () => withPerspective('odd.cal', perspective, `odd-p${perspective}.cal`)]);
  }
  for (const perspective of [3, 6]) {
    cases.push([`odd.ct2 in perspective ${perspective}`, () => withPerspective('odd.ct2', perspective, `odd-p${perspective}.ct2`)]);
  }
  // Drawn from the tiles, decoded as the view needs them, as a sheet too large to load whole is.
  for (const extension of ['ct2', 'ct4']) cases.push([`odd.${extension} from its tiles`, () => `odd.${extension}`, '&tiles=always']);
  for (const perspective of [2, 3, 4, 5, 6, 7, 8]) {
    cases.push([`odd.ct2 in perspective ${perspective} from its tiles`, () => withPerspective('odd.ct2', perspective, `odd-p${perspective}.ct2`), '&tiles=always']);
  }
  for (const [label, make, extra = ''] of cases) {
    test(label, async () => {
      const name = make();
      const { page, state } = await openAt(isolated, `file=test-files/${name}&zoom=1${extra}`, 1200, 900);
      assert.equal(state, 'ready', await page.evaluate('document.getElementById("message").textContent'));
      assert.equal(await page.evaluate('document.title'), name);
      assert.equal(await page.evaluate('document.getElementById("view").drawing.tiled'), extra !== '', 'drawn from the tiles');
      const expected = uprightOf(name);
      // The whole page fits in the window: every pixel of it is compared.
      const compared = assertSameAtOneToOne(await readCanvas(page), expected, name);
      assert.equal(compared, expected.width * expected.height);
    });
  }
});

describe('regions of the A3 drawing at 1:1, panned by keys and by dragging', () => {
  const cases = ['drawing.cal', 'drawing.ct2', 'drawing.ct4'].map((name) => [name, name, '']);
  for (const name of ['drawing.ct2', 'drawing.ct4']) cases.push([`${name} from its tiles`, name, '&tiles=always']);
  for (const [label, name, extra] of cases) {
    test(label, async () => {
      const { page, state } = await openAt(isolated, `file=test-files/${name}&zoom=1${extra}`, 900, 700);
      assert.equal(state, 'ready');
      const expected = uprightOf(name);
      const first = await readCanvas(page);
      // The view at 1:1 starts where the fitted view had its centre: the page's centre.
      assert.ok(Math.abs(first.left + first.width / 2 - expected.width / 2) <= 1, `centred across: ${first.left}`);
      assert.ok(Math.abs(first.top + first.height / 2 - expected.height / 2) <= 1, `centred down: ${first.top}`);
      assertSameAtOneToOne(first, expected, `${name} at the start`);
      for (let i = 0; i < 12; i++) await page.key('ArrowDown');
      for (let i = 0; i < 9; i++) await page.key('ArrowRight');
      await afterInput(page);
      const keyed = await readCanvas(page);
      assert.ok(keyed.left > 0 && keyed.top > 0, 'the arrows moved the view');
      assertSameAtOneToOne(keyed, expected, `${name} after the arrow keys`);
      await page.drag([700, 600], [400, 250]);
      await afterInput(page);
      const dragged = await readCanvas(page);
      assert.equal(dragged.left, keyed.left + 300, 'dragged left by 300 pixels');
      assert.equal(dragged.top, keyed.top + 350, 'dragged up by 350 pixels');
      assertSameAtOneToOne(dragged, expected, `${name} after dragging`);
    });
  }
});

// The part of the page a screen pixel covers, [floor(origin + i / scale), floor(origin + (i + 1) /
// scale)), and the share of black in it, from calstool's upright page.
function areaAveraged(expected, shot) {
  const bitCount = new Uint8Array(256).map((_, value) => value.toString(2).replace(/0/g, '').length);
  const span = (origin, i, size) => {
    let from = Math.floor(origin + i / shot.scale);
    let to = Math.floor(origin + (i + 1) / shot.scale);
    if (to <= from) to = from + 1;
    return [Math.max(0, from), Math.min(size, to), to > 0 && from < size];
  };
  const grey = new Int16Array(shot.width * shot.height).fill(-1);
  const columns = Array.from({ length: shot.width }, (_, i) => span(shot.left, i, expected.width));
  for (let j = 0; j < shot.height; j++) {
    const [rowFrom, rowTo, rowOn] = span(shot.top, j, expected.height);
    if (!rowOn) continue;
    for (let i = 0; i < shot.width; i++) {
      const [from, to, on] = columns[i];
      if (!on) continue;
      let black = 0;
      for (let y = rowFrom; y < rowTo; y++) {
        const row = y * expected.stride;
        let x = from;
        for (; x < to && x & 7; x++) black += expected.black(x, y);
        for (; x + 8 <= to; x += 8) black += bitCount[expected.bits[row + (x >> 3)]];
        for (; x < to; x++) black += expected.black(x, y);
      }
      const area = (rowTo - rowFrom) * (to - from);
      grey[j * shot.width + i] = 255 - Math.floor((255 * black + area / 2) / area);
    }
  }
  return grey;
}

describe('the A0 drawing fitted to the window keeps its lines', () => {
  const cases = [['a0.cal', 'a0.cal', ''], ['a0.ct4', 'a0.ct4', ''], ['a0.ct4 from its tiles', 'a0.ct4', '&tiles=always'],
    ['a0.ct2 in perspective 7 from its tiles', 'a0-p7.ct2', '&tiles=always']];
  for (const [label, name, extra] of cases) {
    test(label, async () => {
      if (name === 'a0-p7.ct2' && !existsSync(join(filesDir, name))) withPerspective('a0.ct2', 7, name);
      const { page, state } = await openAt(isolated, `file=test-files/${name}${extra}`, 1200, 900);
      assert.equal(state, 'ready');
      const shot = await readCanvas(page);
      const expected = uprightOf(name);
      assert.ok(shot.scale < 0.06, `fitted: ${shot.scale}`);
      const fits = Math.min(Math.abs(expected.height * shot.scale - shot.height), Math.abs(expected.width * shot.scale - shot.width));
      assert.ok(fits < 1, 'the page is as tall or as wide as the window');
      const want = areaAveraged(expected, shot);
      const grey = decodeGrey(shot);
      let pagePixels = 0;
      let worst = 0;
      let total = 0;
      let dark = 0;
      for (let k = 0; k < grey.length; k++) {
        if (want[k] < 0) continue;
        pagePixels++;
        const difference = Math.abs(grey[k] - want[k]);
        worst = Math.max(worst, difference);
        total += difference;
        if (grey[k] < 160) dark++;
      }
      assert.ok(pagePixels > 0.5 * grey.length / 2);
      assert.ok(worst <= 2, `a grey level differs from the area average by ${worst}`);
      assert.ok(total / pagePixels < 0.5);
      // Lines a pixel or two wide on the page, twenty times finer than the screen, still show.
      assert.ok(dark > 1000, `only ${dark} dark screen pixels`);
    });
  }
});

describe('zoom', () => {
  test('the wheel zooms about the pointer; + and - step; 1 and f switch', async () => {
    const { page } = await openAt(isolated, 'file=test-files/drawing.ct4', 1000, 800);
    const fitted = await readCanvas(page);
    const box = await page.evaluate('(() => { const r = document.getElementById("view").getBoundingClientRect(); return [r.left, r.top]; })()');
    const [x, y] = [box[0] + 300, box[1] + 200];
    const pageX = fitted.left + (x - box[0]) / fitted.scale;
    await page.wheel([x, y], -300);
    await afterInput(page);
    const wheeled = await readCanvas(page);
    assert.ok(wheeled.scale > fitted.scale * 1.5, 'zoomed in');
    assert.ok(Math.abs(wheeled.left + (x - box[0]) / wheeled.scale - pageX) < 1, 'the point under the pointer stayed');
    await page.key('-');
    await afterInput(page);
    assert.ok(Math.abs((await readCanvas(page)).scale - wheeled.scale / 1.25) < 1e-9);
    await page.key('1');
    await afterInput(page);
    assert.equal((await readCanvas(page)).scale, 1);
    await page.key('f');
    await afterInput(page);
    assert.equal((await readCanvas(page)).scale, fitted.scale);
  });

  test('two fingers moving apart zoom in', async () => {
    const { page } = await openAt(isolated, 'file=test-files/drawing.ct4', 1000, 800);
    const fitted = await readCanvas(page);
    await page.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 2 });
    const touch = (type, touchPoints) => page.send('Input.dispatchTouchEvent', { type, touchPoints });
    await touch('touchStart', [{ x: 600, y: 400, id: 1 }, { x: 650, y: 400, id: 2 }]);
    for (let i = 1; i <= 5; i++) await touch('touchMove', [{ x: 600 - 20 * i, y: 400, id: 1 }, { x: 650 + 20 * i, y: 400, id: 2 }]);
    await touch('touchEnd', []);
    await afterInput(page);
    assert.ok((await readCanvas(page)).scale > fitted.scale * 2, 'zoomed in');
  });
});

describe('opening', () => {
  test('files dropped on the page, beside the view too, make a list and the first opens', async () => {
    const page = await browser.newPage({ width: 1000, height: 800 });
    openPages.push(page);
    await page.send('Page.navigate', { url: `${isolated.url}index.html` });
    await page.evaluate('new Promise((resolve) => { const wait = () => document.getElementById("mode")?.textContent ? resolve() : setTimeout(wait, 10); wait(); })');
    const data = { items: [], files: [join(filesDir, 'odd-p6.cal'), join(filesDir, 'odd.ct2')], dragOperationsMask: 1 };
    if (!existsSync(data.files[0])) withPerspective('odd.cal', 6, 'odd-p6.cal');
    for (const type of ['dragEnter', 'dragOver', 'drop']) await page.send('Input.dispatchDragEvent', { type, x: 120, y: 500, data });
    assert.equal(await page.waitForState(['ready', 'error'], 60000, 'idle'), 'ready');
    assert.equal(await page.evaluate('document.title'), 'odd-p6.cal');
    assert.deepEqual(await page.evaluate('[...document.querySelectorAll("#files li")].map((item) => item.textContent)'), ['odd-p6.cal', 'odd.ct2']);
    await page.send('Emulation.setDeviceMetricsOverride', { width: 1400, height: 1000, deviceScaleFactor: 1, mobile: false });
    await page.key('1');
    await afterInput(page);
    assertSameAtOneToOne(await readCanvas(page), uprightOf('odd-p6.cal'), 'odd-p6.cal dropped');
  });
});

describe('damaged and unknown files', () => {
  for (const name of ['cut.cal', 'rtype3.cal']) {
    test(`${name} gives the filter's reason, as calstool does, and the next file opens`, async () => {
      const { page, state } = await openAt(isolated, `file=test-files/${name}&file=test-files/odd.ct2`, 1000, 800);
      assert.equal(state, 'error');
      const message = await page.evaluate('document.getElementById("message").textContent');
      let calstoolLine = '';
      try {
        run('convert', join(filesDir, name), join(downloads, 'unused.pbm'));
      } catch (error) {
        calstoolLine = error.stderr.trim().split('\n').pop();
      }
      assert.match(calstoolLine, /code -\d+\)$/);
      // calstool names the file by its path; the page by its name.
      assert.equal(message, calstoolLine.replace(/^calstool: /, '').replace(join(filesDir, name), name));
      assert.equal(await page.evaluate('document.querySelectorAll("#files li").length'), 2);
      await page.key('PageDown');
      assert.equal(await page.waitForState(['ready', 'error']), 'ready');
      assert.equal(await page.evaluate('document.title'), 'odd.ct2');
      assert.equal(await page.evaluate('document.getElementById("message").hidden'), true);
    });
  }
});

describe('without cross-origin isolation the single-threaded module decodes the same', () => {
  test('odd.ct4 and drawing.ct2', async () => {
    for (const name of ['odd.ct4', 'drawing.ct2']) {
      const { page, state } = await openAt(plain, `file=test-files/${name}&zoom=1`, 900, 700);
      assert.equal(state, 'ready');
      assert.equal(await page.evaluate('document.body.dataset.threads'), '1');
      assertSameAtOneToOne(await readCanvas(page), uprightOf(name), name);
    }
  });
});

describe('with cross-origin isolation', () => {
  test('the first page comes from the single-threaded module, the next from the threaded one', async () => {
    if (!existsSync(join(filesDir, 'odd-p3.ct2'))) withPerspective('odd.ct2', 3, 'odd-p3.ct2');
    const { page, state } = await openAt(isolated, 'file=test-files/odd.ct4&file=test-files/drawing.ct2&file=test-files/odd-p3.ct2&zoom=1', 1200, 900);
    assert.equal(state, 'ready');
    assert.equal(await page.evaluate('document.body.dataset.pageThreads'), '1');
    await page.evaluate('new Promise((resolve) => { const wait = () => document.getElementById("view").threadedModule ? resolve() : setTimeout(wait, 10); wait(); })');
    await page.evaluate('document.body.dataset.state = "idle"');
    await page.key('PageDown');
    assert.equal(await page.waitForState(['ready', 'error'], 60000, 'idle'), 'ready');
    assert.ok(Number(await page.evaluate('document.body.dataset.pageThreads')) > 1, 'decoded on the workers');
    assert.equal(await page.evaluate('document.body.dataset.threads'), await page.evaluate('document.body.dataset.pageThreads'));
    await page.key('1');
    await afterInput(page);
    assertSameAtOneToOne(await readCanvas(page), uprightOf('drawing.ct2'), 'drawing.ct2 on the workers');
    await page.evaluate('document.body.dataset.state = "idle"');
    await page.key('PageDown');
    assert.equal(await page.waitForState(['ready', 'error'], 60000, 'idle'), 'ready');
    await page.key('1');
    await afterInput(page);
    const expected = uprightOf('odd-p3.ct2');
    assert.equal(assertSameAtOneToOne(await readCanvas(page), expected, 'odd-p3.ct2 on the workers'), expected.width * expected.height);
  });
});

async function downloadFrom(page, button) {
  // Both events are awaited from before the click: a small file may be done before the
  // download's start has been handled here.
  const started = browser.waitForEvent('Browser.downloadWillBegin');
  const completed = browser.waitForEvent('Browser.downloadProgress', (params) => params.state === 'completed');
  await page.evaluate(`document.getElementById('${button}').click()`);
  const { guid, suggestedFilename } = await started;
  const done = await completed;
  assert.equal(done.guid, guid);
  // Saved under its download's id; the name is the one the page suggested.
  for (let tries = 0; !existsSync(join(downloads, guid)) && tries < 100; tries++) await new Promise((resolve) => setTimeout(resolve, 20));
  return { path: join(downloads, guid), name: suggestedFilename };
}

// The chunks of a PNG file, by type.
function pngChunks(bytes) {
  const chunks = {};
  for (let at = 8; at < bytes.length; ) {
    const size = bytes.readUInt32BE(at);
    const type = bytes.subarray(at + 4, at + 8).toString('latin1');
    (chunks[type] ??= []).push(bytes.subarray(at + 8, at + 8 + size));
    at += 12 + size;
  }
  return chunks;
}

describe('downloads', () => {
  for (const name of ['odd-p6.cal', 'drawing.ct2']) {
    test(`PNG of ${name}: calstool's pixels and header chunks`, async () => {
      if (!existsSync(join(filesDir, name))) withPerspective('odd.cal', 6, 'odd-p6.cal');
      const { page, state } = await openAt(isolated, `file=test-files/${name}`, 900, 700);
      assert.equal(state, 'ready');
      const { path: saved, name: savedName } = await downloadFrom(page, 'save-png');
      assert.equal(savedName, name.replace(/\.[^.]*$/, '.png'));
      execFileSync('pngcheck', ['-q', saved]);
      const theirs = join(downloads, `calstool-${name}.png`);
      run('convert', join(filesDir, name), theirs);
      const ours = pngChunks(readFileSync(saved));
      const calstools = pngChunks(readFileSync(theirs));
      assert.deepEqual(ours.IHDR, calstools.IHDR);
      assert.deepEqual(ours.pHYs, calstools.pHYs);
      // Read back through calstool (libpng): the same page.
      run('convert', saved, join(downloads, 'back.pbm'));
      const back = readPbm(join(downloads, 'back.pbm'));
      const expected = uprightOf(name);
      assert.deepEqual([back.width, back.height], [expected.width, expected.height]);
      assert.ok(Buffer.compare(Buffer.from(back.bits), Buffer.from(expected.bits)) === 0, 'the same pixels');
      assert.ok(readFileSync(saved).length < readFileSync(join(filesDir, name)).length * 20, 'compressed');
    });
  }
});

describe('PDF downloads', () => {
  for (const name of ['drawing.cal', 'odd-p6.cal', 'drawing.ct2', 'odd-p3.ct2', 'odd.ct4']) {
    test(`PDF of ${name}: the file calstool writes, rendering to its upright pixels`, async () => {
      if (!existsSync(join(filesDir, name))) withPerspective(name.replace(/-p\d/, ''), Number(name.match(/-p(\d)/)[1]), name);
      const { page, state } = await openAt(isolated, `file=test-files/${name}`, 900, 700);
      assert.equal(state, 'ready');
      const { path: saved, name: savedName } = await downloadFrom(page, 'save-pdf');
      assert.equal(savedName, name.replace(/\.[^.]*$/, '.pdf'));
      const theirs = join(downloads, `calstool-${name}.pdf`);
      run('convert', join(filesDir, name), theirs);
      assert.ok(readFileSync(saved).equals(readFileSync(theirs)), "byte for byte calstool's PDF");
      execFileSync('qpdf', ['--check', saved], { stdio: 'ignore' });
      // How calstool's PDF of each format renders is its own tests' concern; the untiled pages
      // show here that the download is the upright page.
      if (!name.endsWith('.cal')) return;
      const dpi = (await page.evaluate('document.getElementById("facts").textContent')).match(/(\d+) dpi/)[1];
      const rendered = join(downloads, `${name}.pbm`);
      execFileSync('mutool', ['draw', '-q', '-r', dpi, '-c', 'mono', '-o', rendered, saved], { stdio: 'ignore' });
      const back = readPbm(rendered);
      const expected = uprightOf(name);
      assert.deepEqual([back.width, back.height], [expected.width, expected.height]);
      assert.ok(Buffer.compare(Buffer.from(back.bits), Buffer.from(expected.bits)) === 0, 'the same pixels');
      if (name === 'drawing.cal') {
        // The file's G4 data go in as they are.
        const g4 = readFileSync(join(filesDir, name)).subarray(2048);
        assert.ok(readFileSync(saved).includes(g4), "the file's G4 data, byte for byte");
      }
    });
  }
});

// Files given to the page's file input, as a person choosing them.
async function chooseFiles(page, paths) {
  await page.send('DOM.enable');
  const { root } = await page.send('DOM.getDocument');
  const { nodeId } = await page.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#picker' });
  await page.evaluate('document.body.dataset.state = "idle"');
  await page.send('DOM.setFileInputFiles', { nodeId, files: paths });
  return page.waitForState(['ready', 'error'], 60000, 'idle');
}

async function waitForModule(page) {
  await page.evaluate('new Promise((resolve) => { const wait = () => document.getElementById("mode")?.textContent || document.body?.dataset.state === "error" ? resolve() : setTimeout(wait, 10); wait(); })');
}

describe('the viewer in one file, opened from disk', () => {
  test('calsview.html alone in a folder loads each format exact at 1:1', async () => {
    const alone = mkdtempSync(join(tmpdir(), 'calsview-alone-'));
    try {
      writeFileSync(join(alone, 'calsview.html'), readFileSync(join(pageDir, 'calsview.html')));
      const page = await browser.newPage({ width: 1200, height: 900 });
      openPages.push(page);
      await page.send('Page.navigate', { url: `${pathToFileURL(join(alone, 'calsview.html')).href}?zoom=1` });
      await waitForModule(page);
      assert.equal(await page.evaluate('document.body.dataset.threads'), '1');
      const names = ['odd.cal', 'odd.ct2', 'odd.ct4'];
      assert.equal(await chooseFiles(page, names.map((name) => join(filesDir, name))), 'ready');
      for (const [index, name] of names.entries()) {
        if (index > 0) {
          await page.evaluate('document.body.dataset.state = "idle"');
          await page.key('PageDown');
          assert.equal(await page.waitForState(['ready', 'error'], 60000, 'idle'), 'ready');
          await page.key('1');
          await afterInput(page);
        }
        assert.equal(await page.evaluate('document.title'), name);
        const expected = uprightOf(name);
        assert.equal(assertSameAtOneToOne(await readCanvas(page), expected, name), expected.width * expected.height);
      }
    } finally {
      rmSync(alone, { recursive: true, force: true });
    }
  });

  test('the served page opened from disk says what is wrong', async () => {
    const page = await browser.newPage({ width: 1000, height: 800 });
    openPages.push(page);
    assert.equal(await page.open(pathToFileURL(join(pageDir, 'index.html')).href), 'error');
    const message = await page.evaluate('document.getElementById("message").hidden ? "" : document.getElementById("message").textContent');
    assert.match(message, /cannot start from a file/);
    assert.match(message, /calsview\.html/);
    assert.match(message, /make web/);
  });
});

describe('a phone upright', () => {
  test('390 x 844: the page has the width; the files and facts open from their button', async () => {
    const page = await browser.newPage({ width: 390, height: 844, mobile: true });
    openPages.push(page);
    assert.equal(await page.open(`${isolated.url}index.html?file=test-files/drawing.ct2`), 'ready');
    const widths = await page.evaluate(`(() => ({ view: document.getElementById('view').getBoundingClientRect().width,
      window: window.innerWidth, aside: document.getElementById('details').getBoundingClientRect().width }))()`);
    assert.equal(widths.window, 390);
    assert.ok(widths.view >= 0.9 * widths.window, `the page's view is ${widths.view} of ${widths.window} pixels`);
    assert.equal(widths.aside, 0, 'the files and facts are put away');
    const shot = await readCanvas(page);
    assert.ok(Math.abs(uprightOf('drawing.ct2').width * shot.scale - shot.width) < 1, 'the page fitted to the width');
    await page.evaluate('document.getElementById("details-toggle").click()');
    assert.equal(await page.evaluate('document.getElementById("details-toggle").getAttribute("aria-expanded")'), 'true');
    assert.ok(await page.evaluate('document.getElementById("details").getBoundingClientRect().width') > 200);
    assert.match(await page.evaluate('document.getElementById("facts").innerText'), /CALS Type 2/);
    await page.key('Escape');
    assert.equal(await page.evaluate('document.getElementById("details").getBoundingClientRect().width'), 0);
    assert.equal(await page.evaluate('document.activeElement.id'), 'details-toggle');
  });
});

// axe-core from the npm registry (make test-web installs it into the build tree); without it the
// accessibility checks are skipped.
const axeSource = process.env.AXE_CORE && existsSync(process.env.AXE_CORE) ? readFileSync(process.env.AXE_CORE, 'utf8') : null;
const noAxe = axeSource ? false : 'axe-core is not installed (make test-web installs it from the npm registry, which was not reached)';

async function axeViolations(page) {
  await page.evaluate(`${axeSource};true`);
  const found = await page.evaluate('axe.run(document, { resultTypes: ["violations"] }).then((r) => r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`))');
  return found;
}

describe('keyboard and screen readers', () => {
  test('Tab reaches every control in order, and Enter works them', async () => {
    const { page, state } = await openAt(isolated, 'file=test-files/odd.ct2&file=test-files/odd.ct4', 1200, 900);
    assert.equal(state, 'ready');
    const order = [];
    for (let i = 0; i < 20; i++) {
      await page.key('Tab');
      // Past the last control the focus leaves the page (the body has it), then comes round.
      const id = await page.evaluate('document.activeElement.id || document.activeElement.tagName');
      if (id === 'BODY' || order.includes(id)) break;
      order.push(id);
    }
    assert.deepEqual(order, ['choose', 'zoom-fit', 'zoom-one', 'zoom-out', 'zoom-in', 'next', 'save-png', 'save-pdf', 'file-0', 'file-1', 'view']);
    // Back from outside the page to the view, whose keys are its own.
    await page.key('Tab', 'Tab', 8);
    assert.equal(await page.evaluate('document.activeElement.id'), 'view');
    await page.key('1');
    await afterInput(page);
    assert.equal((await readCanvas(page)).scale, 1);
    await page.key('Tab', 'Tab', 8);
    assert.equal(await page.evaluate('document.activeElement.id'), 'file-1');
    await page.evaluate('document.body.dataset.state = "idle"');
    await page.key('Enter');
    assert.equal(await page.waitForState(['ready', 'error'], 60000, 'idle'), 'ready');
    assert.equal(await page.evaluate('document.title'), 'odd.ct4');
    // The buttons of glyphs are named by what they do; the canvas by what it shows.
    assert.equal(await page.evaluate('document.getElementById("zoom-out").getAttribute("aria-label")'), 'Zoom out');
    assert.match(await page.evaluate('document.getElementById("canvas").getAttribute("aria-label")'), /^odd\.ct4: CT4, \d+ × 587 pixels, shown at \d/);
  });

  test('axe-core finds nothing in the page\'s states', { skip: noAxe }, async () => {
    const states = [];
    const idle = await browser.newPage({ width: 1200, height: 900 });
    openPages.push(idle);
    await idle.send('Page.navigate', { url: `${isolated.url}index.html` });
    await waitForModule(idle);
    states.push(['idle', idle]);
    const ready = await openAt(isolated, 'file=test-files/drawing.ct2&file=test-files/cut.cal', 1200, 900);
    assert.equal(ready.state, 'ready');
    states.push(['ready', ready.page]);
    const failed = await openAt(isolated, 'file=test-files/cut.cal&file=test-files/odd.ct4', 1200, 900);
    assert.equal(failed.state, 'error');
    states.push(['a file failed', failed.page]);
    const narrow = await browser.newPage({ width: 390, height: 844, mobile: true });
    openPages.push(narrow);
    assert.equal(await narrow.open(`${isolated.url}index.html?file=test-files/odd.ct4`), 'ready');
    await narrow.evaluate('document.getElementById("details-toggle").click()');
    states.push(['narrow, the details open', narrow]);
    for (const [label, page] of states) assert.deepEqual(await axeViolations(page), [], label);
  });
});

describe('the page stays in reach', () => {
  test('panning stops at the page\'s edges', async () => {
    const { page, state } = await openAt(isolated, 'file=test-files/drawing.ct4&zoom=1', 900, 700);
    assert.equal(state, 'ready');
    const expected = uprightOf('drawing.ct4');
    for (let i = 0; i < 200; i++) await page.key('ArrowRight');
    for (let i = 0; i < 200; i++) await page.key('ArrowDown');
    await afterInput(page);
    const corner = await readCanvas(page);
    assert.deepEqual([corner.left + corner.width, corner.top + corner.height], [expected.width, expected.height], 'at the bottom right corner');
    assertSameAtOneToOne(corner, expected, 'the bottom right corner');
    await page.drag([100, 100], [800, 600]);
    for (let i = 0; i < 200; i++) await page.key('ArrowLeft');
    for (let i = 0; i < 200; i++) await page.key('ArrowUp');
    await afterInput(page);
    const start = await readCanvas(page);
    assert.deepEqual([start.left, start.top], [0, 0], 'at the top left corner');
    // Zoomed out below the window's size, the page is centred and stays so.
    for (let i = 0; i < 30; i++) await page.key('-');
    await afterInput(page);
    const small = await readCanvas(page);
    await page.drag([400, 400], [100, 100]);
    await afterInput(page);
    const dragged = await readCanvas(page);
    assert.deepEqual([dragged.left, dragged.top], [small.left, small.top]);
    assert.ok(Math.abs(small.left + small.width / 2 / small.scale - expected.width / 2) < 1e-6, 'centred');
  });

  test('1:1 and the zoom buttons keep the centre of the view; the wheel the point under the pointer', async () => {
    const { page } = await openAt(isolated, 'file=test-files/drawing.ct2', 1000, 800);
    const centre = (shot) => [shot.left + shot.width / 2 / shot.scale, shot.top + shot.height / 2 / shot.scale];
    await page.wheel([700, 500], -600);
    await afterInput(page);
    const zoomed = await readCanvas(page);
    const before = centre(zoomed);
    await page.evaluate('document.getElementById("zoom-one").click()');
    await afterInput(page);
    const one = await readCanvas(page);
    assert.equal(one.scale, 1);
    const after = centre(one);
    assert.ok(Math.abs(after[0] - before[0]) <= 1 && Math.abs(after[1] - before[1]) <= 1, `the centre moved from ${before} to ${after}`);
    await page.evaluate('document.getElementById("zoom-in").click()');
    await afterInput(page);
    const inward = centre(await readCanvas(page));
    assert.ok(Math.abs(inward[0] - after[0]) <= 1 && Math.abs(inward[1] - after[1]) <= 1);
  });

  test('a fitted page is fitted again when the window changes; a zoomed one keeps its centre', async () => {
    const { page } = await openAt(isolated, 'file=test-files/drawing.ct2', 1000, 800);
    const expected = uprightOf('drawing.ct2');
    const fitScale = (shot) => Math.min(shot.width / expected.width, shot.height / expected.height);
    const resize = async (width, height) => {
      await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
      await page.evaluate('new Promise((resolve) => setTimeout(resolve, 100))');
      await afterInput(page);
      return readCanvas(page);
    };
    const smaller = await resize(600, 500);
    assert.ok(Math.abs(smaller.scale - fitScale(smaller)) < 1e-9, 'fitted to the smaller window');
    const larger = await resize(1400, 1000);
    assert.ok(Math.abs(larger.scale - fitScale(larger)) < 1e-9, 'fitted to the larger window');
    await page.key('1');
    await afterInput(page);
    const one = await readCanvas(page);
    const resized = await resize(1000, 700);
    assert.equal(resized.scale, 1, 'a zoomed page keeps its zoom');
    assert.ok(Math.abs(resized.left + resized.width / 2 - (one.left + one.width / 2)) <= 1, 'and its centre');
  });
});

describe('make web\'s server', () => {
  test('a port in use: one line naming it and the option', async () => {
    const port = new URL(isolated.url).port;
    const result = spawnSync('/usr/bin/python3', [join(here, '..', 'serve.py'), pageDir, '--port', port], { encoding: 'utf8', timeout: 10000 });
    assert.equal(result.status, 1);
    assert.equal(result.stdout, '');
    assert.equal(result.stderr.trim().split('\n').length, 1, result.stderr);
    assert.match(result.stderr, new RegExp(`port ${port} is in use.*PORT=`));
  });
});

describe('the element <cals-viewer> from the npm package', () => {
  test('the example page, with the package installed from its tarball, shows the demo drawing', async () => {
    const site = mkdtempSync(join(tmpdir(), 'calsview-site-'));
    let server;
    try {
      const tarball = readdirSync(pageDir).find((name) => /^cals-viewer-[\d.]+\.tgz$/.test(name));
      assert.ok(tarball, 'npm pack made the tarball');
      execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--ignore-scripts', '--loglevel=error', join(pageDir, tarball)], { cwd: site, stdio: 'ignore' });
      writeFileSync(join(site, 'index.html'), readFileSync(join(here, '..', 'example', 'index.html')));
      writeFileSync(join(site, 'drawing.ct2'), readFileSync(join(filesDir, 'drawing.ct2')));
      server = await startServer(['--no-isolation'], site);
      const page = await browser.newPage({ width: 1000, height: 800 });
      openPages.push(page);
      await page.send('Page.navigate', { url: `${server.url}index.html` });
      await page.evaluate('new Promise((resolve) => { const wait = () => ["ready", "error"].includes(document.getElementById("drawing")?.dataset.state) ? resolve() : setTimeout(wait, 10); wait(); })');
      assert.equal(await page.evaluate('document.getElementById("drawing").dataset.state'), 'ready');
      // Its own bar: 1:1 shows the drawing's pixels, as calstool reads them.
      await page.evaluate('[...document.querySelectorAll("#drawing .cals-controls button")].find((b) => b.textContent === "1:1").click()');
      await afterInput(page);
      assertSameAtOneToOne(await readCanvas(page, '#drawing canvas'), uprightOf('drawing.ct2'), 'the element at 1:1');
      if (axeSource) assert.deepEqual(await axeViolations(page), [], 'axe-core on the example page');
    } finally {
      server?.child.kill();
      rmSync(site, { recursive: true, force: true });
    }
  });
});

describe('a sheet bigger than memory', () => {
  test('a damaged tile is drawn white and said so; the rest of the sheet shows', async () => {
    const source = readType2Tiles(join(filesDir, 'drawing.ct2'));
    // A tile of codes that are no T.6 codes, beside a whole one.
    const placed = new Map([['1,1', Buffer.alloc(200, 0x00)], ['2,1', 31]]);
    writeHugeType2(source, join(filesDir, 'damaged-tile.ct2'), 2000, 1500, placed);
    const { page, state } = await openAt(isolated, 'file=test-files/damaged-tile.ct2&zoom=1&tiles=always', 1200, 900);
    assert.equal(state, 'ready');
    await afterInput(page);
    assert.match(await page.evaluate('document.getElementById("message").textContent'), /^damaged-tile\.ct2: a tile: .*code -\d+\)$/);
    const shot = await readCanvas(page);
    const drawing = uprightOf('drawing.ct2');
    const expected = {
      width: 2000,
      height: 1500,
      black: (x, y) => (x >> 9 === 2 && y >> 9 === 1 ? drawing.black(3 * 512 + (x & 511), 4 * 512 + (y & 511)) : 0),
    };
    assertSameAtOneToOne(shot, expected, 'the sheet around its damaged tile');
    assert.equal(await page.evaluate('document.getElementById("view").drawing.failedTiles'), 1);
  });


  test('100000 x 100000 Type 2, a drawing in a few tiles: opens, pans and zooms in under 256 MiB of heap', async () => {
    // Tiles of the A3 drawing (7 x 10 tiles, all but the edges whole) put in the middle and the corners.
    const source = readType2Tiles(join(filesDir, 'drawing.ct2'));
    const placed = new Map([['96,97', 30], ['97,97', 31], ['98,97', 32], ['96,98', 37], ['97,98', 38], ['98,98', 39], ['0,0', 8], ['195,195', 52]]);
    writeHugeType2(source, join(filesDir, 'huge.ct2'), 100000, 100000, placed);
    const drawing = uprightOf('drawing.ct2');
    const expected = {
      width: 100000,
      height: 100000,
      black: (x, y) => {
        const from = placed.get(`${x >> 9},${y >> 9}`);
        if (from === undefined) return 0;
        return drawing.black((from % source.columns) * 512 + (x & 511), Math.floor(from / source.columns) * 512 + (y & 511));
      },
    };
    const { page, state } = await openAt(isolated, 'file=test-files/huge.ct2', 1200, 900);
    assert.equal(state, 'ready', await page.evaluate('document.getElementById("message").textContent'));
    const heapMiB = async () => (await page.evaluate('document.getElementById("view").module.HEAPU8.length')) / 1048576;
    const drawingFacts = () => page.evaluate('document.getElementById("view").drawing');
    assert.equal((await drawingFacts()).tiled, true, 'drawn from its tiles');
    assert.ok((await drawingFacts()).decodedTiles <= placed.size, 'only the drawn tiles decoded');
    assert.ok(await heapMiB() < 256, `heap ${await heapMiB()} MiB`);
    // Fitted, the drawing shows as grey in the middle and at the corner.
    const fitted = await readCanvas(page);
    const grey = decodeGrey(fitted);
    const darkNear = (pageX, pageY) => {
      const i = Math.floor((pageX - fitted.left) * fitted.scale);
      const j = Math.floor((pageY - fitted.top) * fitted.scale);
      let dark = 0;
      for (let dj = -3; dj <= 3; dj++) for (let di = -3; di <= 3; di++) if (grey[(j + dj) * fitted.width + i + di] < 250) dark++;
      return dark;
    };
    assert.ok(darkNear(97.5 * 512, 98 * 512) > 0, 'the drawing in the middle shows');
    assert.ok(darkNear(256, 256) > 0, 'the drawing at the corner shows');
    await page.key('1');
    await afterInput(page);
    const middle = await readCanvas(page);
    assert.ok(Math.abs(middle.left + middle.width / 2 - 50000) <= 1, 'at 1:1 about the middle');
    assertSameAtOneToOne(middle, expected, 'the middle at 1:1');
    await page.drag([900, 700], [300, 200]);
    await afterInput(page);
    const dragged = await readCanvas(page);
    assert.equal(dragged.left, middle.left + 600);
    assertSameAtOneToOne(dragged, expected, 'after dragging');
    for (let i = 0; i < 200; i++) await page.key('ArrowDown');
    for (let i = 0; i < 200; i++) await page.key('ArrowRight');
    for (let i = 0; i < 10; i++) await page.key('-');
    for (let i = 0; i < 6; i++) await page.key('+');
    await page.key('f');
    await afterInput(page);
    assert.ok(await heapMiB() < 256, `heap ${await heapMiB()} MiB after panning and zooming`);
    assert.equal((await drawingFacts()).failedTiles, 0);
  });
});
