// The server's requests: the token the page carries, JSON calls, and the
// event stream.
const token = document.querySelector('meta[name="kiv-token"]').content;

export class RequestError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// A request that changes something: JSON in, JSON (or nothing) out.
export async function send(method, path, body) {
  const res = await fetch(path, {
    method,
    headers: { 'Content-Type': 'application/json', 'X-Kiv-Token': token },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  const data = text ? JSON.parse(text) : null;
  if (!res.ok) throw new RequestError(res.status, (data && data.error) || res.statusText);
  return data;
}

// The window as a picture: its object URL and the frame it shows.
export async function fetchScreen() {
  const res = await fetch('/screen.png', { cache: 'no-store' });
  if (!res.ok) throw new RequestError(res.status, res.statusText);
  const frame = Number(res.headers.get('X-Kiv-Frame') || 0);
  return { frame, url: URL.createObjectURL(await res.blob()) };
}

// handlers: { frame(n), line(text), command(offer), open(), error() }
export function listen(handlers) {
  const events = new EventSource('/events');
  // A frame of another window (design mode's property frame) carries JSON.
  events.addEventListener('frame', (e) => {
    if (!e.data.startsWith('{')) handlers.frame(Number(e.data));
  });
  events.addEventListener('line', (e) => handlers.line(e.data));
  events.addEventListener('command', (e) => handlers.command(JSON.parse(e.data)));
  events.onopen = () => handlers.open();
  events.onerror = () => handlers.error();
  return events;
}
