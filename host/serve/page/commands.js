// The command a tap offered: its buttons in their own colours, or a number
// pad for a numeric command; the choice goes back to the server.
import { send } from './api.js';

export class CommandPanel {
  constructor(root) {
    this.root = root;
    this.title = root.querySelector('#command-title');
    this.buttons = root.querySelector('#command-buttons');
    this.numeric = root.querySelector('#command-numeric');
    this.expression = root.querySelector('#command-expression');
    this.value = root.querySelector('#command-value');
    this.error = root.querySelector('#command-error');
    this.pad = root.querySelector('#pad');
    this.name = null;
    root.querySelector('#command-close').addEventListener('click', () => this.close());
    this.buildPad();
    this.value.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); this.enter(); }
      if (e.key === 'Escape') { e.preventDefault(); this.close(); }
    });
  }

  buildPad() {
    const keys = ['7', '8', '9', '4', '5', '6', '1', '2', '3', '-', '0', '.', '⌫', 'C', 'OK'];
    for (const k of keys) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = k;
      b.dataset.key = k;
      if (k === 'OK') b.className = 'ok';
      b.addEventListener('click', () => this.press(k));
      this.pad.append(b);
    }
  }

  press(k) {
    if (k === 'OK') return this.enter();
    if (k === 'C') this.value.value = '';
    else if (k === '⌫') this.value.value = this.value.value.slice(0, -1);
    else if (k === '-') this.value.value = this.value.value.startsWith('-') ? this.value.value.slice(1) : `-${this.value.value}`;
    else this.value.value += k;
  }

  // An offer from the event stream.
  offer(o) {
    if (o.kind === 'closed') {
      if (o.name === this.name) this.close();
      return;
    }
    if (o.kind === 'none') return;
    this.name = o.name;
    this.error.textContent = '';
    this.buttons.replaceChildren();
    this.numeric.hidden = o.kind !== 'numeric';
    if (o.kind === 'buttons') {
      this.title.textContent = o.name;
      for (const b of o.buttons) {
        const el = document.createElement('button');
        el.type = 'button';
        el.textContent = b.label;
        el.dataset.button = String(b.number);
        if (b.backCss) el.style.background = b.backCss;
        if (b.foreCss) el.style.color = b.foreCss;
        el.addEventListener('click', () => this.choose(b.number));
        this.buttons.append(el);
      }
    } else if (o.kind === 'numeric') {
      this.title.textContent = `${o.name}: ${o.target}`;
      this.expression.textContent = `= ${o.expression}`;
      this.value.value = '';
    } else {
      this.title.textContent = o.name;
      this.error.textContent = `command type ${o.type} is not known`;
    }
    this.root.hidden = false;
    if (o.kind === 'numeric') this.value.focus();
  }

  async choose(number) {
    try {
      await send('POST', `/api/commands/${encodeURIComponent(this.name)}`, { button: number });
      this.close();
    } catch (e) {
      this.error.textContent = e.message;
    }
  }

  async enter() {
    try {
      await send('POST', `/api/commands/${encodeURIComponent(this.name)}`, { value: this.value.value });
      this.close();
    } catch (e) {
      this.error.textContent = e.message;
    }
  }

  close() {
    this.root.hidden = true;
    this.name = null;
  }
}
