// What the operator sees beside the window itself: the status bar (the
// screen's name, the server's and the broker's state, the clock), the
// banner of the script's failed lines, the page's marks over the window
// (values that are not good, the pressed control, the command control's
// buttons), the hand over what can be tapped, and the notes in words.
import { pixelAt } from './input.js';

const kNotes = 6;

function el(tag, props = {}, children = []) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  for (const c of children) e.append(c);
  return e;
}

// "12 s", "3 min", "2 h": an age for a person.
export function ageText(ms) {
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.round(s / 60)} min`;
  return `${Math.round(s / 3600)} h`;
}

// An OLE colour ("0x00BBGGRR") as CSS; a system colour (high byte set) has none.
function css(ole) {
  const v = typeof ole === 'number' ? ole >>> 0 : parseInt(String(ole), 16) >>> 0;
  if (!Number.isFinite(v) || (v >>> 24) !== 0) return null;
  const hex = (n) => n.toString(16).padStart(2, '0');
  return `#${hex(v & 255)}${hex((v >>> 8) & 255)}${hex((v >>> 16) & 255)}`;
}

function titleFrom(props, name) {
  if (!props) return name;
  const one = (t) => String(t).replace(/\s*\n\s*/g, ' ').trim();
  for (const key of ['DeviceName', 'Pen1Name']) if (props[key] && one(props[key])) return one(props[key]);
  const labels = [1, 2, 3, 4, 5].map((k) => props[`ControlButton${k}Label`]).filter((l) => l && one(l)).map(one);
  return labels.length ? labels.join(' / ') : name;
}

export class Operator {
  constructor(screen) {
    this.screen = screen;
    this.overlay = document.getElementById('overlay');
    this.controls = [];          // GET /api/controls, with .props (the dump) added
    this.quality = { controls: {}, sources: [] };
    this.qualityAt = performance.now();
    this.lastStates = null;      // "control.prop" -> quality, for the notes
    this.serverState = 'connecting';
    this.statusInfo = null;
    this.pressed = null;
    this.selected = null;        // the control the command panel is open for
    this.longPress = null;
    this.bindPointer();
    screen.stage.addEventListener('kiv-layout', () => this.draw());
    setInterval(() => this.tick(), 1000);
    setInterval(() => this.pollStatus(), 2000);
    this.tick();
  }

  async start() {
    await Promise.all([this.loadControls(), this.pollStatus()]);
  }

  async loadControls() {
    const res = await fetch('/api/controls', { cache: 'no-store' });
    if (!res.ok) return;
    const list = await res.json();
    await Promise.all(list.map(async (c) => {
      c.props = await this.properties(c.name);
    }));
    this.controls = list;
    this.draw();
  }

  async properties(name) {
    try {
      const r = await fetch(`/api/controls/${encodeURIComponent(name)}`, { cache: 'no-store' });
      return r.ok ? (await r.json()).properties : {};
    } catch {
      return {};
    }
  }

  // The control's name for a person: its title on the screen, else its
  // first pen's name, else (a command control, which shows no title) its
  // buttons' labels, else its name in the script.
  titleOf(name) {
    const c = this.controls.find((x) => x.name === name);
    return titleFrom(c && c.props, name);
  }

  // The current value and units of a control, read now, for the number pad.
  async describe(name) {
    const p = await this.properties(name);
    const c = this.controls.find((x) => x.name === name);
    if (c) c.props = p;
    const pick = (...keys) => keys.map((k) => p[k]).find((v) => v !== undefined && v !== '');
    const title = titleFrom(p, name);
    const value = pick('Value1', 'Pen1Value', 'Value');
    const units = pick('Units', 'Pen1Units') || '';
    const decimals = Number.isInteger(p.DecimalPlaces) ? Math.min(Math.max(p.DecimalPlaces, 0), 10) : null;
    let shown = value;
    if (typeof value === 'number' && decimals !== null) shown = value.toFixed(decimals);
    return { title, value: shown, units, quality: this.worstQuality(name) };
  }

  // ---- the status bar ----
  setServer(state, text) {
    this.serverState = state;
    const s = document.getElementById('server');
    s.dataset.state = state;
    s.textContent = text;
  }

  async pollStatus() {
    if (this.serverState === 'lost') return;
    try {
      const r = await fetch('/api/status', { cache: 'no-store' });
      if (!r.ok) return;
      const status = await r.json();
      const first = !this.statusInfo;
      this.statusInfo = status;
      if (first) this.showStatusOnce(status);
      this.quality.sources = status.sources;
      this.statusAt = performance.now();
      this.showBroker();
    } catch {
      // The event stream reports a lost server.
    }
  }

  showStatusOnce(status) {
    document.getElementById('title').textContent = status.title;
    document.title = `${status.title} – KivControl`;
    const banner = document.getElementById('banner');
    if (status.failed_count > 0) {
      const n = status.failed_count;
      banner.replaceChildren(
        el('strong', { textContent: `${n} line${n === 1 ? '' : 's'} of the screen script failed; the screen may be incomplete.` }),
        el('ol', {}, status.failed.map((f) => el('li', { textContent: `line ${f.line}: ${f.text}` }))));
      banner.hidden = false;
    }
  }

  showBroker() {
    const b = document.getElementById('broker');
    const mqtt = (this.quality.sources || []).find((s) => s.name === 'mqtt');
    if (!mqtt) { b.hidden = true; return; }
    b.hidden = false;
    if (this.statusInfo && this.statusInfo.broker === false) {
      // Bound values with nothing to feed them: served without --broker.
      b.dataset.state = 'offline';
      b.textContent = 'no broker: bound values are not live';
      return;
    }
    const since = this.statusAt ? performance.now() - this.statusAt : 0;
    const last = mqtt.last_message_ms === null || mqtt.last_message_ms === undefined
      ? 'no message yet' : `last message ${ageText(mqtt.last_message_ms + since)} ago`;
    b.dataset.state = mqtt.connected ? 'good' : 'offline';
    b.textContent = mqtt.connected ? `broker: connected, ${last}` : `broker: not connected, ${last}`;
  }

  tick() {
    const now = new Date();
    const clock = document.getElementById('clock');
    clock.textContent = now.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
    clock.dateTime = now.toISOString();
    this.showBroker();
    this.draw();
  }

  // ---- quality ----
  setQuality(q) {
    this.quality = q;
    this.qualityAt = performance.now();
    this.statusAt = this.qualityAt;
    const states = new Map();
    for (const [name, props] of Object.entries(q.controls || {}))
      for (const [prop, v] of Object.entries(props)) states.set(`${name}.${prop}`, v.quality);
    if (this.lastStates) {
      for (const [key, state] of states) {
        const before = this.lastStates.get(key);
        if (before === state) continue;
        const [name] = key.split('.');
        const title = this.titleOf(name);
        if (state === 'good') this.note('good', `${title}: live again`);
        else if (state === 'stale') this.note('quality', `${title}: no new value for a while; the value shown may be old`);
        else this.note('quality', `${title}: its data source is not connected; the value shown is not live`);
      }
    }
    this.lastStates = states;
    this.showBroker();
    this.draw();
  }

  // The worst quality of a control's bound values, with its age now.
  worstQuality(name) {
    const props = (this.quality.controls || {})[name];
    if (!props) return null;
    const rank = { good: 0, stale: 1, offline: 2 };
    let worst = null;
    for (const v of Object.values(props))
      if (!worst || rank[v.quality] > rank[worst.quality]) worst = v;
    if (!worst) return null;
    const age = worst.age_ms === undefined ? null : worst.age_ms + (performance.now() - this.qualityAt);
    return { quality: worst.quality, age };
  }

  qualityText(name) {
    const q = this.worstQuality(name);
    if (!q) return '';
    const words = { good: 'live', stale: 'not updated', offline: 'source not connected' };
    // A polled source's values carry no age: good says it all.
    if (q.age === null && q.quality === 'good') return `${this.titleOf(name)}: live`;
    const age = q.age === null ? 'no value received yet' : `last value ${ageText(q.age)} ago`;
    return `${this.titleOf(name)}: ${words[q.quality]}, ${age}`;
  }

  // ---- the marks over the window ----
  box(c) {
    const s = this.screen.img.getBoundingClientRect().width / (this.screen.size().w || 1);
    const [l, t, r, b] = c.rect;
    return { left: `${l * s}px`, top: `${t * s}px`, width: `${(r - l) * s}px`, height: `${(b - t) * s}px` };
  }

  draw() {
    if (!this.screen.size().w || document.body.classList.contains('designing')) {
      this.overlay.replaceChildren();
      return;
    }
    const marks = [];
    for (const c of this.controls) {
      if (c.command === 'buttons' && c.commandControl && c.props) {
        const buttons = [];
        for (let k = 1; k <= 5; ++k) {
          const label = c.props[`ControlButton${k}Label`];
          if (!label) continue;
          const span = el('span', { textContent: label });
          const back = css(c.props[`ControlButton${k}BackColor`]);
          const fore = css(c.props[`ControlButton${k}ForeColor`]);
          if (back) span.style.background = back;
          if (fore) span.style.color = fore;
          buttons.push(span);
        }
        if (buttons.length) {
          const m = el('div', { className: 'mark commands' }, buttons);
          m.dataset.name = c.name;
          const box = this.box(c);
          Object.assign(m.style, box);
          // Labels as large as their share of the area allows, within reason.
          const each = parseFloat(box.height) / buttons.length;
          m.style.fontSize = `${Math.max(11, Math.min(20, Math.floor(each * 0.42)))}px`;
          marks.push(m);
        }
      }
      const q = this.worstQuality(c.name);
      if (q && q.quality !== 'good') {
        const badge = q.quality === 'offline' ? 'OFFLINE' : `STALE${q.age === null ? '' : ` ${ageText(q.age)}`}`;
        const m = el('div', { className: `mark quality-${q.quality}` }, [el('span', { className: 'badge', textContent: badge })]);
        m.dataset.name = c.name;
        m.dataset.quality = q.quality;
        Object.assign(m.style, this.box(c));
        marks.push(m);
      }
    }
    const selected = this.controls.find((c) => c.name === this.selected);
    if (selected) {
      const m = el('div', { className: 'mark selected' });
      m.dataset.name = selected.name;
      Object.assign(m.style, this.box(selected));
      marks.push(m);
    }
    if (this.pressed) {
      const m = el('div', { className: 'mark pressed' });
      m.dataset.name = this.pressed.name;
      Object.assign(m.style, this.box(this.pressed));
      marks.push(m);
    }
    this.overlay.replaceChildren(...marks);
    if (this.info) this.overlay.append(this.info);
  }

  select(name) {
    this.selected = name;
    this.draw();
  }

  // The control under a window pixel: the one created last paints on top.
  controlAt(x, y) {
    for (let i = this.controls.length - 1; i >= 0; --i) {
      const [l, t, r, b] = this.controls[i].rect;
      if (x >= l && x < r && y >= t && y < b) return this.controls[i];
    }
    return null;
  }

  pixel(e) {
    const { w, h } = this.screen.size();
    return pixelAt(this.screen.img, e, w, h);
  }

  // A viewer's page is offered no command, so nothing there is a hand.
  offersCommand(c) {
    if (document.body.classList.contains('kiv-viewer')) return false;
    return c && (c.command === 'buttons' || c.command === 'numeric');
  }

  bindPointer() {
    const img = this.screen.img;
    img.addEventListener('pointermove', (e) => {
      if (document.body.classList.contains('designing')) return;
      const { x, y } = this.pixel(e);
      const c = this.controlAt(x, y);
      img.style.cursor = this.offersCommand(c) ? 'pointer' : 'default';
      img.title = c ? this.qualityText(c.name) : '';
    });
    img.addEventListener('pointerdown', (e) => {
      if (document.body.classList.contains('designing') || (e.button !== 0 && e.button !== 2)) return;
      const { x, y } = this.pixel(e);
      const c = this.controlAt(x, y);
      if (!c) return;
      // Feedback at once, before the server answers.
      this.pressed = c;
      this.pressedAt = performance.now();
      this.draw();
      clearTimeout(this.longPress);
      const text = this.qualityText(c.name);
      if (text) this.longPress = setTimeout(() => this.showInfo(c, text), 500);
    });
    const release = () => {
      clearTimeout(this.longPress);
      const wait = Math.max(0, 150 - (performance.now() - (this.pressedAt || 0)));
      setTimeout(() => {
        this.pressed = null;
        this.info = null;
        this.draw();
      }, wait);
    };
    img.addEventListener('pointerup', release);
    img.addEventListener('pointercancel', release);
  }

  showInfo(c, text) {
    this.info = el('div', { id: 'info', textContent: text });
    const b = this.box(c);
    this.info.style.left = b.left;
    this.info.style.top = b.top;
    this.draw();
  }

  // ---- the notes ----
  note(kind, text) {
    const list = document.getElementById('note-list');
    const now = new Date();
    const li = el('li', { className: kind }, [
      el('time', { textContent: now.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' }) }),
      text]);
    list.prepend(li);
    while (list.children.length > kNotes) list.lastChild.remove();
  }
}
