// The host window on the page: shown at the largest scale that fits
// (whole factors on a wide viewport, fractional on a narrow one), reloaded on each frame (the latest wins), with pointer and keys
// sent to the controls in window pixels.
import { fetchScreen, send } from './api.js';
import { bindButtons, buttonName, isWindowKey, pixelAt } from './input.js';

export class Screen {
  constructor(stage, img, onError) {
    this.stage = stage;
    this.img = img;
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
      while (this.wanted > this.shown || this.shown === 0) {
        const { frame, url } = await fetchScreen();
        await this.show(url);
        this.shown = frame;
        this.img.dataset.frame = String(frame);
        if (frame >= this.wanted) break;
      }
    } catch (e) {
      this.onError(`screen: ${e.message}`);
    } finally {
      this.loading = false;
    }
  }

  show(url) {
    return new Promise((resolve) => {
      const old = this.img.src;
      this.img.onload = () => {
        if (old.startsWith('blob:')) URL.revokeObjectURL(old);
        this.fit();
        resolve();
      };
      this.img.onerror = () => resolve();
      this.img.src = url;
    });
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
    return { w: this.img.naturalWidth, h: this.img.naturalHeight };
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
      if (!this.img.naturalWidth) return;
      const at = pixelAt(this.img, event, this.img.naturalWidth, this.img.naturalHeight);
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
