// Design mode of the screen page (kivhost serve --design FILE): an overlay
// over the window in which a click selects a control (shift-click adds it),
// a drag moves the selection and a corner drag sizes a control, and a tool
// bar that adds, removes, undoes, opens the property frame and saves. The
// server does every change; the page shows what it answers.
import { send } from './api.js';
import { Frames } from './frame.js';

const kCorners = ['nw', 'ne', 'sw', 'se'];
// A press that moves less than this (in page pixels) is a click.
const kDragSlop = 3;

function el(tag, props = {}, children = []) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const c of children) e.append(c);
  return e;
}

export async function startDesign({ screen, events, addLine }) {
  const res = await fetch('/api/design', { cache: 'no-store' });
  if (!res.ok) return null;  // not in design mode: the page stays the runtime's
  const info = await res.json();
  const frames = info.frame ? new Frames(events, (m) => addLine(`! ${m}`)) : null;
  const design = new Designer(screen, addLine, info, frames);
  events.addEventListener('controls', () => design.refresh());
  // A page applied in the property frame may have changed any property.
  events.addEventListener('frame', (e) => { if (e.data.startsWith('{')) design.reloadProperties(); });
  events.addEventListener('open', () => design.refresh());
  await design.refresh();
  return design;
}

class Designer {
  constructor(screen, addLine, info, frames) {
    this.screen = screen;
    this.addLine = addLine;
    this.frames = frames;
    this.window = info.window;  // [w, h]
    this.classes = info.classes;
    // Each class's short name by ProgID, as the server gives them.
    this.names = info.names || {};
    this.controls = [];         // as GET /api/controls lists them
    this.selection = [];
    this.undoDepth = 0;
    this.unsaved = false;
    this.drag = null;
    document.body.classList.add('designing');
    document.title = 'KivControl designer';
    this.buildToolbar();
    this.buildOverlay();
    window.addEventListener('resize', () => this.layout());
    screen.img.addEventListener('load', () => this.layout());
    window.addEventListener('beforeunload', (e) => {
      if (this.unsaved) { e.preventDefault(); e.returnValue = ''; }
    });
  }

  // ---- the tool bar ----
  buildToolbar() {
    this.classSelect = el('select', { id: 'design-class', title: 'class of the control to add' },
      this.classes.map((c) => el('option', { value: c, textContent: this.names[c] || c })));
    this.nameInput = el('input', { id: 'design-name', placeholder: 'name (automatic)', size: 12,
      autocomplete: 'off', spellcheck: false, maxLength: 64 });
    const button = (id, text, title, onClick) => {
      const b = el('button', { type: 'button', id, textContent: text, title });
      b.addEventListener('click', onClick);
      return b;
    };
    this.addButton = button('design-add', 'Add', 'add a control of this class at the top left', () => this.add());
    this.propertiesButton = button('design-properties', 'Properties…',
      'open the property pages of the selection', () => this.properties());
    this.deleteButton = button('design-delete', 'Delete', 'remove the selection (Delete key)', () => this.remove());
    this.undoButton = button('design-undo', 'Undo', 'undo the last move, size, add or delete (Ctrl+Z)',
      () => this.undo());
    this.saveButton = button('design-save', 'Save', 'write the screen file', () => this.save());
    this.rectInputs = ['left', 'top', 'right', 'bottom'].map((side) => {
      const i = el('input', { type: 'number', className: 'design-rect', title: side, step: 1,
        ariaLabel: side });
      i.dataset.side = side;
      // Typed values stay until they make a rectangle that can be placed.
      i.addEventListener('input', () => { this.rectTyped = true; });
      i.addEventListener('change', () => this.typedRect());
      return i;
    });
    // Any property of the selected control by name, as the runtime's PUT
    // writes it: for what the pages do not edit (the swatches show colours
    // but choose none, and live values have no page).
    this.propSelect = el('select', { id: 'design-prop', title: 'property of the selected control' });
    this.propValue = el('input', { id: 'design-value', placeholder: 'value', size: 12, autocomplete: 'off',
      spellcheck: false });
    this.propButton = button('design-set', 'Set', 'write the value to the property', () => this.setProperty());
    this.propSelect.addEventListener('change', () => this.showProperty(true));
    this.propValue.addEventListener('keydown', (e) => { if (e.key === 'Enter') this.setProperty(); });
    this.selectionText = el('span', { id: 'design-selection' });
    this.statusText = el('span', { id: 'design-status', role: 'status' });
    this.bar = el('section', { id: 'design' }, [
      el('div', { className: 'row' }, [this.classSelect, this.nameInput, this.addButton]),
      el('div', { className: 'row' }, [this.propertiesButton, this.deleteButton, this.undoButton,
        this.saveButton]),
      el('div', { className: 'row' }, [this.selectionText, ...this.rectInputs]),
      el('div', { className: 'row' }, [this.propSelect, this.propValue, this.propButton]),
      el('div', { className: 'row' }, [this.statusText]),
    ]);
    const main = document.querySelector('main');
    main.insertBefore(this.bar, main.children[1] || null);
  }

  status(text, bad = false) {
    this.statusText.textContent = text;
    this.statusText.classList.toggle('bad', bad);
  }

  // Runs one request after those before it (a click and the shift-click
  // after it arrive in that order); a refusal shows the server's reason.
  request(method, path, body, what) {
    return this.enqueue(async () => {
      try {
        const data = await send(method, path, body);
        return data === null ? {} : data;
      } catch (e) {
        this.status(`${what}: ${e.message}`, true);
        return null;
      }
    });
  }

  // Requests and reloads of the state run one after the other, so an
  // older answer never overwrites a newer one.
  enqueue(fn) {
    const next = (this.queue || Promise.resolve()).then(fn, fn);
    this.queue = next.catch(() => {});
    return next;
  }

  async changed(what) {
    this.unsaved = true;
    this.status(`${what} (not saved)`);
    await this.refresh();
  }

  // ---- the overlay ----
  buildOverlay() {
    const stage = this.screen.stage;
    stage.classList.add('design-stage');
    this.overlay = el('div', { id: 'design-overlay', tabIndex: 0,
      ariaLabel: 'the screen in design mode: click selects, drag moves, corners size' });
    stage.append(this.overlay);
    this.overlay.addEventListener('pointerdown', (e) => this.pointerDown(e));
    this.overlay.addEventListener('pointermove', (e) => this.pointerMove(e));
    this.overlay.addEventListener('pointerup', (e) => this.pointerUp(e));
    this.overlay.addEventListener('pointercancel', () => { this.drag = null; this.layout(); });
    this.overlay.addEventListener('contextmenu', (e) => e.preventDefault());
    this.overlay.addEventListener('keydown', (e) => this.key(e));
  }

  scale() {
    const r = this.screen.img.getBoundingClientRect();
    return r.width && this.window[0] ? r.width / this.window[0] : 1;
  }

  refresh() {
    return this.enqueue(async () => {
      const [list, info] = await Promise.all([
        fetch('/api/controls', { cache: 'no-store' }).then((r) => r.json()),
        fetch('/api/design', { cache: 'no-store' }).then((r) => r.json()),
      ]).catch(() => [null, null]);
      if (!list || !info) return;
      this.controls = list;
      // A selection on its way to the server is newer than this answer.
      if (!this.selecting) this.selection = info.selection;
      this.undoDepth = info.undo;
      if (!this.drag) this.layout();
    });
  }

  // The boxes of the controls, each at its rectangle; the selected ones
  // with a handle at each corner.
  layout() {
    const s = this.scale();
    this.overlay.replaceChildren();
    for (const c of this.controls) {
      // While dragged, and until the server answered the drop, a box shows
      // where it is going.
      const moving = (this.drag && this.drag.rects) || this.placing || {};
      const rect = moving[c.name] || c.rect;
      const box = el('div', { className: 'design-box' });
      box.dataset.name = c.name;
      box.dataset.rect = rect.join(',');
      box.title = `${c.name} (${this.names[c.progid] || c.class})`;
      Object.assign(box.style, {
        left: `${rect[0] * s}px`, top: `${rect[1] * s}px`,
        width: `${Math.max(0, rect[2] - rect[0]) * s}px`, height: `${Math.max(0, rect[3] - rect[1]) * s}px`,
      });
      if (this.selection.includes(c.name)) {
        box.classList.add('selected');
        for (const corner of kCorners) {
          const h = el('div', { className: `design-handle ${corner}` });
          h.dataset.corner = corner;
          box.append(h);
        }
      }
      this.overlay.append(box);
    }
    const one = this.selection.length === 1 ? this.controls.find((c) => c.name === this.selection[0]) : null;
    this.selectionText.textContent = this.selection.length
      ? `selected: ${this.selection.join(', ')}` : 'nothing selected';
    if (!one || one.name !== this.rectFor) this.rectTyped = false;
    this.rectFor = one ? one.name : null;
    // Nothing is written into the fields while a person types in them.
    const editing = this.rectInputs.includes(document.activeElement) && one;
    this.rectInputs.forEach((input, i) => {
      input.disabled = !one;
      if (!this.rectTyped && !editing) input.value = one ? one.rect[i] : '';
    });
    this.propertiesButton.disabled = this.selection.length === 0 || !this.frames;
    if (!this.frames) this.propertiesButton.title = 'this kivhost has no property frame yet';
    this.deleteButton.disabled = this.selection.length === 0;
    for (const e of [this.propSelect, this.propValue, this.propButton]) e.disabled = !one;
    if (one && one.name !== this.propsFor) this.loadProperties(one.name);
    if (!one) { this.propsFor = null; this.propSelect.replaceChildren(); this.propValue.value = ''; }
    this.undoButton.disabled = this.undoDepth === 0;
  }

  // ---- selecting, moving, sizing ----
  pointerDown(e) {
    if (e.button !== 0) return;
    e.preventDefault();
    this.overlay.focus();
    const box = e.target.closest('.design-box');
    const corner = e.target.dataset.corner;
    if (!box) {
      // A press on no control clears the selection.
      if (!e.shiftKey && this.selection.length) this.select([]);
      return;
    }
    const name = box.dataset.name;
    let selection = this.selection;
    if (e.shiftKey) {
      selection = selection.includes(name) ? selection.filter((n) => n !== name) : [...selection, name];
      this.select(selection);
      return;
    }
    if (!selection.includes(name)) {
      selection = [name];
      this.select(selection);
    }
    const moving = corner ? [name] : selection;
    this.drag = {
      pointer: e.pointerId, x: e.clientX, y: e.clientY, name, corner, moved: false,
      // From where the boxes show them (a drop may still be on its way).
      start: Object.fromEntries(moving.map((n) =>
        [n, (this.placing && this.placing[n]) || this.controls.find((c) => c.name === n).rect])),
      rects: {},
    };
    this.overlay.setPointerCapture(e.pointerId);
  }

  pointerMove(e) {
    const d = this.drag;
    if (!d || d.pointer !== e.pointerId) return;
    if (!d.moved && Math.hypot(e.clientX - d.x, e.clientY - d.y) < kDragSlop) return;
    d.moved = true;
    const s = this.scale();
    let dx = Math.round((e.clientX - d.x) / s), dy = Math.round((e.clientY - d.y) / s);
    const [W, H] = this.window;
    if (d.corner) {
      const [l, t, r, b] = d.start[d.name];
      let nl = l, nt = t, nr = r, nb = b;
      if (d.corner.includes('w')) nl = Math.min(Math.max(0, l + dx), r - 1);
      if (d.corner.includes('e')) nr = Math.max(Math.min(W, r + dx), l + 1);
      if (d.corner.includes('n')) nt = Math.min(Math.max(0, t + dy), b - 1);
      if (d.corner.includes('s')) nb = Math.max(Math.min(H, b + dy), t + 1);
      d.rects = { [d.name]: [nl, nt, nr, nb] };
    } else {
      // The selection moves as one, and stays inside the window.
      for (const [l, t, r, b] of Object.values(d.start)) {
        dx = Math.min(Math.max(dx, -l), W - r);
        dy = Math.min(Math.max(dy, -t), H - b);
      }
      d.rects = Object.fromEntries(Object.entries(d.start).map(([n, [l, t, r, b]]) =>
        [n, [l + dx, t + dy, r + dx, b + dy]]));
    }
    this.layout();
  }

  async pointerUp(e) {
    const d = this.drag;
    if (!d || d.pointer !== e.pointerId) return;
    this.drag = null;
    if (!d.moved) {
      // A click on one of several selected controls selects it alone.
      if (!d.corner && this.selection.length > 1) this.select([d.name]);
      return;
    }
    this.placing = d.rects;
    try {
      await this.place(d.rects, d.corner ? 'sized' : 'moved');
    } finally {
      this.placing = null;
      this.layout();
    }
  }

  async place(rects, what) {
    let done = 0;
    for (const [name, rect] of Object.entries(rects)) {
      const c = this.controls.find((x) => x.name === name);
      if (c && c.rect.every((v, i) => v === rect[i])) continue;
      if (await this.request('PUT', `/api/controls/${encodeURIComponent(name)}/rect`, { rect }, what)) done++;
    }
    if (done) await this.changed(`${what} ${Object.keys(rects).join(', ')}`);
    else this.layout();
  }

  async select(names) {
    this.selection = names;  // shown at once; the server's answer follows
    this.layout();
    this.selecting = (this.selecting || 0) + 1;
    const done = await this.request('POST', '/api/select', { names }, 'select');
    this.selecting--;
    if (done) await this.refresh();
  }

  // The typed rectangle is placed once it is one: whole numbers, inside the
  // window, at least a pixel; until then the fields keep what was typed.
  async typedRect() {
    if (this.selection.length !== 1) return;
    const rect = this.rectInputs.map((i) => (i.value.trim() === '' ? NaN : Number(i.value)));
    const [W, H] = this.window;
    const [l, t, r, b] = rect;
    if (rect.some((v) => !Number.isInteger(v))) return this.status('left, top, right, bottom: whole numbers', true);
    if (!(l >= 0 && t >= 0 && r <= W && b <= H && r > l && b > t))
      return this.status(`${rect.join(' ')}: not yet a rectangle inside the ${W} x ${H} window`, true);
    this.rectTyped = false;
    await this.place({ [this.selection[0]]: rect }, 'placed');
  }

  key(e) {
    // Keys here are the designer's: none goes on to the screen's controls
    // (nor to a field of the property frame that holds the focus).
    e.stopPropagation();
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'z') {
      e.preventDefault();
      this.undo();
      return;
    }
    if (e.key === 'Delete' || e.key === 'Backspace') {
      e.preventDefault();
      this.remove();
      return;
    }
    const arrows = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    if (arrows[e.key] && this.selection.length) {
      e.preventDefault();
      const step = e.shiftKey ? 10 : 1;
      const [dx, dy] = arrows[e.key].map((v) => v * step);
      const [W, H] = this.window;
      const rects = {};
      for (const n of this.selection) {
        const [l, t, r, b] = this.controls.find((c) => c.name === n).rect;
        if (l + dx < 0 || t + dy < 0 || r + dx > W || b + dy > H) return;
        rects[n] = [l + dx, t + dy, r + dx, b + dy];
      }
      this.place(rects, 'moved');
    }
  }

  // ---- one property by name ----
  async loadProperties(name) {
    this.propsFor = name;
    const res = await fetch(`/api/controls/${encodeURIComponent(name)}`, { cache: 'no-store' });
    if (!res.ok || this.propsFor !== name) return;
    this.props = (await res.json()).properties;
    const keep = this.propSelect.value;
    this.propSelect.replaceChildren(...Object.keys(this.props).map((p) => el('option', { value: p, textContent: p })));
    if (keep in this.props) this.propSelect.value = keep;
    this.showProperty();
  }

  reloadProperties() {
    if (!this.propsFor) return;
    this.propsFor = null;
    this.layout();
  }

  showProperty(force = false) {
    // A value being typed is not overwritten by a reload.
    if (!force && document.activeElement === this.propValue) return;
    const v = this.props ? this.props[this.propSelect.value] : undefined;
    this.propValue.value = v === undefined ? '' : String(v);
  }

  async setProperty() {
    const name = this.propsFor, prop = this.propSelect.value;
    if (!name || !prop) return;
    const path = `/api/controls/${encodeURIComponent(name)}/properties/${encodeURIComponent(prop)}`;
    if (!await this.request('PUT', path, { value: this.propValue.value }, prop)) return;
    this.unsaved = true;
    this.status(`${name}.${prop} set (not saved)`);
    this.propsFor = null;  // read back what the control holds now
    this.layout();
  }

  // ---- the tool bar's requests ----
  freeName(progid) {
    const stem = this.names[progid] || 'control';
    for (let i = 1; ; i++) {
      const name = `${stem}${i}`;
      if (!this.controls.some((c) => c.name === name)) return name;
    }
  }

  async add() {
    const progid = this.classSelect.value;
    const name = this.nameInput.value.trim() || this.freeName(progid);
    // Each new control a little further in, so none hides the last one.
    const [W, H] = this.window;
    const offset = (this.controls.length % 8) * 10;
    const w = Math.min(100, W), h = Math.min(50, H);
    const l = Math.min(offset, W - w), t = Math.min(offset, H - h);
    if (!await this.request('POST', '/api/controls', { name, progid, rect: [l, t, l + w, t + h] }, 'add')) return;
    this.nameInput.value = '';
    await this.select([name]);
    await this.changed(`added ${name}`);
  }

  async remove() {
    const names = [...this.selection];
    let done = 0;
    for (const n of names)
      if (await this.request('DELETE', `/api/controls/${encodeURIComponent(n)}`, undefined, 'delete')) done++;
    if (done) await this.changed(`deleted ${names.join(', ')}`);
  }

  async undo() {
    if (await this.request('POST', '/api/undo', {}, 'undo')) await this.changed('undone');
  }

  async save() {
    if (!await this.request('POST', '/api/save', {}, 'save')) return;
    this.unsaved = false;
    this.status('saved');
  }

  async properties() {
    if (!this.frames || !this.selection.length) return;
    await this.frames.open(this.selection);
  }
}
