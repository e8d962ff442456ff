// Who is logged in, logging out, and the recent commands: the caller's
// own last commands from the journal, refreshed while the page is open. A
// viewer is offered no command, and their taps and keys stay in the page
// (the server would refuse them).
import { send } from './api.js';
import { clockText } from './operator.js';

const kRefreshMs = 1500;

function row(entry) {
  const li = document.createElement('li');
  // The journal keeps UTC; the person reads their own clock.
  const time = clockText(new Date(entry.time));
  const result = entry.result + (entry.detail ? `: ${entry.detail}` : '');
  li.textContent = `${time} ${entry.control} ${entry.choice} — ${result}`;
  li.dataset.result = entry.result;
  return li;
}

async function start() {
  const res = await fetch('/api/session', { cache: 'no-store' });
  if (!res.ok) return;
  const session = await res.json();
  const viewer = session.role === 'viewer';
  if (viewer) {
    document.body.classList.add('kiv-viewer');
    // Caught on the way down, before the screen's own listeners see them.
    const onStage = (e) => e.target instanceof Element && e.target.closest('#stage');
    for (const type of ['pointerdown', 'pointerup', 'keydown'])
      document.addEventListener(type, (e) => { if (onStage(e)) e.stopPropagation(); }, true);
  }

  const panel = document.createElement('section');
  panel.id = 'recent';
  const title = document.createElement('header');
  title.textContent = 'Recent commands';
  const list = document.createElement('ol');
  list.id = 'recent-list';
  panel.append(title, list);
  // A heading over nothing says nothing (a designer's page, a fresh
  // screen): the panel shows once it has a command, or who is logged in.
  const fit = () => {
    panel.hidden = list.childElementCount === 0 && !panel.querySelector('#session');
  };

  if (session.users) {
    const bar = document.createElement('div');
    bar.id = 'session';
    const who = document.createElement('span');
    who.id = 'session-user';
    who.textContent = `${session.user} (${viewer ? 'viewer: watching only' : session.role})`;
    const out = document.createElement('button');
    out.type = 'button';
    out.id = 'logout';
    out.textContent = 'Log out';
    out.addEventListener('click', async () => {
      await send('POST', '/api/logout').catch(() => {});
      location.replace('/');
    });
    bar.append(who, out);
    // Who is logged in belongs with the screen's status, where there is one.
    const status = document.getElementById('statusbar');
    if (status) status.append(bar);
    else panel.prepend(bar);
  }
  // The recent commands go beside the operator's notes (the log is hidden
  // by default).
  const side = document.getElementById('side') || document.getElementById('log');
  if (side) side.append(panel);
  else (document.querySelector('main') || document.body).append(panel);
  // A viewer sends no command: the list would stay empty.
  if (viewer) {
    title.hidden = true;
    list.hidden = true;
  }
  fit();

  let shown = '';
  async function refresh() {
    try {
      const r = await fetch('/api/journal/recent', { cache: 'no-store' });
      if (r.status === 401) {
        location.replace('/');
        return;
      }
      if (!r.ok) return;
      const text = await r.text();
      if (text === shown) return;
      shown = text;
      list.replaceChildren(...JSON.parse(text).map(row));
      fit();
    } catch {
      // The server is away; the event stream's reconnection reloads the page.
    }
  }
  await refresh();
  setInterval(refresh, kRefreshMs);
}

start();
