// cals-viewer.js - <cals-viewer src="...">: one CALS Type 1, CALS Type 2 or CT4 page, upright, on
// a canvas the size of the element, with zoom, pan and the PNG and PDF downloads.
// SPDX-License-Identifier: MIT
//
// Each element runs its own WebAssembly module (one open page per module): the file is written
// into the module's in-memory file system, loaded there by the filter, and drawn from the
// module's bitonal bitmap, of which only the part in view is turned into pixels, at the zoom.
// Nothing leaves the computer. The module's script (calsview.js, or calsview-threads.js where
// the page may share memory with workers) is loaded from beside this file, unless the page has
// it already (the self-contained viewer carries it inline).
//
// Attributes: src (a file of the page's own site), zoom ("fit", the default, or "1"), controls
// (a bar of its own: Fit, 1:1, zoom out and in, PNG, PDF), tiles ("always": a tiled file is
// drawn from its tiles, decoded as the view needs them, as a sheet too large to load whole
// always is). Events: load (detail: the page's
// facts), error (detail: the reason), view (after each drawing). Methods: open(name, blob or
// URL), fit(), actualSize(), zoomBy(factor), panBy(dx, dy), download(kind), handleKey(event).

const ZOOM_STEP = 1.25;
const MIN_SCALE = 1 / 512;
const MAX_SCALE = 32;
const PAN_SHARE = 0.1; // of the view, per arrow key
const scriptBase = new URL('.', import.meta.url);

const STYLE = `
cals-viewer { display: block; position: relative; overflow: hidden; background: #4a4f57; touch-action: none; cursor: grab; }
cals-viewer:focus-visible { outline: 3px solid #6fa8dc; outline-offset: -3px; }
cals-viewer.cals-dragging { cursor: grabbing; }
cals-viewer > canvas { position: absolute; inset: 0; width: 100%; height: 100%; image-rendering: pixelated; }
cals-viewer > .cals-controls { position: absolute; top: 6px; right: 6px; display: flex; gap: 4px; z-index: 1; }
cals-viewer > .cals-controls button { font: 13px system-ui, sans-serif; color: #e8e8e8; background: #23262b;
  border: 1px solid #6b717a; border-radius: 4px; padding: 2px 8px; cursor: pointer; }
cals-viewer > .cals-controls button:disabled { opacity: 0.5; cursor: default; }
cals-viewer > .cals-controls button:focus-visible { outline: 2px solid #6fa8dc; }
`;

// ---- the modules, each script once a page ----

const scripts = new Map(); // script name -> a promise of its module's factory

function loadScript(src) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`the viewer's module (${src}) could not be loaded`));
    document.head.append(script);
  });
}

// Both modules' scripts name their factory createCalsView: each is taken as its script has run,
// one script at a time.
let lastScript = Promise.resolve();
function factoryOf(name) {
  if (!scripts.has(name)) {
    const loaded = lastScript.then(async () => {
      await loadScript(new URL(name, scriptBase).href);
      return self.createCalsView;
    });
    lastScript = loaded.catch(() => {});
    scripts.set(name, loaded);
  }
  return scripts.get(name);
}

function checkWebAssembly() {
  if (typeof WebAssembly !== 'object') throw new Error('this browser runs no WebAssembly, which the viewer needs');
}

// Where the page may share memory with workers (a cross-origin isolated page), the threaded
// module, whose codec decodes tiles on Web Workers; not in the self-contained page, which brings
// the single-threaded module with it.
const inlineFactory = typeof self.createCalsView === 'function' ? self.createCalsView : null;
function threadsAllowed() {
  return !inlineFactory && self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';
}

async function singleModule() {
  checkWebAssembly();
  const create = inlineFactory ?? (await factoryOf('calsview.js'));
  const module = await create();
  module.FS.mkdir('/files');
  return module;
}

async function threadedModule() {
  const module = await (await factoryOf('calsview-threads.js'))();
  module.FS.mkdir('/files');
  module._viewStartThreads();
  return module;
}

// ---- the element ----

export class CalsViewer extends HTMLElement {
  static get observedAttributes() {
    return ['src', 'controls'];
  }

  constructor() {
    super();
    this.module = null; // the module in use
    this.threadedModule = null; // once started, where the page allows threads
    this.starting = null;
    this.threads = 1;
    this.page = null; // the open page's facts
    this.name = '';
    this.openPath = null;
    this.opening = 0; // which open is the latest
    this.view = { scale: 1, left: 0, top: 0, fitted: true };
    this.pixels = { pointer: 0, size: 0 };
    this.drawPending = false;
    this.size = { width: 0, height: 0 };
  }

  connectedCallback() {
    if (!document.getElementById('cals-viewer-style')) {
      const style = document.createElement('style');
      style.id = 'cals-viewer-style';
      style.textContent = STYLE;
      document.head.prepend(style);
    }
    if (!this.hasAttribute('tabindex')) this.tabIndex = 0;
    if (!this.hasAttribute('role')) this.setAttribute('role', 'group');
    if (!this.hasAttribute('aria-label')) this.setAttribute('aria-label', 'Page view: arrow keys pan, + and − zoom, F fits, 1 shows 1:1');
    this.canvas = this.querySelector(':scope > canvas');
    if (!this.canvas) {
      this.canvas = document.createElement('canvas');
      this.prepend(this.canvas);
    }
    this.canvas.setAttribute('role', 'img');
    this.describe();
    this.renderControls();
    if (!this.hooked) this.hookInput();
    this.hooked = true;
    this.resizeObserver ??= new ResizeObserver(() => this.resized());
    this.resizeObserver.observe(this);
    this.dataset.state ??= 'idle';
  }

  disconnectedCallback() {
    this.resizeObserver?.disconnect();
  }

  attributeChangedCallback(name, before, after) {
    if (name === 'controls') this.renderControls();
    if (name === 'src' && after && after !== before) {
      this.open(after.split(/[?#]/)[0].split('/').pop() || after, after).catch(() => {});
    }
  }

  get src() {
    return this.getAttribute('src') || '';
  }

  set src(value) {
    this.setAttribute('src', value);
  }

  // The modules, started once. The single-threaded one is ready first (the threaded one starts a
  // worker for every processor, a quarter of a second and more): it shows the first page, and
  // the threaded one, started once no page is being opened (it would slow that one down), opens
  // the pages after it is ready. Resolves with the single-threaded module.
  start() {
    this.starting ??= (async () => {
      const module = await singleModule();
      this.module ??= module;
      this.announce();
      this.startThreads();
      return module;
    })();
    return this.starting;
  }

  startThreads() {
    if (this.threadsStarted || !threadsAllowed() || this.dataset.state === 'loading') return;
    this.threadsStarted = true;
    threadedModule()
      .then((threaded) => {
        this.threadedModule = threaded;
        if (!this.page && this.dataset.state !== 'loading') this.takeThreadedModule();
      })
      .catch((error) => console.warn(`the viewer goes on with one thread: ${error.message}`));
  }

  // The threaded module in place of the single-threaded one, between pages.
  takeThreadedModule() {
    if (!this.threadedModule || this.module === this.threadedModule) return;
    if (this.module) this.closeFile();
    this.module = this.threadedModule;
    this.threads = Math.min(navigator.hardwareConcurrency || 1, 16);
    this.announce();
  }

  announce() {
    this.dispatchEvent(new CustomEvent('module', { detail: { threads: this.threads } }));
  }

  withString(text, use) {
    const module = this.module;
    const size = module.lengthBytesUTF8(text) + 1;
    const pointer = module._malloc(size);
    module.stringToUTF8(text, pointer, size);
    try {
      return use(pointer);
    } finally {
      module._free(pointer);
    }
  }

  setState(name) {
    this.dataset.state = name;
  }

  // Opens a file: a Blob (a chosen or dropped file) or the URL of one of the page's own site.
  // Resolves with the page's facts; rejects with the reason, which the error event carries too.
  async open(name, source) {
    const opening = ++this.opening;
    this.setState('loading');
    const chosen = performance.now();
    try {
      await this.start();
      if (opening !== this.opening) return null;
      this.closeFile();
      this.takeThreadedModule();
      const module = this.module;
      const bytes = await bytesOf(name, source);
      if (opening !== this.opening) return null; // another file was chosen meanwhile
      this.openPath = `/files/${opening}`;
      module.FS.writeFile(this.openPath, bytes);
      const opened = performance.now();
      const tiles = this.getAttribute('tiles') === 'always' ? 1 : 0;
      const result = this.withString(this.openPath, (path) => this.withString(name, (text) => module._viewOpen(path, text, tiles)));
      const loaded = performance.now();
      if (result !== 1) throw new Error(module.UTF8ToString(module._viewMessage()));
      this.page = JSON.parse(module.UTF8ToString(module._viewFacts()));
      this.page.openMs = loaded - opened;
      this.toldFailure = false;
      this.name = name;
      this.setZoom('fit');
      if (this.getAttribute('zoom') === '1') this.setZoom('1');
      this.drawNow();
      this.page.firstViewMs = performance.now() - chosen;
      this.page.memory = module.HEAPU8.length;
      this.page.threads = this.threads;
      this.setState('ready');
      this.renderControls();
      this.dispatchEvent(new CustomEvent('load', { detail: this.page }));
      this.startThreads();
      return this.page;
    } catch (error) {
      if (opening !== this.opening) return null;
      if (this.module) this.closeFile();
      this.name = name;
      this.clearCanvas();
      this.setState('error');
      this.renderControls();
      this.dispatchEvent(new CustomEvent('error', { detail: error.message }));
      this.startThreads();
      throw error;
    }
  }

  closeFile() {
    const module = this.module;
    module._viewClose();
    // The view's pixels go too: allocated after the page's bitmap, they would leave its free
    // space split, and the next bitmap would make the module's memory grow.
    if (this.pixels.pointer) module._free(this.pixels.pointer);
    this.pixels = { pointer: 0, size: 0 };
    if (this.openPath) module.FS.unlink(this.openPath);
    this.openPath = null;
    this.page = null;
    this.describe();
  }

  // ---- the view ----

  viewSize() {
    const ratio = window.devicePixelRatio || 1;
    return { width: Math.max(1, Math.round(this.clientWidth * ratio)), height: Math.max(1, Math.round(this.clientHeight * ratio)) };
  }

  fitScale() {
    const { width, height } = this.viewSize();
    return Math.min(width / this.page.width, height / this.page.height);
  }

  // Fitted, or at 1:1 about the centre of the view (the page's centre when nothing was shown).
  setZoom(kind) {
    if (kind === 'fit') {
      this.view.scale = this.fitScale();
      this.view.fitted = true;
      this.keepInReach();
      return;
    }
    const { width, height } = this.viewSize();
    const centre = { x: this.view.left + width / 2 / this.view.scale, y: this.view.top + height / 2 / this.view.scale };
    this.view.scale = 1;
    this.view.fitted = false;
    this.view.left = centre.x - width / 2;
    this.view.top = centre.y - height / 2;
    this.keepInReach();
  }

  // The page stays in reach: along each axis it is centred where it is smaller than the view,
  // else it covers the view, edge to edge at most. At 1:1 and above its pixels fall on whole
  // screen pixels.
  keepInReach() {
    if (!this.page) return;
    const { width, height } = this.viewSize();
    const { scale } = this.view;
    const place = (origin, pageSize, viewSize) => {
      const shown = viewSize / scale;
      if (pageSize <= shown) return (pageSize - shown) / 2;
      return Math.min(Math.max(origin, 0), pageSize - shown);
    };
    this.view.left = place(this.view.left, this.page.width, width);
    this.view.top = place(this.view.top, this.page.height, height);
    if (scale >= 1) {
      this.view.left = Math.round(this.view.left * scale) / scale;
      this.view.top = Math.round(this.view.top * scale) / scale;
    }
  }

  // Zooms by factor about the point (x, y) of the view in device pixels, its centre by default.
  zoomBy(factor, x, y) {
    if (!this.page) return;
    const { width, height } = this.viewSize();
    x ??= width / 2;
    y ??= height / 2;
    const scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, this.view.scale * factor));
    this.view.left += x / this.view.scale - x / scale;
    this.view.top += y / this.view.scale - y / scale;
    this.view.scale = scale;
    this.view.fitted = false;
    this.keepInReach();
    this.draw();
  }

  zoomIn() {
    this.zoomBy(ZOOM_STEP);
  }

  zoomOut() {
    this.zoomBy(1 / ZOOM_STEP);
  }

  fit() {
    if (!this.page) return;
    this.setZoom('fit');
    this.draw();
  }

  actualSize() {
    if (!this.page) return;
    this.setZoom('1');
    this.draw();
  }

  panBy(dx, dy) {
    if (!this.page) return;
    this.view.left += dx / this.view.scale;
    this.view.top += dy / this.view.scale;
    this.keepInReach();
    this.draw();
  }

  // A fitted page is fitted again; any other view keeps the page's point at its centre.
  resized() {
    const size = this.viewSize();
    const before = this.size;
    this.size = size;
    if (!this.page || (before.width === size.width && before.height === size.height)) return;
    if (this.view.fitted) {
      this.setZoom('fit');
    } else if (before.width > 0) {
      this.view.left += (before.width - size.width) / 2 / this.view.scale;
      this.view.top += (before.height - size.height) / 2 / this.view.scale;
      this.keepInReach();
    }
    this.draw();
  }

  clearCanvas() {
    this.canvas.getContext('2d').clearRect(0, 0, this.canvas.width, this.canvas.height);
  }

  draw() {
    if (this.drawPending || !this.page) return;
    this.drawPending = true;
    requestAnimationFrame(() => {
      this.drawPending = false;
      if (this.page) this.drawNow();
    });
  }

  drawNow() {
    const module = this.module;
    const { width, height } = this.viewSize();
    this.size = { width, height };
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    const size = width * height * 4;
    if (this.pixels.size !== size) {
      if (this.pixels.pointer) module._free(this.pixels.pointer);
      this.pixels = { pointer: module._malloc(size), size };
    }
    const { left, top, scale } = this.view;
    module._viewRender(left, top, scale, width, height, this.pixels.pointer);
    this.drawing = JSON.parse(module.UTF8ToString(module._viewDrawing()));
    // Tiles that could not be decoded are drawn white; the first failure is told once.
    if (this.drawing.failedTiles && !this.toldFailure) {
      this.toldFailure = true;
      queueMicrotask(() => this.dispatchEvent(new CustomEvent('error', { detail: `${this.name}: ${this.drawing.message}` })));
    }
    // A copy: ImageData takes no view of the module's memory, which may be shared or grow.
    const image = new ImageData(width, height);
    image.data.set(module.HEAPU8.subarray(this.pixels.pointer, this.pixels.pointer + size));
    this.canvas.getContext('2d').putImageData(image, 0, 0);
    Object.assign(this.canvas.dataset, { scale: String(scale), left: String(left), top: String(top) });
    this.canvas.dataset.draws = String(Number(this.canvas.dataset.draws || 0) + 1);
    this.describe();
    this.dispatchEvent(new CustomEvent('view', { detail: { scale, left, top, fitted: this.view.fitted } }));
  }

  get zoomText() {
    return this.page ? `${(this.view.scale * 100).toPrecision(3)}%` : '';
  }

  // What the canvas shows, for a screen reader.
  describe() {
    if (!this.canvas) return;
    const page = this.page;
    this.canvas.setAttribute(
      'aria-label',
      page ? `${this.name}: ${page.format}, ${page.width} × ${page.height} pixels, shown at ${this.zoomText}` : 'No page open',
    );
  }

  // ---- downloads ----

  // The open page as a file: kind "png" or "pdf". Returns the bytes, or throws the reason.
  makeFile(kind) {
    if (!this.page) throw new Error('no page is open');
    const module = this.module;
    const make = kind === 'png' ? module._viewMakePng : module._viewMakePdf;
    const result = this.withString(this.openPath, (path) => make(path));
    if (result !== 1) throw new Error(module.UTF8ToString(module._viewMessage()));
    const start = module._viewOutput();
    const bytes = module.HEAPU8.slice(start, start + module._viewOutputSize());
    module._viewReleaseOutput();
    return bytes;
  }

  download(kind) {
    let bytes;
    try {
      bytes = this.makeFile(kind);
    } catch (error) {
      this.dispatchEvent(new CustomEvent('error', { detail: error.message }));
      return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type: kind === 'png' ? 'image/png' : 'application/pdf' }));
    link.download = `${this.name.replace(/\.[^.]*$/, '') || this.name}.${kind}`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  // ---- controls of its own ----

  renderControls() {
    if (!this.canvas) return;
    let bar = this.querySelector(':scope > .cals-controls');
    if (!this.hasAttribute('controls')) {
      bar?.remove();
      return;
    }
    if (!bar) {
      bar = document.createElement('div');
      bar.className = 'cals-controls';
      bar.setAttribute('role', 'toolbar');
      bar.setAttribute('aria-label', 'Zoom and downloads');
      const buttons = [
        ['Fit', 'Fit the page to the view', () => this.fit()],
        ['1:1', 'One page pixel per screen pixel', () => this.actualSize()],
        ['−', 'Zoom out', () => this.zoomOut()],
        ['+', 'Zoom in', () => this.zoomIn()],
        ['PNG', 'Download as PNG', () => this.download('png')],
        ['PDF', 'Download as PDF', () => this.download('pdf')],
      ];
      for (const [text, label, action] of buttons) {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = text;
        button.title = label;
        if (!/^\w/.test(text)) button.setAttribute('aria-label', label);
        button.addEventListener('click', action);
        // The bar's keys are its own, not the view's.
        button.addEventListener('pointerdown', (event) => event.stopPropagation());
        bar.append(button);
      }
      this.append(bar);
    }
    for (const button of bar.querySelectorAll('button')) button.disabled = !this.page;
  }

  // ---- input ----

  // The view's keys; true when the key was one of them.
  handleKey(event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return false;
    const { width, height } = this.viewSize();
    const keys = {
      '+': () => this.zoomIn(),
      '=': () => this.zoomIn(),
      '-': () => this.zoomOut(),
      f: () => this.fit(),
      0: () => this.fit(),
      1: () => this.actualSize(),
      ArrowLeft: () => this.panBy(-width * PAN_SHARE, 0),
      ArrowRight: () => this.panBy(width * PAN_SHARE, 0),
      ArrowUp: () => this.panBy(0, -height * PAN_SHARE),
      ArrowDown: () => this.panBy(0, height * PAN_SHARE),
    };
    const action = keys[event.key];
    if (!action) return false;
    event.preventDefault();
    action();
    return true;
  }

  hookInput() {
    const ratio = () => window.devicePixelRatio || 1;
    this.addEventListener('keydown', (event) => {
      if (event.target.closest?.('.cals-controls')) return;
      if (this.handleKey(event)) event.stopPropagation();
    });
    this.addEventListener(
      'wheel',
      (event) => {
        if (!this.page) return;
        event.preventDefault();
        const box = this.getBoundingClientRect();
        this.zoomBy(Math.pow(1.002, -event.deltaY), (event.clientX - box.left) * ratio(), (event.clientY - box.top) * ratio());
      },
      { passive: false },
    );
    // Drag to pan with one pointer, pinch to zoom with two.
    const pointers = new Map();
    let pinch = null;
    this.addEventListener('pointerdown', (event) => {
      this.setPointerCapture(event.pointerId);
      pointers.set(event.pointerId, { x: event.clientX, y: event.clientY });
      this.classList.add('cals-dragging');
      this.focus({ preventScroll: true });
      pinch = null;
    });
    this.addEventListener('pointermove', (event) => {
      const last = pointers.get(event.pointerId);
      if (!last) return;
      const now = { x: event.clientX, y: event.clientY };
      if (pointers.size === 1) {
        this.panBy((last.x - now.x) * ratio(), (last.y - now.y) * ratio());
      } else if (pointers.size === 2) {
        const [a, b] = [...pointers.entries()].map(([id, point]) => (id === event.pointerId ? now : point));
        const distance = Math.hypot(a.x - b.x, a.y - b.y);
        const box = this.getBoundingClientRect();
        if (pinch && pinch > 0) this.zoomBy(distance / pinch, ((a.x + b.x) / 2 - box.left) * ratio(), ((a.y + b.y) / 2 - box.top) * ratio());
        pinch = distance;
      }
      pointers.set(event.pointerId, now);
    });
    const release = (event) => {
      pointers.delete(event.pointerId);
      pinch = null;
      if (pointers.size === 0) this.classList.remove('cals-dragging');
    };
    this.addEventListener('pointerup', release);
    this.addEventListener('pointercancel', release);
  }
}

async function bytesOf(name, source) {
  if (source instanceof Blob) return new Uint8Array(await source.arrayBuffer());
  // A named file is one of the page's own site, never one of another.
  const url = new URL(source, location.href);
  if (url.origin !== location.origin) throw new Error(`${name}: not a file of this site`);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${name}: ${response.status} ${response.statusText}`);
  return new Uint8Array(await response.arrayBuffer());
}

if (!customElements.get('cals-viewer')) customElements.define('cals-viewer', CalsViewer);
