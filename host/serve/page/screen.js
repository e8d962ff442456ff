// The host window on the page: a canvas showing the window's pixels at the
// largest scale that fits (whole factors on a wide viewport, fractional on
// a narrow one), kept current from the server's frames (each a delta on top
// of the frame shown, or a whole key frame when none fits), with pointer
// and keys sent to the controls in window pixels.
import { fetchDelta, fetchScreen, send } from './api.js';
import { bindButtons, buttonName, isWindowKey, pixelAt } from './input.js';

// More frames behind than this, a key frame is quicker than the deltas.
const kMaxSteps = 30;

export class Screen {
  constructor(stage, canvas, onError) {
    this.stage = stage;
    this.img = canvas;   // the window's picture (a canvas of its size)
    this.context = canvas.getContext('2d', { alpha: false });
    this.onError = onError;
    this.shown = 0;      // the frame on the page
    this.wanted = 0;     // the newest frame announced
    this.loading = false;
    this.scale = 1;
    this.bindPointer();
    this.bindKeys();
    window.addEventListener('resize', () => this.fit());
  }

  // A frame was announced: load it unless a newer one is already coming.
  want(frame) {
    this.wanted = Math.max(this.wanted, frame);
    if (!this.loading) this.load();
  }

  async load() {
    this.loading = true;
    try {
      let keys = 0;
      while (this.wanted > this.shown || this.shown === 0) {
        const stepped = this.shown !== 0 && this.wanted - this.shown <= kMaxSteps &&
          await this.step().catch(() => false);  // a lost delta: the key frame mends it
        if (stepped) continue;
        // A key frame is the newest picture: if the announcement was of
        // another server's (a restart), the next event sets it right.
        await this.key();
        if (this.shown >= this.wanted || ++keys >= 2) break;
      }
    } catch (e) {
      this.onError(`screen: ${e.message}`);
    } finally {
      this.loading = false;
    }
  }

  // The delta that follows the frame shown, drawn over it; false when the
  // server has none that applies to it (lost, or too old).
  async step() {
    const delta = await fetchDelta(this.shown);
    if (!delta || delta.base !== this.shown) return false;
    const [w, h] = delta.size;
    const resized = w !== this.img.width || h !== this.img.height;
    if (resized && !delta.rects.some((r) => r.x === 0 && r.y === 0 && r.w === w && r.h === h)) return false;
    const bitmaps = await Promise.all(delta.rects.map((r) => decode(r.png)));
    if (resized) this.resize(w, h);
    delta.rects.forEach((r, i) => {
      this.context.drawImage(bitmaps[i], r.x, r.y);
      bitmaps[i].close();
    });
    this.showing(delta.frame, resized);
    return true;
  }

  async key() {
    const { frame, blob } = await fetchScreen();
    const bitmap = await decode(blob);
    this.resize(bitmap.width, bitmap.height);
    this.context.drawImage(bitmap, 0, 0);
    bitmap.close();
    this.showing(frame, true);
  }

  resize(w, h) {
    if (this.img.width !== w) this.img.width = w;
    if (this.img.height !== h) this.img.height = h;
  }

  showing(frame, whole) {
    this.shown = frame;
    this.img.dataset.frame = String(frame);
    if (!whole) return;
    this.fit();
    // Whoever lays things out over the picture (the designer) hears of it
    // as of an image's load.
    this.img.dispatchEvent(new Event('load'));
  }

  // How the window is scaled: "integer" (the largest whole factor that
  // fits, at least 1: pixels stay whole, the picture exact) or "fit" (the
  // largest factor that fits, fractional, still pixelated), the default on
  // a narrow viewport, where a whole factor would leave a phone at 1x. The
  // page's address may choose one: ?scale=integer or ?scale=fit.
  scaleMode() {
    const asked = new URLSearchParams(location.search).get('scale');
    if (asked === 'integer' || asked === 'fit') return asked;
    return window.innerWidth < 720 ? 'fit' : 'integer';
  }

  // The window's size in its own pixels (0 x 0 before the first frame).
  size() {
    return { w: this.img.width, h: this.img.height };
  }

  fit() {
    const { w, h } = this.size();
    if (!w || !h) return;
    const margin = 24;
    const wide = window.innerWidth >= 2 * w + 300;
    const bar = document.getElementById('statusbar');
    const top = bar ? bar.getBoundingClientRect().height : 0;
    const room = Math.max(1, (wide ? window.innerWidth - 300 : window.innerWidth) - margin);
    const roomH = Math.max(1, window.innerHeight - top - margin);
    let scale;
    if (this.scaleMode() === 'fit') {
      // Whole device pixels where they can be had; never wider than the room.
      scale = Math.min(room / w, roomH / h);
      scale = Math.max(0.25, Math.floor(scale * w) / w);
    } else {
      scale = Math.max(1, Math.min(Math.floor(room / w), Math.floor(roomH / h)));
    }
    this.scale = scale;
    this.img.style.width = `${Math.round(w * scale)}px`;
    this.img.style.height = `${Math.round(h * scale)}px`;
    this.img.dataset.scale = String(scale);
    this.stage.dispatchEvent(new CustomEvent('kiv-layout'));
  }

  bindPointer() {
    bindButtons(this.img, this.stage, (event, action) => {
      if (!this.shown) return;
      const at = pixelAt(this.img, event, this.img.width, this.img.height);
      send('POST', '/api/pointer', { ...at, button: buttonName(event), action }).catch((e) =>
        this.onError(`pointer: ${e.message}`));
    });
  }

  bindKeys() {
    this.stage.addEventListener('keydown', (e) => {
      if (!isWindowKey(e)) return;
      e.preventDefault();
      send('POST', '/api/key', { key: e.key }).catch((err) => this.onError(`key: ${err.message}`));
    });
  }
}

// A PNG as a bitmap of exactly its pixels.
function decode(blob) {
  return createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
}
