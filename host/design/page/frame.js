// The property frame in design mode: the platform's own frame window,
// streamed as a picture and driven by the same pointer and key requests
// as the screen ("target": "frame"), so every page behaves as the page
// framework makes it. The pages' prompts show as a message with OK.
import { send } from './api.js';

const token = document.querySelector('meta[name="kiv-token"]').content;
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

    const pointer = (event, action) => {
      if (!this.size || !this.promptBox.hidden) return;
      // The size of the last picture shown: while a newer one loads, the
      // image's own natural size may read 0.
      const at = pixelAt(this.img, event, ...this.size);
      // Shift held extends an edit box's selection.
      this.input('/api/pointer', { ...at, button: buttonName(event), action, shift: event.shiftKey, target: 'frame' });
    };
    bindButtons(this.img, this.stage, pointer);
    // A double click selects a word: after its two clicks, as the platform sends it.
    this.img.addEventListener('dblclick', (e) => { e.preventDefault(); pointer(e, 'dblclick'); });
    this.stage.addEventListener('keydown', (e) => {
      if (!this.promptBox.hidden) return;
      // Shift and Ctrl go with the key (selecting, moving by words); Ctrl+A
      // selects all of an edit box. Copy, cut and paste come as the
      // browser's clipboard events below.
      const ctrl = e.ctrlKey || e.metaKey;
      if (ctrl && e.key.toLowerCase() === 'a' && !e.altKey) {
        e.preventDefault();
        this.input('/api/key', { key: 'a', ctrl: true, target: 'frame' });
        return;
      }
      const named = isWindowKey({ key: e.key, ctrlKey: false, metaKey: false, altKey: false }) && [...e.key].length > 1;
      if (!(isWindowKey(e) || (ctrl && !e.altKey && named))) return;
      e.preventDefault();
      this.input('/api/key', { key: e.key, shift: e.shiftKey, ctrl, target: 'frame' });
    });
    // The browser's clipboard and the platform's: a copy or cut takes the
    // focused edit box's selection (asked for at once, as the event needs
    // its text before it returns); a paste hands the browser's text over.
    for (const action of ['copy', 'cut']) {
      document.addEventListener(action, (e) => {
        if (!this.isOpen || !this.stage.contains(document.activeElement)) return;
        e.preventDefault();
        const text = this.clipboardNow(action);
        if (typeof text === 'string') e.clipboardData.setData('text/plain', text);
      });
    }
    document.addEventListener('paste', (e) => {
      if (!this.isOpen || !this.stage.contains(document.activeElement)) return;
      e.preventDefault();
      const text = e.clipboardData.getData('text/plain');
      this.input('/api/clipboard', { action: 'paste', text });
    });
    window.addEventListener('resize', () => this.fit());
  }

  // Input reaches the frame in the order it was given: one request at a time.
  input(path, body) {
    this.queue = (this.queue || Promise.resolve())
      .then(() => send('POST', path, body))
      .catch((e) => this.onError(`frame: ${e.message}`));
  }

  // The copy or cut of the focused edit box, answered before the
  // clipboard event returns: the text, or null when nothing was selected.
  clipboardNow(action) {
    try {
      const xhr = new XMLHttpRequest();
      xhr.open('POST', '/api/clipboard', false);
      xhr.setRequestHeader('Content-Type', 'application/json');
      xhr.setRequestHeader('X-Kiv-Token', token);
      xhr.send(JSON.stringify({ action }));
      if (xhr.status !== 200) return null;
      return JSON.parse(xhr.responseText).text;
    } catch (e) {
      this.onError(`frame: ${action}: ${e.message}`);
      return null;
    }
  }

  // The largest integer scale (1 or 2) at which the frame fits beside the
  // screen, so that the screen stays in view; 1 where nothing fits.
  fit() {
    if (!this.size) return;
    const [w, h] = this.size;
    const screen = document.getElementById('screen').getBoundingClientRect();
    const room = window.innerWidth - screen.right - 36;
    let scale = Math.max(1, Math.min(Math.floor(room / w), Math.floor((window.innerHeight - 24) / h), 2));
    // On a narrow screen (a phone) the frame takes the width of the page
    // below the tool bar, scaled down to fit it.
    const narrow = window.innerWidth < 720;
    this.root.classList.toggle('narrow', narrow);
    if (narrow) scale = Math.min(1, (window.innerWidth - 16) / w);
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
