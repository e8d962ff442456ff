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

// The window as a key frame: its PNG and the frame it shows.
export async function fetchScreen() {
  const res = await fetch('/screen.png', { cache: 'no-store' });
  if (!res.ok) throw new RequestError(res.status, res.statusText);
  const frame = Number(res.headers.get('X-Kiv-Frame') || 0);
  return { frame, blob: await res.blob() };
}

// The delta that applies to frame base: { frame, base, size: [w, h],
// rects: [{ x, y, w, h, png }] }, each png a Blob; null when the server
// keeps none for it. The body is a 4-byte little-endian length, that much
// JSON, then the rectangles' PNGs in order.
export async function fetchDelta(base) {
  const res = await fetch(`/frames/after/${base}`, { cache: 'no-store' });
  if (res.status === 404) return null;
  if (!res.ok) throw new RequestError(res.status, res.statusText);
  const bytes = await res.arrayBuffer();
  if (bytes.byteLength < 4) return null;
  const n = new DataView(bytes).getUint32(0, true);
  if (n > bytes.byteLength - 4) return null;
  const head = JSON.parse(new TextDecoder().decode(new Uint8Array(bytes, 4, n)));
  let at = 4 + n;
  const rects = [];
  for (const [x, y, w, h, size] of head.rects) {
    if (size > bytes.byteLength - at) return null;
    rects.push({ x, y, w, h, png: new Blob([new Uint8Array(bytes, at, size)], { type: 'image/png' }) });
    at += size;
  }
  return { frame: head.frame, base: head.base, size: head.size, rects };
}

// The event stream, made again after a loss with a growing pause (1 s
// doubling to 30 s), so a page left open rides out a server restart.
// handlers: { frame(n), line(text), command(offer), quality(state), open(),
// error(delayMs) }. Other listeners (the designer's) are kept across
// reconnections.
export function listen(handlers) {
  return new EventStream(handlers);
}

class EventStream {
  constructor(handlers) {
    this.handlers = handlers;
    this.listeners = [];
    this.delay = 1000;
    this.source = null;
    this.connect();
  }

  addEventListener(type, fn) {
    this.listeners.push([type, fn]);
    if (this.source) this.source.addEventListener(type, fn);
  }

  connect() {
    const h = this.handlers;
    const events = new EventSource('/events');
    this.source = events;
    // A frame of another window (design mode's property frame) carries JSON.
    events.addEventListener('frame', (e) => {
      if (!e.data.startsWith('{')) h.frame(Number(e.data));
    });
    events.addEventListener('line', (e) => h.line(e.data));
    events.addEventListener('command', (e) => h.command(JSON.parse(e.data)));
    events.addEventListener('quality', (e) => h.quality && h.quality(JSON.parse(e.data)));
    for (const [type, fn] of this.listeners) events.addEventListener(type, fn);
    events.onopen = () => {
      this.delay = 1000;
      h.open();
    };
    events.onerror = () => {
      if (this.source !== events) return;
      events.close();
      this.source = null;
      const wait = this.delay;
      this.delay = Math.min(this.delay * 2, 30000);
      h.error(wait);
      setTimeout(() => this.connect(), wait);
    };
  }
}
