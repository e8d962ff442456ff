// The host window on the page: shown at the largest integer scale that
// fits, reloaded on each frame (the latest wins), with pointer and keys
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

  // The largest integer factor at which the window fits the viewport (at
  // least 1): pixels stay whole, so the picture stays exact.
  fit() {
    const w = this.img.naturalWidth, h = this.img.naturalHeight;
    if (!w || !h) return;
    const margin = 24;
    const wide = window.innerWidth >= 2 * w + 300;
    const room = Math.max(1, window.innerWidth - margin);
    const roomH = Math.max(1, window.innerHeight - margin);
    const across = wide ? Math.floor((room - 300) / w) : Math.floor(room / w);
    const scale = Math.max(1, Math.min(across, Math.floor(roomH / h)));
    this.scale = scale;
    this.img.style.width = `${w * scale}px`;
    this.img.style.height = `${h * scale}px`;
    this.img.dataset.scale = String(scale);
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
