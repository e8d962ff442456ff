// A window shown as a picture, taken as the window's input: page
// coordinates to window pixels, the mouse buttons and the keys the
// windows are sent. The screen and the property frame share it.

// The window pixel under the pointer on img, which shows a w × h window at
// whatever size it is laid out; clamped to the window.
export function pixelAt(img, event, w, h) {
  const r = img.getBoundingClientRect();
  const x = Math.floor(((event.clientX - r.left) * w) / r.width);
  const y = Math.floor(((event.clientY - r.top) * h) / r.height);
  return { x: Math.min(Math.max(x, 0), w - 1), y: Math.min(Math.max(y, 0), h - 1) };
}

// Hands presses and releases of the left and right buttons on img to
// post(event, 'down' | 'up'); a press focuses stage and keeps the pointer
// on img until the release. The context menu never opens.
export function bindButtons(img, stage, post) {
  img.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 && e.button !== 2) return;
    e.preventDefault();
    stage.focus();
    img.setPointerCapture(e.pointerId);
    post(e, 'down');
  });
  img.addEventListener('pointerup', (e) => {
    if (e.button !== 0 && e.button !== 2) return;
    e.preventDefault();
    post(e, 'up');
  });
  img.addEventListener('contextmenu', (e) => e.preventDefault());
}

// The request's name for a pointer event's button.
export function buttonName(event) {
  return event.button === 2 ? 'right' : 'left';
}

const namedKeys = ['Enter', 'Escape', 'Backspace', 'Tab', 'Delete', 'ArrowLeft', 'ArrowUp', 'ArrowRight',
  'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown'];

// Whether a key goes to the window: a named key or one character, without
// Ctrl, Alt or Meta (those stay the browser's).
export function isWindowKey(e) {
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  return namedKeys.includes(e.key) || [...e.key].length === 1;
}
