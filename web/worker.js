// SPDX-License-Identifier: MIT
// The worker that owns the picture: it holds the WebAssembly core, runs the page's
// commands one at a time in the order they were clicked, and answers each with the
// state and, when the picture changed, a bitmap to show. Gallery tiles are worked on
// only while no command waits, one tile at a time.
'use strict';

// A cross-origin isolated page may share memory with threads, so it gets the module
// that runs the effects' row passes on several cores; any other page the plain one.
const threaded = self.crossOriginIsolated === true;
const moduleScript = threaded ? 'lumora-web-mt.js' : 'lumora-web.js';
importScripts(moduleScript);

let core = null;       // the WebAssembly module
const commands = [];   // the page's commands, oldest first
let running = false;
let tiles = null;      // {generation, next, region} while gallery tiles are due
let tileGeneration = 0;

const call = (name, types, args) =>
  core.ccall(name, 'string', types, args);
const json = (text) => JSON.parse(text);
// The module's memory as bytes. Shared memory may have been grown by another thread,
// which leaves this thread's view short, so the threaded module's is looked up afresh.
const heap = () => (threaded ? new Uint8Array(core.wasmMemory.buffer) : core.HEAPU8);

// Rows per strip when pixels cross between the core and a canvas: a few megabytes, so
// no whole-picture RGBA copy is ever made.
const stripRows = (width) => Math.max(1, Math.floor((4 << 20) / (width * 4)));

function outOfMemory() {
  const e = new Error('out of memory');
  e.outOfMemory = true;
  return e;
}

// What is shown of a picture: all of it up to this many pixels and this side, else
// every second, third, ... row and column, so a huge picture never needs a canvas the
// browser cannot make (24 megapixels are shown whole in actual size).
const DISPLAY_PIXELS = 40e6;
const DISPLAY_SIDE = 16384;
// The picture area in device pixels, and whether the fit view is on: the fit view drops
// rows and columns anyway, so it is drawn from every step-th of them as long as twice
// the area's pixels remain. A 24-megapixel photo then costs a canvas of a few
// megapixels instead of 96 MB.
let view = { fit: true, width: 0, height: 0 };
let shownStep = 1;
function displayStep(width, height) {
  let step = Math.max(1, Math.ceil(Math.sqrt(width * height / DISPLAY_PIXELS)));
  if (view.fit && view.width > 0 && view.height > 0) {
    step = Math.max(step, Math.floor(Math.min(width / (2 * view.width),
                                              height / (2 * view.height))));
  }
  while (Math.ceil(width / step) > DISPLAY_SIDE || Math.ceil(height / step) > DISPLAY_SIDE) step++;
  return step;
}

// The working picture (which 0) or the undo snapshot (which 1) as an ImageBitmap.
function render(which, width, height, whole = false) {
  const step = whole ? 1 : displayStep(width, height);
  if (which === 0 && !whole) shownStep = step;
  const w = Math.ceil(width / step), h = Math.ceil(height / step);
  const canvas = new OffscreenCanvas(w, h);
  const context = canvas.getContext('2d');
  if (!context) throw outOfMemory();
  const rows = stripRows(w);
  for (let y = 0; y < h; y += rows) {
    const n = Math.min(rows, h - y);
    const ptr = core._lw_render(which, y, n, step);
    if (!ptr) throw outOfMemory();
    // ImageData takes no view of shared memory: the threaded module's rows are copied.
    const bytes = threaded ? new Uint8ClampedArray(heap().slice(ptr, ptr + w * n * 4).buffer)
                           : new Uint8ClampedArray(core.HEAPU8.buffer, ptr, w * n * 4);
    context.putImageData(new ImageData(bytes, w, n), 0, y);
  }
  core._lw_release_output();
  return canvas.transferToImageBitmap();
}

// Copies `bytes` into the core's input buffer; false when the memory is not there.
function toInput(bytes) {
  const ptr = core._lw_input(bytes.length);
  if (!ptr) return false;
  heap().set(bytes, ptr);
  return true;
}

// A picture the browser can decode (PNG, WebP, GIF, ...) handed to the core as RGBA
// strips; null when the browser cannot decode it.
async function decodeWithBrowser(blob) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(blob, {
      premultiplyAlpha: 'none', colorSpaceConversion: 'none', imageOrientation: 'from-image',
    });
  } catch (e) {
    return null;
  }
  try {
    const { width, height } = bitmap;
    const begun = json(call('lw_rgba_begin', ['number', 'number'], [width, height]));
    if (!begun.ok) return { answer: begun };
    const canvas = new OffscreenCanvas(width, height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) throw outOfMemory();
    context.drawImage(bitmap, 0, 0);
    const rows = stripRows(width);
    for (let y = 0; y < height; y += rows) {
      const n = Math.min(rows, height - y);
      const strip = context.getImageData(0, y, width, n, { colorSpace: 'srgb' });
      if (!toInput(strip.data)) throw outOfMemory();
      core._lw_rgba_rows(y, n);
    }
    return { ok: true };
  } catch (e) {
    core._lw_rgba_cancel();
    if (e instanceof RangeError || e.outOfMemory) throw outOfMemory();
    throw e;
  } finally {
    bitmap.close();
  }
}

// An answer of the core plus, when the picture changed, the bitmap to show.
function reply(id, answer, extra = {}) {
  // The WebAssembly memory's size, for whoever measures what a picture costs.
  const message = { id, answer, memory: heap().buffer.byteLength, ...extra };
  const transfer = [];
  if (answer.redraw) {
    message.bitmap = render(0, answer.state.width, answer.state.height);
    transfer.push(message.bitmap);
  }
  if (message.before) transfer.push(message.before);
  postMessage(message, transfer);
}

const handlers = {
  async open({ name, blob, pasted }) {
    if (!pasted) {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      if (!toInput(bytes)) throw outOfMemory();
      const answer = json(call('lw_open', ['string', 'number'], [name, bytes.length]));
      core._lw_release_input();
      if (!answer.refused) return answer;
    }
    const decoded = await decodeWithBrowser(blob);
    if (decoded && decoded.answer) return decoded.answer;
    if (decoded) return json(call('lw_rgba_end', ['string', 'number'], [name, pasted ? 1 : 0]));
    if (pasted) {
      const answer = json(call('lw_state', [], []));
      return { ...answer, box: 'message', text: texts.unreadableClipboardImage };
    }
    return json(call('lw_refuse', ['string'], [name]));
  },
  run({ index }) {
    return json(call('lw_run', ['number'], [index]));
  },
  undo() {
    return json(call('lw_undo', [], []));
  },
  // The snapshot for the before view.
  before() {
    const answer = json(call('lw_state', [], []));
    const bitmap = render(1, core._lw_snapshot_width(), core._lw_snapshot_height());
    return { ...answer, before: bitmap, beforeWidth: core._lw_snapshot_width(),
             beforeHeight: core._lw_snapshot_height() };
  },
  saveName({ typed, filter }) {
    return json(call('lw_save_name', ['string', 'number'], [typed, filter]));
  },
  save({ name, answer }) {
    const result = json(call('lw_save', ['string', 'string'], [name, answer == null ? '' : answer]));
    if (!result.box) {
      const ptr = core._lw_output();
      const size = core._lw_output_size();
      const kind = /\.bmp$/i.test(name) ? 'image/bmp' : 'image/jpeg';
      result.file = new Blob([heap().slice(ptr, ptr + size)], { type: kind });
      core._lw_release_output();
    }
    return result;
  },
  // The working picture as PNG, for the clipboard (the browser's encoder).
  async png() {
    const answer = json(call('lw_state', [], []));
    const bitmap = render(0, answer.state.width, answer.state.height, true);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    canvas.getContext('bitmaprenderer').transferFromImageBitmap(bitmap);
    return { ...answer, png: await canvas.convertToBlob({ type: 'image/png' }) };
  },
  gallery({ cx, cy, width, height }) {
    const region = json(call('lw_gallery_begin', ['number', 'number', 'number', 'number'],
                             [cx, cy, width, height]));
    tiles = { generation: ++tileGeneration, next: 0, region };
    return { ...json(call('lw_state', [], [])), region, generation: tiles.generation };
  },
  // The picture area changed size or view: drawn again when what is shown would differ.
  view({ fit, width, height }) {
    view = { fit, width, height };
    const answer = json(call('lw_state', [], []));
    const { width: w, height: h } = answer.state;
    return { ...answer, redraw: displayStep(w, h) !== shownStep, viewOnly: true };
  },
  galleryClose() {
    tiles = null;
    core._lw_gallery_end();
    return json(call('lw_state', [], []));
  },
};

let texts = {};

async function runCommand(message) {
  const { id, type } = message;
  try {
    const answer = await handlers[type](message);
    const extra = {};
    for (const key of ['before', 'beforeWidth', 'beforeHeight', 'file', 'png', 'region',
                       'generation', 'name', 'kind', 'viewOnly']) {
      if (answer[key] === undefined) continue;
      extra[key] = answer[key];
      delete answer[key];
    }
    reply(id, answer, extra);
  } catch (e) {
    // Memory the browser would not give (a canvas, a buffer) is told as the core
    // tells its own; the core's state is untouched by a failure out here.
    const state = json(call('lw_state', [], [])).state;
    const text = e && (e.outOfMemory || e instanceof RangeError) ? texts.outOfMemory
                                                                 : texts.unknownError;
    postMessage({ id, answer: { state, redraw: false, box: 'error', text } });
  }
}

function tileStep() {
  const batch = tiles;
  const index = batch.next++;
  const answer = json(call('lw_gallery_tile', ['number'], [index]));
  let image = null;
  try {
    if (!answer.failed) {
      const start = core._lw_output();
      const bytes = heap().slice(start, start + answer.width * answer.height * 4);
      image = new ImageData(new Uint8ClampedArray(bytes.buffer), answer.width, answer.height);
    }
  } catch (e) {
    image = null;  // shown as a failed tile, as the window marks one
  }
  core._lw_release_output();
  if (batch.next >= 36) {
    core._lw_gallery_end();
    tiles = null;
  }
  postMessage({ tile: index, generation: batch.generation, image },
              image ? [image.data.buffer] : []);
}

// One command, or else one tile, per turn; a message channel gives the turns without
// the clamping of timers, and lets new commands arrive between tiles.
const turn = new MessageChannel();
let turnPending = false;
function schedule() {
  if (!turnPending) {
    turnPending = true;
    turn.port2.postMessage(0);
  }
}
turn.port1.onmessage = async () => {
  turnPending = false;
  if (running || !core) return;
  if (commands.length) {
    running = true;
    await runCommand(commands.shift());
    running = false;
  } else if (tiles) {
    tileStep();
  }
  if (commands.length || tiles) schedule();
};

onmessage = (event) => {
  commands.push(event.data);
  schedule();
};

// The threaded module's own workers load it by this name (a worker has no script
// element to tell it).
createLumora({ mainScriptUrlOrBlob: moduleScript }).then((module) => {
  core = module;
  const start = json(core.ccall('lw_init', 'string', [], []));
  texts = start.texts;
  postMessage({ ready: true, threads: core._lw_threads(), ...start });
  schedule();
}).catch((e) => {
  postMessage({ failed: String(e) });
});
