// The system's chromium for playwright-core (never a downloaded browser):
// where it is, and the flags it runs headless with.
import { execFileSync } from 'node:child_process';

export function findChromium() {
  if (process.env.KIV_CHROMIUM) return process.env.KIV_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch { /* next */ }
  }
  throw new Error('no chromium on PATH (set KIV_CHROMIUM)');
}

export function chromiumArgs() {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}
