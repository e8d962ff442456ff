// The screen page: wires the window, the command panel, the output lines
// and the event stream together.
import { listen } from './api.js';
import { Screen } from './screen.js';
import { CommandPanel } from './commands.js';
import { startDesign } from './design.js';

const lines = document.getElementById('lines');
const status = document.getElementById('status');
const kMaxLines = 300;

function addLine(text) {
  const atEnd = lines.scrollTop + lines.clientHeight >= lines.scrollHeight - 4;
  lines.append(`${text}\n`);
  while (lines.childNodes.length > kMaxLines) lines.firstChild.remove();
  if (atEnd) lines.scrollTop = lines.scrollHeight;
}

const screen = new Screen(document.getElementById('stage'), document.getElementById('screen'),
  (message) => addLine(`! ${message}`));
const panel = new CommandPanel(document.getElementById('command'));

// A stream that opens again after a loss may be a new server (a restart):
// its frames count from 1 and its token is new, so the page starts afresh.
let opened = false;
// The designer shows some lines in its own words (the frame's pages by title).
let lineText = (text) => text;
const events = listen({
  frame: (n) => screen.want(n),
  line: (text) => addLine(lineText(text)),
  command: (offer) => panel.offer(offer),
  open: () => {
    if (opened) {
      location.reload();
      return;
    }
    opened = true;
    status.textContent = 'live';
    screen.want(0);
  },
  error: () => { status.textContent = 'reconnecting…'; },
});

// In design mode (kivhost serve --design) the designer takes the pointer.
startDesign({ screen, events, addLine })
  .then((design) => { if (design) lineText = (text) => design.lineText(text); })
  .catch((e) => addLine(`! design: ${e.message}`));
