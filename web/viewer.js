// SPDX-License-Identifier: MIT
// viewer.js - the CALS viewer's page around its <cals-viewer>: the files chosen or dropped, a
// list to step through, the facts of the open file, the bar of zoom and download buttons.
//
// The files never leave the computer: the element reads each in its WebAssembly module.

window.calsViewerPage = true;

const $ = (id) => document.getElementById(id);
const view = $('view');

const files = []; // {name, source: a Blob or the URL of a file of this site, failed}
let current = -1;

function setState(name) {
  document.body.dataset.state = name;
}

function showMessage(text) {
  $('message').textContent = text;
  $('message').hidden = !text;
}

// ---- the files ----

function addFiles(list) {
  const first = files.length;
  for (const file of list) files.push(file);
  renderList();
  if (files.length > first) openFile(first);
}

function renderList() {
  $('files').replaceChildren(
    ...files.map((file, index) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.id = `file-${index}`;
      button.textContent = file.name;
      if (index === current) button.setAttribute('aria-current', 'true');
      if (file.failed) {
        item.classList.add('failed');
        button.setAttribute('aria-description', 'could not be opened');
      }
      button.addEventListener('click', () => openFile(index));
      item.append(button);
      return item;
    }),
  );
  $('previous').disabled = current <= 0;
  $('next').disabled = current < 0 || current >= files.length - 1;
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
  try {
    const page = await view.open(file.name, file.source);
    if (!page) return; // another file was chosen meanwhile
    // The first view from the address (zoom=1) is for the first file only.
    view.removeAttribute('zoom');
    file.failed = false;
    showFacts(file, page);
    $('save-png').disabled = $('save-pdf').disabled = false;
    Object.assign(document.body.dataset, {
      firstViewMs: page.firstViewMs.toFixed(1),
      loadMs: page.loadMs.toFixed(1),
      memory: String(page.memory),
      pageThreads: String(page.threads),
    });
    // From the address typed to the first page shown, the modules' start included.
    document.body.dataset.firstShownAt ??= performance.now().toFixed(1);
    setState('ready');
  } catch (error) {
    if (current !== index) return;
    file.failed = true;
    renderList();
    $('facts').replaceChildren();
    showMessage(error.message);
    setState('error');
  }
}

function showFacts(file, page) {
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

// ---- input ----

function setDetailsOpen(open) {
  document.body.classList.toggle('details-open', open);
  $('details-toggle').setAttribute('aria-expanded', String(open));
}

function hookInput() {
  $('choose').addEventListener('click', () => $('picker').click());
  $('picker').addEventListener('change', (event) => {
    addFiles([...event.target.files].map((blob) => ({ name: blob.name, source: blob })));
    event.target.value = '';
  });
  $('details-toggle').addEventListener('click', () => setDetailsOpen(!document.body.classList.contains('details-open')));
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
    addFiles([...event.dataTransfer.files].map((blob) => ({ name: blob.name, source: blob })));
  });

  $('zoom-fit').addEventListener('click', () => view.fit());
  $('zoom-one').addEventListener('click', () => view.actualSize());
  $('zoom-in').addEventListener('click', () => view.zoomIn());
  $('zoom-out').addEventListener('click', () => view.zoomOut());
  $('previous').addEventListener('click', () => openFile(current - 1));
  $('next').addEventListener('click', () => openFile(current + 1));
  $('save-png').addEventListener('click', () => view.download('png'));
  $('save-pdf').addEventListener('click', () => view.download('pdf'));
  view.addEventListener('view', () => ($('zoom-level').textContent = view.zoomText));
  // The first page comes from the single-threaded module; the threaded one, where the page may
  // have it, takes over once it is ready.
  view.addEventListener('module', (event) => {
    const { threads } = event.detail;
    $('mode').textContent = threads > 1 ? `decoding on ${threads} threads` : 'decoding on one thread';
    document.body.dataset.threads = String(threads);
  });
  view.addEventListener('error', (event) => {
    // A download that failed; a file that failed says so through openFile.
    if (view.page) showMessage(event.detail);
  });

  // The view's keys work wherever the focus is but in the view itself, which takes them first.
  window.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key === 'Escape' && document.body.classList.contains('details-open')) {
      setDetailsOpen(false);
      $('details-toggle').focus();
      return;
    }
    const pages = { PageUp: () => openFile(current - 1), PageDown: () => openFile(current + 1) };
    if (pages[event.key]) {
      event.preventDefault();
      pages[event.key]();
      return;
    }
    if (!view.contains(event.target)) view.handleKey(event);
  });
}

// ---- start ----

hookInput();
const query = new URLSearchParams(location.search);
if (query.get('zoom') === '1') view.setAttribute('zoom', '1');
if (query.get('tiles') === 'always') view.setAttribute('tiles', 'always');
const named = query.getAll('file');
view.start().catch((error) => {
  showMessage(error.message);
  setState('error');
});
if (named.length) addFiles(named.map((name) => ({ name: name.split('/').pop(), source: name })));
