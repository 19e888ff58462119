// viewer.js - the CALS viewer's page: files in, the page on a canvas the size of the window.
//
// The files never leave the computer: each is written into the WebAssembly module's in-memory
// file system, loaded there by the filter, and drawn from the module's bitonal bitmap, of which
// only the part in the window is turned into pixels, at the current zoom.

const $ = (id) => document.getElementById(id);
const canvas = $('canvas');
const view = $('view');

const ZOOM_STEP = 1.25;
const MIN_SCALE = 1 / 512;
const MAX_SCALE = 32;
const PAN_SHARE = 0.1; // of the window, per arrow key

let module = null; // the WebAssembly module, once started
let threaded = false;
const files = []; // {name, blob or url, failed}
let current = -1;
let openPath = null;
let page = null; // the open page's facts
const state = { scale: 1, left: 0, top: 0 };
let pixels = { pointer: 0, size: 0 }; // the module's buffer that viewRender fills
let drawPending = false;
let firstView = 'fit';

function setState(name) {
  document.body.dataset.state = name;
}

function showMessage(text) {
  $('message').textContent = text;
  $('message').hidden = !text;
}

// The module: with threads where the page may share memory with workers, else without.
function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`${src} could not be loaded`));
    document.head.append(script);
  });
}

async function startModule() {
  threaded = self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';
  const script = threaded ? 'calsview-threads.js' : 'calsview.js';
  await loadScript(script);
  module = await self.createCalsView();
  module.FS.mkdir('/files');
  const workers = threaded ? Math.min(navigator.hardwareConcurrency || 1, 16) : 1;
  if (threaded) module._viewStartThreads();
  $('mode').textContent = threaded ? `decoding on ${workers} threads` : 'decoding on one thread';
  document.body.dataset.threads = String(workers);
}

function heap() {
  return module.HEAPU8;
}

function withString(text, use) {
  const size = module.lengthBytesUTF8(text) + 1;
  const pointer = module._malloc(size);
  module.stringToUTF8(text, pointer, size);
  try {
    return use(pointer);
  } finally {
    module._free(pointer);
  }
}

// ---- opening files ----

function addFiles(list) {
  const first = files.length;
  for (const file of list) files.push(file);
  renderList();
  if (files.length > first) openFile(first);
}

function renderList() {
  const list = $('files');
  list.replaceChildren(
    ...files.map((file, index) => {
      const item = document.createElement('li');
      item.textContent = file.name;
      if (index === current) item.setAttribute('aria-current', 'true');
      if (file.failed) item.classList.add('failed');
      item.addEventListener('click', () => openFile(index));
      return item;
    }),
  );
  $('previous').disabled = current <= 0;
  $('next').disabled = current < 0 || current >= files.length - 1;
}

async function bytesOf(file) {
  if (file.blob) return new Uint8Array(await file.blob.arrayBuffer());
  // ?file= names a file served beside the page, never one of another site.
  const url = new URL(file.url, location.href);
  if (url.origin !== location.origin) throw new Error(`${file.name}: not a file of this site`);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${file.name}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

function closeOpenFile() {
  module._viewClose();
  // The window's pixels go too: allocated after the page's bitmap, they would leave its free
  // space split, and the next bitmap would make the module's memory grow.
  if (pixels.pointer) module._free(pixels.pointer);
  pixels = { pointer: 0, size: 0 };
  if (openPath) module.FS.unlink(openPath);
  openPath = null;
  page = null;
}

async function openFile(index) {
  if (index < 0 || index >= files.length) return;
  current = index;
  const file = files[index];
  renderList();
  setState('loading');
  showMessage('');
  document.title = file.name;
  $('save-png').disabled = $('save-pdf').disabled = true;
  const chosen = performance.now();
  try {
    if (!module) await startModule();
    closeOpenFile();
    const bytes = await bytesOf(file);
    if (current !== index) return; // another file was chosen meanwhile
    openPath = `/files/${index}`;
    module.FS.writeFile(openPath, bytes);
    const opened = performance.now();
    const result = withString(openPath, (path) => withString(file.name, (name) => module._viewOpen(path, name)));
    const loaded = performance.now();
    if (result !== 1) throw new Error(module.UTF8ToString(module._viewMessage()));
    page = JSON.parse(module.UTF8ToString(module._viewFacts()));
    page.openMs = loaded - opened;
    file.failed = false;
    showFacts(file);
    $('save-png').disabled = $('save-pdf').disabled = false;
    setZoom(firstView);
    firstView = 'fit';
    drawNow();
    page.firstViewMs = performance.now() - chosen;
    document.body.dataset.firstViewMs = page.firstViewMs.toFixed(1);
    document.body.dataset.loadMs = page.loadMs.toFixed(1);
    document.body.dataset.memory = String(heap().length);
    setState('ready');
  } catch (error) {
    if (module && openPath) closeOpenFile();
    file.failed = true;
    renderList();
    $('facts').replaceChildren();
    showMessage(error.message);
    clearCanvas();
    setState('error');
  }
}

function showFacts(file) {
  const dpi =
    page.xResolution === page.yResolution ? `${page.xResolution} dpi` : `${page.xResolution} × ${page.yResolution} dpi`;
  const millimetres = (pixels, resolution) => (resolution > 0 ? ((pixels / resolution) * 25.4).toFixed(0) : '?');
  const rows = [
    ['File', file.name],
    ['Format', `${page.format} (${page.formatCode})`],
    ['Size', `${page.storedWidth} × ${page.storedHeight} pixels`],
    ['Page', `${millimetres(page.width, page.xResolution)} × ${millimetres(page.height, page.yResolution)} mm`],
    ...(page.width !== page.storedWidth ? [['Upright', `${page.width} × ${page.height} pixels`]] : []),
    ['Resolution', dpi],
    ['Perspective', `${page.viewPerspective} (${page.perspective})`],
    ['Compression', page.compression],
    ['Load', `${page.loadMs.toFixed(0)} ms`],
  ];
  $('facts').replaceChildren(
    ...rows.flatMap(([term, value]) => {
      const dt = document.createElement('dt');
      dt.textContent = term;
      const dd = document.createElement('dd');
      dd.textContent = value;
      return [dt, dd];
    }),
  );
}

// ---- the view ----

function windowSize() {
  const ratio = window.devicePixelRatio || 1;
  return { width: Math.max(1, Math.round(view.clientWidth * ratio)), height: Math.max(1, Math.round(view.clientHeight * ratio)) };
}

function fitScale() {
  const { width, height } = windowSize();
  return Math.min(width / page.width, height / page.height);
}

function setZoom(kind) {
  const { width, height } = windowSize();
  state.scale = kind === '1' ? 1 : fitScale();
  // The page centred where it is smaller than the window, else its top left corner in view.
  state.left = page.width * state.scale < width ? (page.width - width / state.scale) / 2 : 0;
  state.top = page.height * state.scale < height ? (page.height - height / state.scale) / 2 : 0;
  if (kind !== '1') {
    state.left = (page.width - width / state.scale) / 2;
    state.top = (page.height - height / state.scale) / 2;
  }
  align();
}

// At 1:1 and above, the page's pixels fall on whole screen pixels.
function align() {
  if (state.scale >= 1) {
    state.left = Math.round(state.left * state.scale) / state.scale;
    state.top = Math.round(state.top * state.scale) / state.scale;
  }
}

// Zooms by factor about the screen point (x, y), in device pixels.
function zoomAbout(factor, x, y) {
  if (!page) return;
  const scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, state.scale * factor));
  state.left += x / state.scale - x / scale;
  state.top += y / state.scale - y / scale;
  state.scale = scale;
  align();
  draw();
}

function zoomStep(factor) {
  const { width, height } = windowSize();
  zoomAbout(factor, width / 2, height / 2);
}

function panBy(dx, dy) {
  if (!page) return;
  state.left += dx / state.scale;
  state.top += dy / state.scale;
  align();
  draw();
}

function clearCanvas() {
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, canvas.width, canvas.height);
}

function draw() {
  if (drawPending || !page) return;
  drawPending = true;
  requestAnimationFrame(() => {
    drawPending = false;
    if (page) drawNow();
  });
}

function drawNow() {
  const { width, height } = windowSize();
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const size = width * height * 4;
  if (pixels.size !== size) {
    if (pixels.pointer) module._free(pixels.pointer);
    pixels = { pointer: module._malloc(size), size };
  }
  module._viewRender(state.left, state.top, state.scale, width, height, pixels.pointer);
  // A copy: ImageData takes no view of the module's memory, which may be shared or grow.
  const image = new ImageData(width, height);
  image.data.set(heap().subarray(pixels.pointer, pixels.pointer + size));
  canvas.getContext('2d').putImageData(image, 0, 0);
  canvas.dataset.scale = String(state.scale);
  canvas.dataset.left = String(state.left);
  canvas.dataset.top = String(state.top);
  canvas.dataset.draws = String(Number(canvas.dataset.draws || 0) + 1);
  $('zoom-level').textContent = `${(state.scale * 100).toPrecision(3)}%`;
}

// ---- downloads ----

function download(bytes, name, type) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([bytes], { type }));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

function baseName(name) {
  return name.replace(/\.[^.]*$/, '') || name;
}

function saveAs(kind) {
  if (!page) return;
  const make = kind === 'png' ? () => module._viewMakePng() : () => withString(openPath, (path) => module._viewMakePdf(path));
  const result = make();
  if (result !== 1) {
    showMessage(module.UTF8ToString(module._viewMessage()));
    return;
  }
  const start = module._viewOutput();
  const bytes = heap().slice(start, start + module._viewOutputSize());
  module._viewReleaseOutput();
  download(bytes, `${baseName(files[current].name)}.${kind}`, kind === 'png' ? 'image/png' : 'application/pdf');
}

// ---- input ----

function hookInput() {
  $('picker').addEventListener('change', (event) => {
    addFiles([...event.target.files].map((blob) => ({ name: blob.name, blob })));
    event.target.value = '';
  });
  // Files dropped anywhere on the page are opened (never shown by the browser in its place).
  window.addEventListener('dragover', (event) => {
    event.preventDefault();
    view.classList.add('drop-target');
  });
  window.addEventListener('dragleave', (event) => {
    if (!event.relatedTarget) view.classList.remove('drop-target');
  });
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    view.classList.remove('drop-target');
    addFiles([...event.dataTransfer.files].map((blob) => ({ name: blob.name, blob })));
  });

  $('zoom-fit').addEventListener('click', () => page && (setZoom('fit'), draw()));
  $('zoom-one').addEventListener('click', () => page && (setZoom('1'), draw()));
  $('zoom-in').addEventListener('click', () => zoomStep(ZOOM_STEP));
  $('zoom-out').addEventListener('click', () => zoomStep(1 / ZOOM_STEP));
  $('previous').addEventListener('click', () => openFile(current - 1));
  $('next').addEventListener('click', () => openFile(current + 1));
  $('save-png').addEventListener('click', () => saveAs('png'));
  $('save-pdf').addEventListener('click', () => saveAs('pdf'));

  const ratio = () => window.devicePixelRatio || 1;
  view.addEventListener(
    'wheel',
    (event) => {
      event.preventDefault();
      const box = view.getBoundingClientRect();
      zoomAbout(Math.pow(1.002, -event.deltaY), (event.clientX - box.left) * ratio(), (event.clientY - box.top) * ratio());
    },
    { passive: false },
  );

  // Drag to pan with one pointer, pinch to zoom with two.
  const pointers = new Map();
  let pinch = null;
  view.addEventListener('pointerdown', (event) => {
    view.setPointerCapture(event.pointerId);
    pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
    view.classList.add('dragging');
    view.focus();
    pinch = null;
  });
  view.addEventListener('pointermove', (event) => {
    const last = pointers.get(event.pointerId);
    if (!last) return;
    const now = { x: event.clientX, y: event.clientY };
    if (pointers.size === 1) {
      panBy((last.x - now.x) * ratio(), (last.y - now.y) * ratio());
    } else if (pointers.size === 2) {
      const [a, b] = [...pointers.entries()].map(([id, point]) => (id === event.pointerId ? now : point));
      const distance = Math.hypot(a.x - b.x, a.y - b.y);
      const box = view.getBoundingClientRect();
      if (pinch && pinch > 0) zoomAbout(distance / pinch, ((a.x + b.x) / 2 - box.left) * ratio(), ((a.y + b.y) / 2 - box.top) * ratio());
      pinch = distance;
    }
    pointers.set(event.pointerId, now);
  });
  const release = (event) => {
    pointers.delete(event.pointerId);
    pinch = null;
    if (pointers.size === 0) view.classList.remove('dragging');
  };
  view.addEventListener('pointerup', release);
  view.addEventListener('pointercancel', release);

  window.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const { width, height } = windowSize();
    const keys = {
      '+': () => zoomStep(ZOOM_STEP),
      '=': () => zoomStep(ZOOM_STEP),
      '-': () => zoomStep(1 / ZOOM_STEP),
      f: () => page && (setZoom('fit'), draw()),
      0: () => page && (setZoom('fit'), draw()),
      1: () => page && (setZoom('1'), draw()),
      ArrowLeft: () => panBy(-width * PAN_SHARE, 0),
      ArrowRight: () => panBy(width * PAN_SHARE, 0),
      ArrowUp: () => panBy(0, -height * PAN_SHARE),
      ArrowDown: () => panBy(0, height * PAN_SHARE),
      PageUp: () => openFile(current - 1),
      PageDown: () => openFile(current + 1),
    };
    const action = keys[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  });
  window.addEventListener('resize', () => draw());
}

// ---- start ----

hookInput();
const query = new URLSearchParams(location.search);
if (query.get('zoom') === '1') firstView = '1';
const named = query.getAll('file');
if (named.length) {
  addFiles(named.map((name) => ({ name: name.split('/').pop(), url: name })));
} else {
  startModule().catch((error) => {
    showMessage(error.message);
    setState('error');
  });
}
