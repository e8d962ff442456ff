// The host window on the page: shown at the largest integer scale that
// fits, reloaded on each frame (the latest wins), with pointer and keys
// sent to the controls in window pixels.
import { fetchScreen, send } from './api.js';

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

  // Page coordinates to window pixels.
  at(event) {
    const r = this.img.getBoundingClientRect();
    const w = this.img.naturalWidth, h = this.img.naturalHeight;
    const x = Math.floor(((event.clientX - r.left) * w) / r.width);
    const y = Math.floor(((event.clientY - r.top) * h) / r.height);
    return { x: Math.min(Math.max(x, 0), w - 1), y: Math.min(Math.max(y, 0), h - 1) };
  }

  bindPointer() {
    const post = (event, action) => {
      if (!this.img.naturalWidth) return;
      const button = event.button === 2 ? 'right' : 'left';
      send('POST', '/api/pointer', { ...this.at(event), button, action }).catch((e) =>
        this.onError(`pointer: ${e.message}`));
    };
    this.img.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 && e.button !== 2) return;
      e.preventDefault();
      this.stage.focus();
      this.img.setPointerCapture(e.pointerId);
      post(e, 'down');
    });
    this.img.addEventListener('pointerup', (e) => {
      if (e.button !== 0 && e.button !== 2) return;
      e.preventDefault();
      post(e, 'up');
    });
    this.img.addEventListener('contextmenu', (e) => e.preventDefault());
  }

  bindKeys() {
    this.stage.addEventListener('keydown', (e) => {
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      const named = ['Enter', 'Escape', 'Backspace', 'Tab', 'Delete', 'ArrowLeft', 'ArrowUp', 'ArrowRight',
        'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown'];
      if (!named.includes(e.key) && [...e.key].length !== 1) return;
      e.preventDefault();
      send('POST', '/api/key', { key: e.key }).catch((err) => this.onError(`key: ${err.message}`));
    });
  }
}
