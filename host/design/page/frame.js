// The property frame in design mode: the platform's own frame window,
// streamed as a picture and driven by the same pointer and key requests
// as the screen ("target": "frame"), so every page behaves as the page
// framework makes it. The pages' prompts show as a message with OK.
import { send } from './api.js';
import { bindButtons, buttonName, isWindowKey, pixelAt } from './input.js';

function el(tag, props = {}, children = []) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const c of children) e.append(c);
  return e;
}

export class Frames {
  constructor(events, onError) {
    this.onError = onError;
    this.shown = 0;
    this.wanted = 0;
    this.loading = false;
    this.isOpen = false;
    this.build();
    events.addEventListener('frame', (e) => {
      if (!e.data.startsWith('{')) return;  // the screen's
      const f = JSON.parse(e.data);
      if (f.target !== 'frame') return;
      if (f.open === false) return this.closed();
      this.want(f.frame);
    });
    events.addEventListener('prompt', (e) => this.prompt(JSON.parse(e.data).text));
  }

  build() {
    this.img = el('img', { id: 'frame-image', alt: 'property frame', draggable: false });
    this.stage = el('div', { id: 'frame-stage', tabIndex: 0,
      ariaLabel: 'property frame: clicks and keys go to its items' }, [this.img]);
    this.root = el('div', { id: 'frame', hidden: true, role: 'dialog', ariaModal: 'true' }, [this.stage]);
    this.message = el('p', { id: 'prompt-text' });
    this.ok = el('button', { type: 'button', id: 'prompt-ok', textContent: 'OK' });
    this.promptBox = el('div', { id: 'prompt', hidden: true, role: 'alertdialog', ariaModal: 'true' }, [
      el('div', { className: 'box' }, [this.message, this.ok])]);
    this.ok.addEventListener('click', () => this.dismiss());
    this.promptBox.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === 'Escape') { e.preventDefault(); this.dismiss(); }
    });
    document.body.append(this.root, this.promptBox);

    bindButtons(this.img, this.stage, (event, action) => {
      if (!this.size || !this.promptBox.hidden) return;
      // The size of the last picture shown: while a newer one loads, the
      // image's own natural size may read 0.
      const at = pixelAt(this.img, event, ...this.size);
      this.input('/api/pointer', { ...at, button: buttonName(event), action, target: 'frame' });
    });
    this.stage.addEventListener('keydown', (e) => {
      if (!this.promptBox.hidden || !isWindowKey(e)) return;
      e.preventDefault();
      this.input('/api/key', { key: e.key, target: 'frame' });
    });
    window.addEventListener('resize', () => this.fit());
  }

  // Input reaches the frame in the order it was given: one request at a time.
  input(path, body) {
    this.queue = (this.queue || Promise.resolve())
      .then(() => send('POST', path, body))
      .catch((e) => this.onError(`frame: ${e.message}`));
  }

  // The largest integer scale (1 or 2) at which the frame fits beside the
  // screen, so that the screen stays in view; 1 where nothing fits.
  fit() {
    if (!this.size) return;
    const [w, h] = this.size;
    const screen = document.getElementById('screen').getBoundingClientRect();
    const room = window.innerWidth - screen.right - 36;
    const scale = Math.max(1, Math.min(Math.floor(room / w), Math.floor((window.innerHeight - 24) / h), 2));
    this.img.style.width = `${w * scale}px`;
    this.img.style.height = `${h * scale}px`;
    this.img.dataset.scale = String(scale);
  }

  async open(names) {
    try {
      const state = await send('POST', '/api/frame', { names });
      this.root.hidden = false;
      this.isOpen = true;
      this.shown = 0;
      this.want(state.frame);
      this.stage.focus();
    } catch (e) {
      this.onError(`properties: ${e.message}`);
      if (e.status === 409) { this.root.hidden = false; this.isOpen = true; this.want(this.wanted || 1); }
    }
  }

  want(frame) {
    this.wanted = Math.max(this.wanted, frame);
    if (this.root.hidden) { this.root.hidden = false; this.isOpen = true; }
    if (!this.loading) this.load();
  }

  async load() {
    this.loading = true;
    try {
      while (this.isOpen && (this.wanted > this.shown || this.shown === 0)) {
        const res = await fetch('/frame.png', { cache: 'no-store' });
        if (!res.ok) break;
        const frame = Number(res.headers.get('X-Kiv-Frame') || 0);
        const url = URL.createObjectURL(await res.blob());
        await new Promise((resolve) => {
          const old = this.img.src;
          this.img.onload = () => {
            if (old.startsWith('blob:')) URL.revokeObjectURL(old);
            this.size = [this.img.naturalWidth, this.img.naturalHeight];
            this.fit();
            resolve();
          };
          this.img.onerror = () => resolve();
          this.img.src = url;
        });
        this.shown = frame;
        this.img.dataset.frame = String(frame);
        if (frame >= this.wanted) break;
      }
    } catch (e) {
      this.onError(`frame: ${e.message}`);
    } finally {
      this.loading = false;
    }
  }

  closed() {
    this.isOpen = false;
    this.size = null;
    this.root.hidden = true;
    this.shown = 0;
    this.wanted = 0;
    delete this.img.dataset.frame;
  }

  prompt(text) {
    this.message.textContent = text;
    this.promptBox.hidden = false;
    this.ok.focus();
  }

  dismiss() {
    this.promptBox.hidden = true;
    if (this.isOpen) this.stage.focus();
  }
}
