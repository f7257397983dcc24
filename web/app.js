// SPDX-License-Identifier: MIT
// The page: buttons, dialogs and drawing. Every picture operation is a command to the
// worker (worker.js), which runs the core in WebAssembly; this script only moves bytes
// and draws. The texts come from the core's text table through the worker, so the
// page says what the window says.
'use strict';

const $ = (id) => document.getElementById(id);
const TILE_WIDTH = 160;   // the gallery's tile in picture pixels, as the window's
const TILE_HEIGHT = 120;
const HOLD_MS = 300;      // how long a hold must last before the picture from before shows
const KEEP_ASPECT_KEY = 'lumora.keepAspect';

const worker = new Worker('worker.js');
let texts = null;
let effects = [];          // the effect table: 36 buttons, then the shrink
const effectButtons = [];
const tileButtons = [];

// --- commands to the worker ------------------------------------------------------

let nextId = 1;
const waiting = new Map();  // id -> resolve
let state = { width: 1, height: 1, undo: false, title: 'Lumora', offered: '' };
let predictedUndo = false;   // the undo button while commands are still queued

function send(type, data = {}, transfer = []) {
  const id = nextId++;
  worker.postMessage({ id, type, ...data }, transfer);
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    showBusy();
  });
}

function showBusy() {
  const busy = waiting.size > 0 || !texts;
  document.body.classList.toggle('busy', busy);
  $('app').setAttribute('aria-busy', String(busy));
}

worker.onmessage = (event) => {
  const message = event.data;
  if (message.ready) {
    document.body.dataset.threads = message.threads;  // for whoever measures
    return start(message);
  }
  if (message.failed) return fatal();
  if (message.tile !== undefined) return showTile(message);
  const resolve = waiting.get(message.id);
  waiting.delete(message.id);
  apply(message);
  showBusy();
  if (resolve) resolve(message);
};
worker.onerror = () => fatal();

function fatal() {
  document.body.classList.add('failed');
  $('busy-text').textContent = 'WebAssembly を使えないブラウザーです';
}

// A command's answer: state, picture, message.
function apply(message) {
  const answer = message.answer;
  if (!answer) return;
  if (answer.state) state = answer.state;
  if (waiting.size === 0) predictedUndo = state.undo;
  $('undo').disabled = !predictedUndo;
  document.title = state.title;
  $('title').textContent = state.title;
  if (message.memory) document.body.dataset.wasmMemory = message.memory;
  if (message.bitmap) draw(message.bitmap);
  if (message.generation) galleryGeneration = message.generation;
  if (answer.box) showBox(answer.box, answer.text);
  if (answer.redraw && !message.viewOnly && !$('gallery').hidden) refreshGallery();
}

// --- drawing ---------------------------------------------------------------------

const picture = $('picture');
let beforeCanvas = null;

// The bitmap may be the picture with rows and columns dropped (a huge picture); it is
// laid out at the picture's own size.
function draw(bitmap) {
  picture.width = bitmap.width;
  picture.height = bitmap.height;
  picture.getContext('bitmaprenderer').transferFromImageBitmap(bitmap);
  picture.style.setProperty('--w', state.width + 'px');
  picture.style.setProperty('--h', state.height + 'px');
  document.body.classList.add('has-picture');
  endBefore();
}

// Fit (stretched over the area, as the window does) or actual size (one picture pixel
// per CSS pixel, scrolling).
function setFit(fit) {
  const scroll = $('scroll');
  scroll.classList.toggle('fit', fit);
  scroll.classList.toggle('actual', !fit);
  $('fit').setAttribute('aria-pressed', String(!fit));
  if (fit) scroll.scrollTo(0, 0);
  tellView();
}

// The worker draws the fit view from as many of the picture's pixels as the area shows
// (twice over); it is told the area's size in device pixels and the view.
let viewTimer = 0;
function tellView() {
  clearTimeout(viewTimer);
  viewTimer = setTimeout(() => {
    if (!texts) return;
    const r = $('scroll').getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    send('view', { fit: $('scroll').classList.contains('fit'),
                   width: Math.ceil(r.width * ratio), height: Math.ceil(r.height * ratio) });
  }, 100);
}
window.addEventListener('resize', tellView);
const toggleFit = () => setFit(!$('scroll').classList.contains('fit'));

function setKeepAspect(on) {
  $('keep-aspect').checked = on;
  $('scroll').classList.toggle('keep-aspect', on);
  try { localStorage.setItem(KEEP_ASPECT_KEY, on ? '1' : '0'); } catch (e) { /* private mode */ }
}

// The picture pixel under a point of the canvas.
function picturePoint(event) {
  const r = picture.getBoundingClientRect();
  let x = event.clientX - r.left, y = event.clientY - r.top;
  let w = r.width, h = r.height;
  if ($('scroll').classList.contains('keep-aspect') && $('scroll').classList.contains('fit')) {
    const scale = Math.min(w / state.width, h / state.height);
    const dw = state.width * scale, dh = state.height * scale;
    x -= (w - dw) / 2; y -= (h - dh) / 2; w = dw; h = dh;
  }
  const px = Math.floor(x * state.width / w), py = Math.floor(y * state.height / h);
  return [Math.min(Math.max(px, 0), state.width - 1), Math.min(Math.max(py, 0), state.height - 1)];
}

// --- before view: the picture from before the last effect, while held -----------

let holdTimer = 0;
let beforeShown = false;
let beforeWanted = false;

async function startBefore() {
  if (beforeWanted || !state.undo) return;
  beforeWanted = true;
  const message = await send('before');
  if (!beforeWanted || !message.before) {
    if (message.before) message.before.close();
    return;
  }
  if (!beforeCanvas) {
    beforeCanvas = document.createElement('canvas');
    beforeCanvas.id = 'before';
    beforeCanvas.setAttribute('aria-hidden', 'true');
    picture.after(beforeCanvas);
  }
  beforeCanvas.width = message.before.width;
  beforeCanvas.height = message.before.height;
  beforeCanvas.style.setProperty('--w', message.beforeWidth + 'px');
  beforeCanvas.style.setProperty('--h', message.beforeHeight + 'px');
  beforeCanvas.getContext('bitmaprenderer').transferFromImageBitmap(message.before);
  beforeCanvas.hidden = false;
  beforeShown = true;
  document.body.classList.add('showing-before');
}

function endBefore() {
  beforeWanted = false;
  clearTimeout(holdTimer);
  if (!beforeShown) return;
  beforeShown = false;
  document.body.classList.remove('showing-before');
  beforeCanvas.hidden = true;
  beforeCanvas.width = 1;  // gives its memory back
  beforeCanvas.height = 1;
}

// --- messages and dialogs ----------------------------------------------------------

let boxes = Promise.resolve();

// The window's two boxes: "message" (plain) and "error" (with the error icon). One at a
// time, in the order they came.
function showBox(kind, text) {
  boxes = boxes.then(() => new Promise((resolve) => {
    const box = $('message-box');
    box.classList.toggle('error', kind === 'error');
    $('message-text').textContent = text;
    box.onclose = () => resolve();
    box.showModal();
    $('message-ok').focus();
  }));
  return boxes;
}

// Runs a dialog form; resolves with the button's value ("ok" or "cancel"; Escape cancels).
function runDialog(box) {
  return new Promise((resolve) => {
    box.returnValue = 'cancel';
    box.onclose = () => resolve(box.returnValue);
    box.showModal();
  });
}

let saveFilter = '0';  // the chosen type stays for the next save, as the window's dialog

async function save() {
  if (!texts) return;  // before start-up there is nothing to save or copy
  const name = $('save-name');
  name.value = state.offered;
  $('save-type').value = saveFilter;
  const shown = runDialog($('save-box'));
  name.focus();
  name.select();
  if (await shown !== 'ok' || name.value === '') return;
  saveFilter = $('save-type').value;
  const chosen = await send('saveName', { typed: name.value, filter: Number(saveFilter) });
  let answer = '';
  if (chosen.kind === 'jpeg') {
    const quality = $('quality');
    quality.value = texts.qualityOffered;
    const asked = runDialog($('quality-box'));
    quality.focus();
    quality.select();
    if (await asked !== 'ok') {
      showBox('message', texts.saveCancelled);
      return;
    }
    answer = quality.value;
  }
  const saved = await send('save', { name: chosen.name, answer });
  if (saved.file) download(saved.file, chosen.name.split(/[\\/]/).pop());
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// --- opening, pasting, copying ---------------------------------------------------

function openFile(file) {
  if (!file) return;
  predictedUndo = false;
  $('undo').disabled = true;
  return send('open', { name: file.name, blob: file, pasted: false });
}

function pasteBlob(blob) {
  predictedUndo = false;
  $('undo').disabled = true;
  return send('open', { name: '', blob, pasted: true });
}

// The first picture among clipboard or drop items.
function firstPicture(items) {
  for (const item of items) {
    if (item.kind === 'file' && item.type.startsWith('image/')) return item.getAsFile();
  }
  return null;
}

document.addEventListener('paste', (event) => {
  if (!texts || (event.target.closest && event.target.closest('dialog'))) return;
  event.preventDefault();
  const blob = event.clipboardData ? firstPicture(event.clipboardData.items) : null;
  if (blob) pasteBlob(blob);
  else showBox('message', texts.noClipboardImage);
});

async function pasteButton() {
  if (!texts) return;
  if (!navigator.clipboard || !navigator.clipboard.read) {
    showBox('error', texts.clipboardNoAnswer);
    return;
  }
  let items;
  try {
    items = await navigator.clipboard.read();
  } catch (e) {
    showBox('error', texts.clipboardNoAnswer);
    return;
  }
  for (const item of items) {
    const type = item.types.find((t) => t.startsWith('image/'));
    if (type) return pasteBlob(await item.getType(type));
  }
  showBox('message', texts.noClipboardImage);
}

function copy() {
  if (!texts) return;  // before start-up there is nothing to save or copy
  // The clipboard is asked at once, inside the click, with the picture to follow: some
  // browsers refuse a write that starts after the click's turn.
  const png = send('png').then((message) => message.png);
  try {
    navigator.clipboard.write([new ClipboardItem({ 'image/png': png })])
      .catch(() => showBox('error', texts.clipboardNoAnswer));
  } catch (e) {
    showBox('error', texts.clipboardNoAnswer);
  }
}

// --- gallery -----------------------------------------------------------------------

let galleryGeneration = 0;
let galleryCentre = null;  // the picture point last clicked, else the centre

function refreshGallery() {
  galleryGeneration = -1;  // tiles of the picture before are dropped on arrival
  for (const tile of tileButtons) tile.classList.remove('done', 'failed');
  const [cx, cy] = galleryCentre || [-1, -1];
  send('gallery', { cx, cy, width: TILE_WIDTH, height: TILE_HEIGHT });
}

// Tiles follow their batch's answer in the worker's message order.
function showTile(message) {
  if (message.generation !== galleryGeneration) return;
  const tile = tileButtons[message.tile];
  if (!tile) return;
  const canvas = tile.querySelector('canvas');
  if (message.image) {
    canvas.width = message.image.width;
    canvas.height = message.image.height;
    canvas.getContext('2d').putImageData(message.image, 0, 0);
    tile.classList.add('done');
  } else {
    tile.classList.add('done', 'failed');
  }
}

function showGallery(show) {
  $('gallery').hidden = !show;
  $('app').classList.toggle('with-gallery', show);
  $('gallery-button').setAttribute('aria-expanded', String(show));
  if (show) {
    refreshGallery();
    $('gallery').scrollIntoView({ block: 'nearest' });
  } else {
    send('galleryClose');
  }
}

// --- building the page -------------------------------------------------------------

function runEffect(index) {
  predictedUndo = true;
  $('undo').disabled = false;
  return send('run', { index });
}

// Texts, hints and links named by data-text, data-title and data-href. The built page
// has them already; filling them again keeps a page without them working.
function fillTexts() {
  const all = { ...texts, shrink: effects.find((e) => e.id === 'shrink').caption };
  for (const element of document.querySelectorAll('[data-text]')) {
    element.textContent = all[element.dataset.text];
  }
  for (const element of document.querySelectorAll('[data-title]')) {
    element.title = all[element.dataset.title];
  }
  for (const element of document.querySelectorAll('[data-href]')) {
    element.href = all[element.dataset.href];
  }
}

function start(message) {
  texts = message.texts;
  effects = message.effects;
  fillTexts();

  // The 36 effect buttons, in the window's order (its rows, left to right); the built
  // page already holds them.
  const panel = $('effects');
  if (!panel.querySelector('button')) {
    const buttons = effects.slice(0, 36).map((effect, index) => ({ effect, index }));
    buttons.sort((a, b) => a.effect.top - b.effect.top || a.effect.left - b.effect.left);
    for (const { effect, index } of buttons) {
      const button = document.createElement('button');
      button.type = 'button';
      button.id = effect.id;
      button.dataset.index = index;
      button.dataset.button = effect.button;
      button.textContent = effect.caption;
      panel.append(button);
    }
  }
  for (const button of panel.querySelectorAll('button')) {
    effectButtons[Number(button.dataset.index)] = button;
  }
  $('shrink').dataset.index = effects.findIndex((e) => e.id === 'shrink');

  const tiles = $('tiles');
  effects.slice(0, 36).forEach((effect, index) => {
    const tile = document.createElement('button');
    tile.type = 'button';
    tile.className = 'tile';
    tile.dataset.effect = effect.id;
    tile.title = effect.hint;
    const canvas = document.createElement('canvas');
    canvas.width = TILE_WIDTH;
    canvas.height = TILE_HEIGHT;
    canvas.setAttribute('aria-hidden', 'true');
    const caption = document.createElement('span');
    caption.textContent = effect.caption;
    tile.append(canvas, caption);
    // Through the effect's own button: the same command, busy state and undo.
    tile.addEventListener('click', () => effectButtons[index].click());
    tileButtons[index] = tile;
    tiles.append(tile);
  });

  apply({ answer: { state: message.state, redraw: false } });
  tellView();
  document.body.classList.add('ready');
  performance.mark('lumora-usable');
  showBusy();

  // Files handed over by the system when the installed app is chosen to open them.
  if ('launchQueue' in window) {
    window.launchQueue.setConsumer(async (params) => {
      if (params.files && params.files.length) openFile(await params.files[0].getFile());
    });
  }
}

// Effect buttons work from the first paint: a click before the WebAssembly has started
// waits in the worker's queue like any other.
$('effects').addEventListener('click', (event) => {
  const button = event.target.closest('button[data-index]');
  if (button) runEffect(Number(button.dataset.index));
});
$('shrink').addEventListener('click', () => runEffect(Number($('shrink').dataset.index)));
$('open-button').addEventListener('click', () => $('open').click());
$('open').addEventListener('change', (event) => {
  openFile(event.target.files[0]);
  event.target.value = '';
});
$('copy').addEventListener('click', copy);
$('paste').addEventListener('click', pasteButton);
$('save').addEventListener('click', save);
$('undo').addEventListener('click', () => {
  predictedUndo = false;
  $('undo').disabled = true;
  send('undo');
});
$('gallery-button').addEventListener('click', () => showGallery($('gallery').hidden));
$('gallery-close').addEventListener('click', () => showGallery(false));
$('fit').addEventListener('click', toggleFit);
$('keep-aspect').addEventListener('change', (event) => setKeepAspect(event.target.checked));
$('scroll').addEventListener('dblclick', toggleFit);

// Drop anywhere on the page: the first file is opened, the others ignored.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (!event.relatedTarget) document.body.classList.remove('dragging');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const files = event.dataTransfer && event.dataTransfer.files;
  if (files && files.length) openFile(files[0]);
});

// The before view: the right button or a touch held on the picture, or the backslash
// (yen) key held down.
picture.parentElement.addEventListener('contextmenu', (event) => event.preventDefault());
picture.parentElement.addEventListener('pointerdown', (event) => {
  if (event.pointerType === 'mouse' && event.button === 0) {
    galleryCentre = picturePoint(event);
    if (!$('gallery').hidden) refreshGallery();
    return;
  }
  if (event.pointerType === 'mouse' && event.button !== 2) return;
  clearTimeout(holdTimer);
  holdTimer = setTimeout(startBefore, HOLD_MS);
});
for (const type of ['pointerup', 'pointercancel', 'pointerleave']) {
  picture.parentElement.addEventListener(type, endBefore);
}
const isBeforeKey = (event) => event.key === '\\' || event.key === '¥' || event.code === 'IntlYen';
document.addEventListener('keydown', (event) => {
  if (event.target.closest && event.target.closest('dialog, input, select')) return;
  if (isBeforeKey(event)) {
    if (!event.repeat) startBefore();
    return;
  }
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
  const key = event.key.toLowerCase();
  const actions = {
    o: () => $('open').click(),
    s: save,
    z: () => { if (!$('undo').disabled) $('undo').click(); },
    g: () => showGallery($('gallery').hidden),
    c: () => { if (!String(getSelection())) copy(); else return false; },
  };
  if (actions[key] && actions[key]() !== false) event.preventDefault();
});
document.addEventListener('keyup', (event) => { if (isBeforeKey(event)) endBefore(); });

let keepAspect = false;
try { keepAspect = localStorage.getItem(KEEP_ASPECT_KEY) === '1'; } catch (e) { /* private mode */ }
setKeepAspect(keepAspect);
setFit(true);
showBusy();

// Offline use and installation: the service worker keeps the site's own files.
if ('serviceWorker' in navigator && location.protocol !== 'file:') {
  navigator.serviceWorker.register('sw.js').catch(() => {});
}
