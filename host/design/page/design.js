// Design mode of the screen page (kivhost serve --design FILE): an overlay
// over the window in which a click selects a control (shift-click adds it),
// a drag moves the selection and a corner drag sizes a control, snapped to
// a grid; a palette to drag new controls from; a tool bar that adds,
// removes, copies, pastes, undoes and redoes, aligns and distributes,
// opens the property frame and saves; a control list in stacking order;
// one property by name (with a colour picker for colours) and the
// control's bindings. The server does every change; the page shows what
// it answers.
import { send } from './api.js';
import { Frames } from './frame.js';

const kCorners = ['nw', 'ne', 'sw', 'se'];
// A press that moves less than this (in page pixels) is a click.
const kDragSlop = 3;

// The platform's system colours by name: 0x80000000 | index, and the
// colour each shows.
const kSystemColors = [
  ['Scrollbar', 0xC8C8C8], ['Background', 0x000000], ['ActiveCaption', 0xD1B499],
  ['InactiveCaption', 0xDBCDBF], ['Menu', 0xF0F0F0], ['Window', 0xFFFFFF], ['WindowFrame', 0x646464],
  ['MenuText', 0x000000], ['WindowText', 0x000000], ['CaptionText', 0x000000], ['ActiveBorder', 0xB4B4B4],
  ['InactiveBorder', 0xFCF7F4], ['AppWorkspace', 0xABABAB], ['Highlight', 0xFF9933],
  ['HighlightText', 0xFFFFFF], ['ButtonFace', 0xF0F0F0], ['ButtonShadow', 0xA0A0A0], ['GrayText', 0x6D6D6D],
  ['ButtonText', 0x000000], ['InactiveCaptionText', 0x000000], ['ButtonHighlight', 0xFFFFFF],
  ['3DDarkShadow', 0x696969], ['3DLight', 0xE3E3E3], ['InfoText', 0x000000], ['InfoBackground', 0xE1FFFF],
];
const kColorForms = '#RRGGBB, 0x00BBGGRR, a decimal number or a system colour by name (Window, ButtonFace, …)';

const hex8 = (n) => `0x${(n >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;
const isColorValue = (v) => typeof v === 'string' && /^0x[0-9A-F]{8}$/.test(v);

// A colour text as the control's OLE_COLOR text, or null when it is none
// of the accepted forms.
export function colorValue(text) {
  const t = text.trim();
  let m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(t);
  if (m) return hex8((parseInt(m[3], 16) << 16) | (parseInt(m[2], 16) << 8) | parseInt(m[1], 16));
  if (/^0x[0-9a-f]{1,8}$/i.test(t)) return hex8(parseInt(t.slice(2), 16));
  if (/^\d{1,10}$/.test(t) && Number(t) <= 0xFFFFFFFF) return hex8(Number(t));
  const k = kSystemColors.findIndex(([n]) => n.toLowerCase() === t.toLowerCase().replace(/^color_/, ''));
  return k >= 0 ? hex8(0x80000000 + k) : null;
}

// The #rrggbb the picker shows for an OLE_COLOR text.
function pickerColor(value) {
  let n = parseInt(value.slice(2), 16) >>> 0;
  if (n >= 0x80000000) n = (kSystemColors[n & 0xFF] || [0, 0])[1];
  const r = n & 0xFF, g = (n >> 8) & 0xFF, b = (n >> 16) & 0xFF;
  return `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}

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
  // A page applied in the property frame may have changed any property,
  // and with it whether the screen is saved.
  events.addEventListener('frame', (e) => {
    if (e.data.startsWith('{')) {
      design.reloadProperties();
      design.frameChanged(JSON.parse(e.data));
    }
  });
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
    // Each class's short name and new size by ProgID, as the server gives them.
    this.names = info.names || {};
    this.sizes = info.sizes || {};
    // The property each class's list starts at: the one it is mostly set up by.
    this.first = info.first || {};
    this.pages = Object.fromEntries(Object.entries(info.pages || {}).map(([k, v]) => [k.toUpperCase(), v]));
    this.previewing = info.preview;
    this.controls = [];         // as GET /api/controls lists them: the stacking order
    this.selection = [];
    this.undoDepth = 0;
    this.redoDepth = 0;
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
    const button = (id, text, title, onClick) => {
      const b = el('button', { type: 'button', id, textContent: text, title });
      b.addEventListener('click', onClick);
      return b;
    };
    // The palette: click adds at a free place, a drag places where it drops.
    this.palette = el('div', { className: 'row', id: 'design-palette', ariaLabel: 'palette' },
      this.classes.map((c) => {
        const b = button(`design-new-${this.names[c] || c}`, this.names[c] || c,
          `drag onto the screen, or click to add a ${this.names[c] || c} at a free place`, () => this.add(c));
        b.className = 'design-palette-item';
        b.draggable = true;
        b.dataset.progid = c;
        b.addEventListener('dragstart', (e) => {
          e.dataTransfer.setData('application/x-kiv-class', c);
          e.dataTransfer.effectAllowed = 'copy';
        });
        return b;
      }));
    this.classSelect = el('select', { id: 'design-class', title: 'class of the control to add' },
      this.classes.map((c) => el('option', { value: c, textContent: this.names[c] || c })));
    this.nameInput = el('input', { id: 'design-name', placeholder: 'name (automatic)', size: 12,
      autocomplete: 'off', spellcheck: false, maxLength: 64 });
    this.addButton = button('design-add', 'Add', 'add a control of this class at a free place',
      () => this.add(this.classSelect.value, this.nameInput.value.trim()));
    this.propertiesButton = button('design-properties', 'Properties…',
      'open the property pages of the selection', () => this.properties());
    this.deleteButton = button('design-delete', 'Delete', 'remove the selection (Delete key)', () => this.remove());
    this.undoButton = button('design-undo', 'Undo', 'undo the last action (Ctrl+Z)', () => this.undo());
    this.redoButton = button('design-redo', 'Redo', 'redo what was undone (Ctrl+Y, Ctrl+Shift+Z)', () => this.redo());
    this.copyButton = button('design-copy', 'Copy', 'copy the selection (Ctrl+C)', () => this.copy());
    this.pasteButton = button('design-paste', 'Paste', 'paste what was copied (Ctrl+V)', () => this.paste());
    this.duplicateButton = button('design-duplicate', 'Duplicate', 'copy and paste the selection (Ctrl+D)',
      () => this.duplicate());
    this.saveButton = button('design-save', 'Save', 'write the screen file', () => this.save());
    // The grid: on by default; moves and sizes snap to it.
    this.snapBox = el('input', { type: 'checkbox', id: 'design-snap', checked: true });
    this.gridInput = el('input', { type: 'number', id: 'design-grid', value: 10, min: 2, max: 100, step: 1,
      title: 'grid size in window pixels' });
    this.snapBox.addEventListener('change', () => this.layout());
    this.gridInput.addEventListener('change', () => this.layout());
    // The window's size: placed once both are whole numbers (Enter or leaving them).
    this.sizeInputs = ['width', 'height'].map((side) => {
      const i = el('input', { type: 'number', className: 'design-size', id: `design-window-${side}`, min: 1,
        max: 4096, step: 1, title: `window ${side} in pixels`, ariaLabel: `window ${side}` });
      i.addEventListener('keydown', (e) => { if (e.key === 'Enter') this.setWindowSize(); });
      i.addEventListener('change', () => this.setWindowSize());
      return i;
    });
    // The preview: made-up values on every control, never saved.
    this.previewBox = el('input', { type: 'checkbox', id: 'design-preview',
      title: 'feed made-up values to every control (nothing of it is saved)' });
    this.previewBox.addEventListener('change', () => this.setPreview(this.previewBox.checked));
    const align = (id, text, title, how) => button(id, text, title, () => this.align(how));
    this.alignButtons = [
      align('design-align-left', '⇤', 'align the left edges', 'left'),
      align('design-align-hcentre', '↔', 'align the centres across', 'hcentre'),
      align('design-align-right', '⇥', 'align the right edges', 'right'),
      align('design-align-top', '⤒', 'align the top edges', 'top'),
      align('design-align-vcentre', '↕', 'align the centres down', 'vcentre'),
      align('design-align-bottom', '⤓', 'align the bottom edges', 'bottom'),
    ];
    this.distributeButtons = [
      align('design-distribute-h', '⋯', 'distribute evenly across (three or more)', 'across'),
      align('design-distribute-v', '⋮', 'distribute evenly down (three or more)', 'down'),
    ];
    this.rectInputs = ['left', 'top', 'right', 'bottom'].map((side) => {
      const i = el('input', { type: 'number', className: 'design-rect', title: side, step: 1,
        ariaLabel: side });
      i.dataset.side = side;
      // Typed values stay until they make a rectangle that can be placed,
      // and are placed once the four are left (or Enter): one step.
      i.addEventListener('input', () => { this.rectTyped = true; });
      i.addEventListener('keydown', (e) => { if (e.key === 'Enter') this.typedRect(); });
      i.addEventListener('blur', (e) => {
        if (!this.rectInputs.includes(e.relatedTarget)) this.typedRect();
      });
      return i;
    });
    // Any property of the selected control by name, as the runtime's PUT
    // writes it: for what the pages do not edit (live values have no page).
    this.propSelect = el('select', { id: 'design-prop', title: 'property of the selected control' });
    this.propValue = el('input', { id: 'design-value', placeholder: 'value', size: 12, autocomplete: 'off',
      spellcheck: false });
    this.colorInput = el('input', { type: 'color', id: 'design-color', title: 'choose the colour', hidden: true });
    this.colorInput.addEventListener('input', () => { this.propValue.value = this.colorInput.value; });
    this.colorInput.addEventListener('change', () => {
      this.propValue.value = this.colorInput.value;
      this.setProperty();
    });
    this.propButton = button('design-set', 'Set', 'write the value to the property', () => this.setProperty());
    this.propSelect.addEventListener('change', () => this.showProperty(true));
    this.propValue.addEventListener('keydown', (e) => { if (e.key === 'Enter') this.setProperty(); });
    // The control's bindings: property and topic, one row each.
    this.bindingRows = el('div', { id: 'design-bindings' });
    this.bindAdd = button('design-bind-add', 'Add binding', 'bind a property to a topic', () => this.addBindingRow());
    this.bindSave = button('design-bind-save', 'Set bindings', 'write the bindings as listed', () => this.saveBindings());
    this.prefixInput = el('input', { id: 'design-tagprefix', placeholder: 'tag prefix (none)', size: 14,
      autocomplete: 'off', spellcheck: false, title: 'the prefix of the topics commands publish to' });
    this.prefixInput.addEventListener('change', () => this.setPrefix());
    // The controls in stacking order, the topmost first.
    this.list = el('ol', { id: 'design-list', ariaLabel: 'controls, the topmost first' });
    this.selectionText = el('span', { id: 'design-selection' });
    this.statusText = el('span', { id: 'design-status', role: 'status' });
    const label = (text, input) => el('label', {}, [text, input]);
    this.bar = el('section', { id: 'design' }, [
      this.palette,
      el('div', { className: 'row' }, [this.classSelect, this.nameInput, this.addButton]),
      el('div', { className: 'row' }, [this.propertiesButton, this.deleteButton, this.undoButton, this.redoButton,
        this.copyButton, this.pasteButton, this.duplicateButton, this.saveButton]),
      el('div', { className: 'row' }, [label('grid ', this.snapBox), this.gridInput, ...this.alignButtons,
        ...this.distributeButtons]),
      el('div', { className: 'row' }, [el('span', { textContent: 'window' }), this.sizeInputs[0],
        el('span', { textContent: '×' }), this.sizeInputs[1], label('preview ', this.previewBox)]),
      el('div', { className: 'row' }, [this.selectionText, ...this.rectInputs]),
      el('div', { className: 'row' }, [this.propSelect, this.propValue, this.colorInput, this.propButton]),
      this.bindingRows,
      el('div', { className: 'row' }, [this.bindAdd, this.bindSave, this.prefixInput]),
      this.list,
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
    this.status(what);
    await this.refresh();
  }

  // The property frame showed a change (an apply, a page's edit) or closed.
  frameChanged(f) {
    if (f.open === false) this.status('property frame closed');
    clearTimeout(this.frameTimer);
    this.frameTimer = setTimeout(() => this.refresh(), 250);
  }

  grid() {
    const g = Math.round(Number(this.gridInput.value));
    return this.snapBox.checked && g >= 2 ? Math.min(g, 100) : 1;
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
    // A class dropped from the palette.
    this.overlay.addEventListener('dragover', (e) => {
      if (e.dataTransfer.types.includes('application/x-kiv-class')) { e.preventDefault(); e.dataTransfer.dropEffect = 'copy'; }
    });
    this.overlay.addEventListener('drop', (e) => {
      const progid = e.dataTransfer.getData('application/x-kiv-class');
      if (!progid) return;
      e.preventDefault();
      const r = this.overlay.getBoundingClientRect(), s = this.scale(), g = this.grid();
      const [W, H] = this.window;
      const [w, h] = (this.sizes[progid] || [100, 50]).map((v, i) => Math.min(v, this.window[i]));
      const snap = (v) => Math.round(v / g) * g;
      const l = Math.min(Math.max(0, snap((e.clientX - r.left) / s - w / 2)), W - w);
      const t = Math.min(Math.max(0, snap((e.clientY - r.top) / s - h / 2)), H - h);
      this.add(progid, '', [l, t, l + w, t + h]);
    });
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
      this.redoDepth = info.redo;
      this.canPaste = info.paste;
      this.unsaved = info.unsaved;
      this.window = info.window;
      this.previewing = info.preview;
      this.previewBox.checked = info.preview;
      if (!this.sizeInputs.includes(document.activeElement))
        this.sizeInputs.forEach((input, i) => { input.value = info.window[i]; });
      if (document.activeElement !== this.prefixInput) this.prefixInput.value = info.tagprefix ?? '';
      document.title = `${this.unsaved ? '• ' : ''}KivControl designer`;
      if (!this.drag) this.layout();
    });
  }

  // The boxes of the controls, each at its rectangle; the selected ones
  // with a handle at each corner.
  layout() {
    const s = this.scale();
    const g = this.grid();
    this.overlay.replaceChildren();
    // As large as the window shown (the stage may be narrower and scroll).
    this.overlay.style.width = `${this.window[0] * s}px`;
    this.overlay.style.height = `${this.window[1] * s}px`;
    this.overlay.style.backgroundSize = g > 1 ? `${g * s}px ${g * s}px` : '';
    this.overlay.classList.toggle('grid', g > 1 && g * s >= 6);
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
    const none = this.selection.length === 0;
    this.propertiesButton.disabled = none || !this.frames;
    if (!this.frames) this.propertiesButton.title = 'this kivhost has no property frame yet';
    this.deleteButton.disabled = none;
    this.copyButton.disabled = none;
    this.duplicateButton.disabled = none;
    this.pasteButton.disabled = !this.canPaste;
    for (const b of this.alignButtons) b.disabled = this.selection.length < 2;
    for (const b of this.distributeButtons) b.disabled = this.selection.length < 3;
    for (const e of [this.propSelect, this.propValue, this.propButton, this.colorInput, this.bindAdd, this.bindSave])
      e.disabled = !one;
    if (one && one.name !== this.propsFor) this.loadProperties(one.name, one.progid);
    if (!one) {
      this.propsFor = null;
      this.propSelect.replaceChildren();
      this.propValue.value = '';
      this.colorInput.hidden = true;
      this.bindingRows.replaceChildren();
    }
    this.undoButton.disabled = this.undoDepth === 0;
    this.redoButton.disabled = this.redoDepth === 0;
    this.saveButton.textContent = this.unsaved ? 'Save*' : 'Save';
    this.layoutList();
  }

  // The control list, the topmost first: select, rename, forward, back.
  layoutList() {
    if (this.list.contains(document.activeElement) && document.activeElement.tagName === 'INPUT') return;
    const rows = [...this.controls].reverse().map((c, k) => {
      const name = el('input', { value: c.name, size: 12, maxLength: 64, spellcheck: false, autocomplete: 'off',
        className: 'design-list-name', title: 'the control\'s name: type a new one and press Enter' });
      name.addEventListener('focus', () => { if (!this.selection.includes(c.name)) this.select([c.name]); });
      name.addEventListener('change', () => this.rename(c.name, name.value.trim()));
      name.addEventListener('keydown', (e) => { if (e.key === 'Enter') name.blur(); });
      const up = el('button', { type: 'button', textContent: '▲', title: 'bring forward', disabled: k === 0 });
      const down = el('button', { type: 'button', textContent: '▼', title: 'send back',
        disabled: k === this.controls.length - 1 });
      up.addEventListener('click', () => this.restack(c.name, 'forward'));
      down.addEventListener('click', () => this.restack(c.name, 'back'));
      const row = el('li', { className: 'design-list-row' }, [
        name, el('span', { className: 'design-list-class', textContent: this.names[c.progid] || c.class }), up, down]);
      row.dataset.name = c.name;
      row.classList.toggle('selected', this.selection.includes(c.name));
      row.addEventListener('click', (e) => {
        if (e.target.tagName === 'BUTTON' || e.target === name) return;
        this.select(e.shiftKey ? [...new Set([...this.selection, c.name])] : [c.name]);
      });
      return row;
    });
    this.list.replaceChildren(...rows);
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
    const s = this.scale(), g = this.grid();
    const snap = (v) => Math.round(v / g) * g;
    let dx = Math.round((e.clientX - d.x) / s), dy = Math.round((e.clientY - d.y) / s);
    const [W, H] = this.window;
    if (d.corner) {
      const [l, t, r, b] = d.start[d.name];
      let nl = l, nt = t, nr = r, nb = b;
      // The edge that moves lands on the grid.
      if (d.corner.includes('w')) nl = Math.min(Math.max(0, snap(l + dx)), r - 1);
      if (d.corner.includes('e')) nr = Math.max(Math.min(W, snap(r + dx)), l + 1);
      if (d.corner.includes('n')) nt = Math.min(Math.max(0, snap(t + dy)), b - 1);
      if (d.corner.includes('s')) nb = Math.max(Math.min(H, snap(b + dy)), t + 1);
      d.rects = { [d.name]: [nl, nt, nr, nb] };
    } else {
      // The control dragged lands its top-left on the grid; the rest of the
      // selection moves with it, and all stay inside the window.
      const [l0, t0] = d.start[d.name];
      dx = snap(l0 + dx) - l0;
      dy = snap(t0 + dy) - t0;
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

  // Places the rectangles that changed, all as one step of undo.
  async place(rects, what) {
    const changed = Object.fromEntries(Object.entries(rects).filter(([name, rect]) => {
      const c = this.controls.find((x) => x.name === name);
      return c && !c.rect.every((v, i) => v === rect[i]);
    }));
    const names = Object.keys(changed);
    if (!names.length) return this.layout();
    if (await this.request('PUT', '/api/rects', { rects: changed }, what)) await this.changed(`${what} ${names.join(', ')}`);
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
    if (this.selection.length !== 1 || !this.rectTyped) return;
    const rect = this.rectInputs.map((i) => (i.value.trim() === '' ? NaN : Number(i.value)));
    const [W, H] = this.window;
    const [l, t, r, b] = rect;
    if (rect.some((v) => !Number.isInteger(v))) return this.status('left, top, right, bottom: whole numbers', true);
    if (!(l >= 0 && t >= 0 && r <= W && b <= H && r > l && b > t))
      return this.status(`${rect.join(' ')}: not yet a rectangle inside the ${W} x ${H} window`, true);
    this.rectTyped = false;
    await this.place({ [this.selection[0]]: rect }, 'placed');
  }

  // Align (edges or centres) to the first selected control, or distribute
  // evenly between the outermost two: one step.
  async align(how) {
    const rects = this.selection.map((n) => [n, [...this.controls.find((c) => c.name === n).rect]]);
    if (rects.length < 2) return;
    const [, first] = rects[0];
    const out = {};
    if (how === 'across' || how === 'down') {
      if (rects.length < 3) return;
      const a = how === 'across' ? 0 : 1;
      rects.sort((p, q) => (p[1][a] + p[1][a + 2]) - (q[1][a] + q[1][a + 2]));
      const lo = rects[0][1], hi = rects[rects.length - 1][1];
      const centre = (r) => (r[a] + r[a + 2]) / 2;
      const step = (centre(hi) - centre(lo)) / (rects.length - 1);
      rects.forEach(([n, r], k) => {
        const size = r[a + 2] - r[a];
        const start = Math.round(centre(lo) + k * step - size / 2);
        r[a] = start;
        r[a + 2] = start + size;
        out[n] = r;
      });
    } else {
      for (const [n, r] of rects) {
        const w = r[2] - r[0], h = r[3] - r[1];
        if (how === 'left') { r[0] = first[0]; r[2] = r[0] + w; }
        if (how === 'right') { r[2] = first[2]; r[0] = r[2] - w; }
        if (how === 'hcentre') { r[0] = Math.round((first[0] + first[2] - w) / 2); r[2] = r[0] + w; }
        if (how === 'top') { r[1] = first[1]; r[3] = r[1] + h; }
        if (how === 'bottom') { r[3] = first[3]; r[1] = r[3] - h; }
        if (how === 'vcentre') { r[1] = Math.round((first[1] + first[3] - h) / 2); r[3] = r[1] + h; }
        out[n] = r;
      }
    }
    const [W, H] = this.window;
    for (const r of Object.values(out)) {
      const dx = Math.max(0, -r[0]) - Math.max(0, r[2] - W), dy = Math.max(0, -r[1]) - Math.max(0, r[3] - H);
      r[0] += dx; r[2] += dx; r[1] += dy; r[3] += dy;
    }
    await this.place(out, how === 'across' || how === 'down' ? 'distributed' : 'aligned');
  }

  key(e) {
    // Keys here are the designer's: none goes on to the screen's controls
    // (nor to a field of the property frame that holds the focus).
    e.stopPropagation();
    const ctrl = e.ctrlKey || e.metaKey, k = e.key.toLowerCase();
    if (ctrl && (k === 'y' || (k === 'z' && e.shiftKey))) {
      e.preventDefault();
      this.redo();
      return;
    }
    if (ctrl && k === 'z') {
      e.preventDefault();
      this.undo();
      return;
    }
    if (ctrl && (k === 'c' || k === 'v' || k === 'd')) {
      e.preventDefault();
      if (k === 'c') this.copy();
      else if (k === 'v') this.paste();
      else this.duplicate();
      return;
    }
    if (e.key === 'Tab' && this.controls.length) {
      // Tab goes through the controls in stacking order; Shift+Tab back.
      e.preventDefault();
      const names = this.controls.map((c) => c.name);
      const at = this.selection.length ? names.indexOf(this.selection[this.selection.length - 1]) : -1;
      const next = at < 0 ? (e.shiftKey ? names.length - 1 : 0)
        : (at + (e.shiftKey ? -1 : 1) + names.length) % names.length;
      this.select([names[next]]);
      this.status(`selected ${names[next]}`);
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
      const step = e.shiftKey ? Math.max(10, this.grid()) : 1;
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
  async loadProperties(name, progid) {
    this.propsFor = name;
    const [res, bound] = await Promise.all([
      fetch(`/api/controls/${encodeURIComponent(name)}`, { cache: 'no-store' }),
      fetch(`/api/controls/${encodeURIComponent(name)}/bindings`, { cache: 'no-store' }),
    ]);
    if (!res.ok || this.propsFor !== name) return;
    this.props = (await res.json()).properties;
    const keep = this.propSelect.value;
    this.propSelect.replaceChildren(...Object.keys(this.props).map((p) => el('option', { value: p, textContent: p })));
    if (keep in this.props && this.propsClass === progid) this.propSelect.value = keep;
    else if (this.first[progid] in this.props) this.propSelect.value = this.first[progid];
    this.propsClass = progid;
    this.showProperty();
    if (this.bindingsFor !== name) this.bindingsEdited = false;
    this.bindingsFor = name;
    if (bound.ok && !this.bindingsEdited) this.showBindings((await bound.json()).bindings);
  }

  reloadProperties() {
    if (!this.propsFor) return;
    this.propsFor = null;
    this.layout();
  }

  showProperty(force = false) {
    const v = this.props ? this.props[this.propSelect.value] : undefined;
    const color = isColorValue(v);
    this.colorInput.hidden = !color;
    if (color) this.colorInput.value = pickerColor(v);
    // A value being typed is not overwritten by a reload.
    if (!force && document.activeElement === this.propValue) return;
    this.propValue.value = v === undefined ? '' : String(v);
  }

  async setProperty() {
    const name = this.propsFor, prop = this.propSelect.value;
    if (!name || !prop) return;
    let value = this.propValue.value;
    if (isColorValue(this.props && this.props[prop])) {
      const c = colorValue(value);
      if (c === null) return this.status(`${prop}: "${value}" is no colour: use ${kColorForms}`, true);
      value = c;
    }
    // A value set is the designer's, not the preview's: the preview ends
    // first, so that it is neither overwritten nor undone by its end.
    if (this.previewing && !await this.request('PUT', '/api/preview', { on: false }, 'preview')) return;
    const path = `/api/controls/${encodeURIComponent(name)}/properties/${encodeURIComponent(prop)}`;
    if (!await this.request('PUT', path, { value }, prop)) return;
    this.propsFor = null;  // read back what the control holds now
    await this.changed(`${name}.${prop} set to ${value}`);
  }

  // ---- bindings ----
  showBindings(list) {
    this.bindingsEdited = false;
    this.bindingRows.replaceChildren(...list.map((b) => this.bindingRow(b.property, b.topic)));
  }

  bindingRow(property = '', topic = '') {
    const props = el('select', { className: 'design-bind-prop', title: 'bound property' },
      Object.keys(this.props || {}).filter((p) => p !== 'Selected')
        .map((p) => el('option', { value: p, textContent: p })));
    props.value = property || this.first[this.propsClass] || props.value;
    const t = el('input', { className: 'design-bind-topic', value: topic, placeholder: 'topic or tag', size: 18,
      spellcheck: false, autocomplete: 'off', title: 'the topic (or Modbus tag) whose values it shows' });
    const drop = el('button', { type: 'button', textContent: '✕', title: 'remove this binding' });
    const row = el('div', { className: 'row design-bind-row' }, [props, t, drop]);
    drop.addEventListener('click', () => { row.remove(); this.bindingsEdited = true; this.saveBindings(); });
    for (const e of [props, t]) e.addEventListener('input', () => { this.bindingsEdited = true; });
    t.addEventListener('keydown', (e) => { if (e.key === 'Enter') this.saveBindings(); });
    return row;
  }

  addBindingRow() {
    this.bindingsEdited = true;
    const row = this.bindingRow();
    this.bindingRows.append(row);
    row.querySelector('input').focus();
  }

  async saveBindings() {
    const name = this.propsFor;
    if (!name) return;
    const bindings = [...this.bindingRows.querySelectorAll('.design-bind-row')]
      .map((r) => ({ property: r.querySelector('select').value, topic: r.querySelector('input').value.trim() }))
      .filter((b) => b.topic !== '');
    if (!await this.request('PUT', `/api/controls/${encodeURIComponent(name)}/bindings`, { bindings }, 'bindings'))
      return;
    this.bindingsEdited = false;
    this.propsFor = null;
    await this.changed(bindings.length
      ? `${name} bound: ${bindings.map((b) => `${b.property} ← ${b.topic}`).join(', ')}` : `${name} bound to nothing`);
  }

  async setPrefix() {
    const text = this.prefixInput.value.trim();
    if (await this.request('PUT', '/api/tagprefix', { prefix: text === '' ? null : text }, 'tag prefix'))
      await this.changed(text ? `tag prefix ${text}` : 'no tag prefix');
  }

  async setWindowSize() {
    const size = this.sizeInputs.map((i) => Number(i.value));
    // Enter and the change that follows it ask once.
    if (size.every((v, i) => v === this.window[i]) || this.sizeAsked === size.join()) return;
    if (!size.every((v) => Number.isInteger(v) && v >= 1 && v <= 4096))
      return this.status('the window is 1 to 4096 pixels each way', true);
    this.sizeAsked = size.join();
    try {
      if (await this.request('PUT', '/api/window', { size }, 'window size'))
        await this.changed(`window ${size.join(' x ')}`);
      else await this.refresh();
    } finally {
      this.sizeAsked = null;
    }
  }

  async setPreview(on) {
    if (await this.request('PUT', '/api/preview', { on }, 'preview'))
      await this.changed(on ? 'previewing made-up values (not saved)' : 'preview ended');
    else await this.refresh();
  }

  // A line of the log as a person reads it: the property frame's pages by
  // their titles, not their CLSIDs.
  lineText(text) {
    const m = /^frame (\S+)((?: \{[0-9A-Fa-f-]{36}\})+)$/.exec(text);
    if (!m) return text;
    const titles = m[2].trim().split(' ').map((id) => this.pages[id.toUpperCase()] || id);
    return `frame ${m[1]}: ${titles.join(', ')}`;
  }

  // ---- the tool bar's requests ----
  async add(progid, name = '', rect = undefined) {
    const body = { progid };
    if (name) body.name = name;
    if (rect) body.rect = rect;
    const made = await this.request('POST', '/api/controls', body, 'add');
    if (!made) return;
    this.nameInput.value = '';
    this.selection = [made.name];
    await this.changed(`added ${made.name} at ${made.rect.join(' ')}`);
    this.overlay.focus();
  }

  async remove() {
    const names = [...this.selection];
    if (!names.length) return;
    if (await this.request('POST', '/api/delete', { names }, 'delete')) await this.changed(`deleted ${names.join(', ')}`);
  }

  async copy() {
    const names = [...this.selection];
    if (!names.length) return;
    if (await this.request('POST', '/api/copy', { names }, 'copy')) await this.changed(`copied ${names.join(', ')}`);
  }

  async paste() {
    const made = await this.request('POST', '/api/paste', {}, 'paste');
    if (made) await this.changed(`pasted ${made.names.join(', ')}`);
  }

  async duplicate() {
    const names = [...this.selection];
    if (!names.length) return;
    const made = await this.request('POST', '/api/duplicate', { names }, 'duplicate');
    if (made) await this.changed(`duplicated ${names.join(', ')} as ${made.names.join(', ')}`);
  }

  async rename(name, to) {
    if (!to || to === name) return this.layoutList();
    if (await this.request('PUT', `/api/controls/${encodeURIComponent(name)}/name`, { name: to }, 'rename'))
      await this.changed(`renamed ${name} to ${to}`);
    else this.layoutList();
  }

  async restack(name, move) {
    if (await this.request('PUT', `/api/controls/${encodeURIComponent(name)}/order`, { move }, 'order'))
      await this.changed(`${name} ${move === 'forward' ? 'brought forward' : 'sent back'}`);
  }

  async undo() {
    if (await this.request('POST', '/api/undo', {}, 'undo')) await this.changed('undone');
  }

  async redo() {
    if (await this.request('POST', '/api/redo', {}, 'redo')) await this.changed('redone');
  }

  async save() {
    if (!await this.request('POST', '/api/save', {}, 'save')) return;
    this.status('saved');
    await this.refresh();
  }

  async properties() {
    if (!this.frames || !this.selection.length) return;
    this.status(`properties of ${this.selection.join(', ')}`);
    await this.frames.open(this.selection);
  }
}
