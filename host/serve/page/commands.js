// The command a tap offered: its buttons in their own colours (each asking
// for confirmation where the screen says so), or a number pad that shows
// the control's title, its current value and units, what the expression
// does in words and the value that will be sent; the choice goes back to
// the server and its outcome is told (sent, or refused and why).
import { send } from './api.js';

// An expression as a sentence: "x/100" reads "the number entered divided
// by 100". Only the evaluator's words (numbers, x, + - * / ^, parentheses,
// functions) are translated; anything else is quoted as it stands.
export function sentence(expression) {
  const words = { '+': 'plus', '-': 'minus', '*': 'times', '/': 'divided by', '^': 'to the power of',
    '(': '(', ')': ')', ',': ',' };
  const tokens = expression.match(/\d+(?:\.\d*)?(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?|[A-Za-z_]\w*|\S/g) || [];
  if (!tokens.length) return 'nothing';
  if (tokens.length === 1 && tokens[0] === 'x') return 'the number entered, as it is';
  const out = [];
  for (const t of tokens) {
    if (t === 'x') out.push('the number entered');
    else if (words[t]) out.push(words[t]);
    else out.push(t);
  }
  return out.join(' ').replace(/\( /g, '(').replace(/ \)/g, ')').replace(/ ,/g, ',');
}

// Why a command was refused, for a note that already says it was not sent.
function reason(e) {
  return e.message.replace(/^the command was not sent:\s*/, '');
}

export class CommandPanel {
  // describe(name): resolves { title, value, units, quality } of a control;
  // note(kind, text): tells the operator what happened; select(name): the
  // control the panel is for (null once it closes), to be marked.
  constructor(root, { describe, note, select }) {
    this.root = root;
    this.describe = describe;
    this.note = note;
    this.select = select;
    this.title = root.querySelector('#command-title');
    this.context = root.querySelector('#command-context');
    this.buttons = root.querySelector('#command-buttons');
    this.confirm = root.querySelector('#command-confirm');
    this.question = root.querySelector('#command-question');
    this.yes = root.querySelector('#command-yes');
    this.numeric = root.querySelector('#command-numeric');
    this.expression = root.querySelector('#command-expression');
    this.value = root.querySelector('#command-value');
    this.result = root.querySelector('#command-result');
    this.error = root.querySelector('#command-error');
    this.pad = root.querySelector('#pad');
    this.name = null;
    this.offered = null;
    this.previewSeq = 0;
    root.querySelector('#command-close').addEventListener('click', () => this.close());
    root.querySelector('#command-no').addEventListener('click', () => this.showButtons());
    this.yes.addEventListener('click', () => this.pending && this.choose(this.pending));
    this.buildPad();
    this.value.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); this.enter(); }
      if (e.key === 'Escape') { e.preventDefault(); this.close(); }
    });
    this.value.addEventListener('input', () => this.preview());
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
    this.ok = this.pad.querySelector('[data-key="OK"]');
  }

  press(k) {
    if (k === 'OK') return this.enter();
    if (k === 'C') this.value.value = '';
    else if (k === '⌫') this.value.value = this.value.value.slice(0, -1);
    else if (k === '-') this.value.value = this.value.value.startsWith('-') ? this.value.value.slice(1) : `-${this.value.value}`;
    else this.value.value += k;
    this.preview();
  }

  // An offer from the event stream.
  async offer(o) {
    if (o.kind === 'closed') {
      if (o.name === this.name) this.close();
      return;
    }
    if (o.kind === 'none') return;
    this.name = o.name;
    this.offered = o;
    this.pending = null;
    this.error.textContent = '';
    this.context.textContent = '';
    this.buttons.replaceChildren();
    this.confirm.hidden = true;
    this.buttons.hidden = o.kind !== 'buttons';
    this.numeric.hidden = o.kind !== 'numeric';
    this.title.textContent = o.name;
    if (o.kind === 'buttons') {
      for (const b of o.buttons) {
        const el = document.createElement('button');
        el.type = 'button';
        el.textContent = b.label;
        el.dataset.button = String(b.number);
        if (b.backCss) el.style.background = b.backCss;
        if (b.foreCss) el.style.color = b.foreCss;
        el.addEventListener('click', () => (b.confirm === false ? this.choose(b) : this.ask(b)));
        this.buttons.append(el);
      }
    } else if (o.kind === 'numeric') {
      this.expression.textContent = `Sends to ${o.target}: ${sentence(o.expression)}.`;
      this.value.value = '';
      this.result.textContent = 'Enter a number.';
      this.ok.textContent = 'OK';
    } else {
      this.error.textContent = `command type ${o.type} is not known`;
    }
    this.root.hidden = false;
    this.select(o.name);
    if (o.kind === 'numeric') this.value.focus();
    const name = o.name;
    const d = await this.describe(name);
    if (this.name !== name) return;
    this.title.textContent = d.title;
    if (o.kind === 'numeric') {
      const now = d.value === undefined ? 'no value' : `${d.value}${d.units ? ` ${d.units}` : ''}`;
      const q = d.quality && d.quality.quality !== 'good' ? ` (${d.quality.quality === 'offline' ? 'not live' : 'may be old'})` : '';
      this.context.replaceChildren('Now ', Object.assign(document.createElement('span'), { className: 'now', textContent: now }), q);
    }
  }

  showButtons() {
    this.pending = null;
    this.confirm.hidden = true;
    this.buttons.hidden = false;
  }

  // A button command that asks first: nothing is sent until the person says yes.
  ask(b) {
    this.pending = b;
    this.buttons.hidden = true;
    this.confirm.hidden = false;
    this.question.textContent = `${b.label}? This sends the command ${b.tag}.`;
    this.yes.textContent = b.label;
    if (b.backCss) this.yes.style.background = b.backCss;
    if (b.foreCss) this.yes.style.color = b.foreCss;
    this.yes.focus();
  }

  async choose(b) {
    const title = this.title.textContent;
    try {
      await send('POST', `/api/commands/${encodeURIComponent(this.name)}`, { button: b.number });
      this.note('sent', `${title}: “${b.label}” sent (${b.tag})`);
      this.close();
    } catch (e) {
      this.showButtons();
      this.error.textContent = e.message;
      this.note('refused', `${title}: “${b.label}” not sent: ${reason(e)}`);
    }
  }

  // The value the server would send for the number typed so far.
  async preview() {
    const seq = ++this.previewSeq;
    const text = this.value.value;
    if (!text || text === '-') {
      this.result.textContent = 'Enter a number.';
      this.ok.textContent = 'OK';
      return;
    }
    try {
      const r = await send('POST', `/api/commands/${encodeURIComponent(this.name)}`, { value: text, preview: true });
      if (seq !== this.previewSeq) return;
      this.result.textContent = `Will send ${r.result} to ${this.offered.target}.`;
      this.ok.textContent = `Send ${r.result}`;
      this.error.textContent = '';
    } catch (e) {
      if (seq !== this.previewSeq) return;
      this.result.textContent = e.message;
      this.ok.textContent = 'OK';
    }
  }

  async enter() {
    const title = this.title.textContent;
    const value = this.value.value;
    const target = this.offered ? this.offered.target : '';
    try {
      const r = await send('POST', `/api/commands/${encodeURIComponent(this.name)}`, { value });
      const m = ((r && r.lines) || []).map((l) => /result=(\S+) target /.exec(l)).find(Boolean);
      this.note('sent', m ? `${title}: ${m[1]} sent to ${target} (${value} entered)` : `${title}: ${value} sent`);
      this.close();
    } catch (e) {
      this.error.textContent = e.message;
      this.note('refused', `${title}: ${value} not sent: ${reason(e)}`);
    }
  }

  close() {
    this.root.hidden = true;
    this.name = null;
    this.pending = null;
    this.select(null);
  }
}
