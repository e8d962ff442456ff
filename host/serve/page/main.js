// The screen page: wires the window, the operator's status and marks, the
// command panel, the output lines (behind the Log button) and the event
// stream together.
import { listen } from './api.js';
import { Screen } from './screen.js';
import { CommandPanel } from './commands.js';
import { Operator } from './operator.js';
import { startDesign } from './design.js';

const lines = document.getElementById('lines');
const status = document.getElementById('status');
const log = document.getElementById('log');
const toggle = document.getElementById('log-toggle');
const kMaxLines = 300;

function addLine(text) {
  const atEnd = lines.scrollTop + lines.clientHeight >= lines.scrollHeight - 4;
  lines.append(`${text}\n`);
  while (lines.childNodes.length > kMaxLines) lines.firstChild.remove();
  if (atEnd) lines.scrollTop = lines.scrollHeight;
}

// The output lines are the developer's view: hidden until asked for.
toggle.addEventListener('click', () => {
  log.hidden = !log.hidden;
  toggle.setAttribute('aria-expanded', String(!log.hidden));
});

const screen = new Screen(document.getElementById('stage'), document.getElementById('screen'),
  (message) => addLine(`! ${message}`));
const operator = new Operator(screen);
const panel = new CommandPanel(document.getElementById('command'), {
  describe: (name) => operator.describe(name),
  note: (kind, text) => operator.note(kind, text),
  select: (name) => operator.select(name),
});

// A stream that opens again after a loss may be a new server (a restart):
// its frames count from 1 and its token is new, so the page starts afresh.
let opened = false;
let countdown = null;
// The designer shows some lines in its own words (the frame's pages by title).
let lineText = (text) => text;
const events = listen({
  frame: (n) => screen.want(n),
  line: (text) => addLine(lineText(text)),
  command: (offer) => panel.offer(offer),
  quality: (q) => operator.setQuality(q),
  open: () => {
    clearInterval(countdown);
    if (opened) {
      location.reload();
      return;
    }
    opened = true;
    status.textContent = 'live';
    operator.setServer('good', 'server: connected');
    screen.want(0);
    operator.start().catch((e) => addLine(`! status: ${e.message}`));
  },
  error: (delay) => {
    status.textContent = 'reconnecting…';
    // Say that the page lost the server, and when it tries again.
    const until = performance.now() + delay;
    const show = () => {
      const s = Math.max(0, Math.ceil((until - performance.now()) / 1000));
      operator.setServer('lost', `server lost: retrying in ${s} s`);
    };
    clearInterval(countdown);
    show();
    countdown = setInterval(show, 500);
  },
});

// In design mode (kivhost serve --design) the designer takes the pointer.
startDesign({ screen, events, addLine })
  .then((design) => { if (design) lineText = (text) => design.lineText(text); })
  .catch((e) => addLine(`! design: ${e.message}`));
