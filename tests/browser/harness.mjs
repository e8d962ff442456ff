// What the browser tests share: kivhost serve started and stopped, the
// system's chromium (chromium.mjs) launched headless through playwright-core
// with a private profile, a test run in it then the exit that reports it,
// the shown picture compared with the server's, and a bounded wait.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { chromiumArgs, findChromium } from './chromium.mjs';

export const kTimeout = 15000;

// Starts `kivhost ARGS`; resolves with its address and token once it serves.
export function serve(kivhost, args) {
  const child = spawn(kivhost, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('kivhost serve printed no serving line')), kTimeout);
    let pending = '';
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        lines.push(line);
        const m = /^serving (\S+) token (\S+)$/.exec(line);
        if (m) {
          clearTimeout(timer);
          resolve({ child, url: m[1], token: m[2], lines });
        }
      }
    });
    child.on('exit', (code) => reject(new Error(`kivhost serve ended with ${code}`)));
  });
}

// Ends the server with SIGTERM (SIGKILL after the time-out): its exit status.
export function stop(child) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); resolve(-1); }, kTimeout);
    child.removeAllListeners('exit');
    child.on('exit', (code) => { clearTimeout(timer); resolve(code); });
    child.kill('SIGTERM');
  });
}

// The browser with a private profile; close() ends it and removes the profile.
export async function launch(viewport = { width: 1000, height: 760 }) {
  const profile = mkdtempSync(join(tmpdir(), 'kiv-chromium-'));
  const args = chromiumArgs();
  try {
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: findChromium(), headless: true, args, viewport, timeout: 60000,
    });
    context.setDefaultTimeout(kTimeout);
    return {
      context,
      async close() {
        await context.close();
        rmSync(profile, { recursive: true, force: true });
      },
    };
  } catch (e) {
    rmSync(profile, { recursive: true, force: true });
    throw e;
  }
}

// Runs test(page) in a fresh browser of that viewport against the server,
// then closes the browser and ends the server. The process exits with 1 when
// the test threw (printed, then whatever onFailure prints) or the server did
// not end with 0, and with 0 otherwise.
export async function runThenExit(server, viewport, test, onFailure = () => {}) {
  let browser;
  let failed = false;
  try {
    browser = await launch(viewport);
    const page = browser.context.pages()[0] || await browser.context.newPage();
    await test(page);
  } catch (e) {
    failed = true;
    console.error(e);
    onFailure();
  } finally {
    if (browser) await browser.close();
    const code = await stop(server.child);
    if (code !== 0) {
      console.error(`kivhost serve exited with ${code}`);
      failed = true;
    }
  }
  process.exit(failed ? 1 : 0);
}

// In the page: whether the picture shown at its integer scale (img, with
// its data-scale) equals the server's picture at path pixel for pixel (each
// window pixel a whole block).
export async function shownEqualsServer(page, img = '#screen', path = '/screen.png') {
  // The page's own marks (quality, the command control's labels) lie over
  // the picture; the comparison is of the picture alone.
  const overlay = page.locator('#overlay');
  const marked = (await overlay.count()) > 0;
  if (marked) await overlay.evaluate((e) => { e.style.visibility = 'hidden'; });
  const shot = (await page.locator(img).screenshot()).toString('base64');
  if (marked) await overlay.evaluate((e) => { e.style.visibility = ''; });
  return page.evaluate(async ([shotData, img, path]) => {
    const load = async (blob) => createImageBitmap(blob);
    const pixels = (bitmap) => {
      const c = new OffscreenCanvas(bitmap.width, bitmap.height);
      const g = c.getContext('2d');
      g.drawImage(bitmap, 0, 0);
      return g.getImageData(0, 0, bitmap.width, bitmap.height).data;
    };
    const server = await load(await (await fetch(path, { cache: 'no-store' })).blob());
    const bytes = Uint8Array.from(atob(shotData), (c) => c.charCodeAt(0));
    const shown = await load(new Blob([bytes], { type: 'image/png' }));
    const scale = Number(document.querySelector(img).dataset.scale);
    if (shown.width !== server.width * scale || shown.height !== server.height * scale)
      return `size ${shown.width}x${shown.height}, expected ${server.width}x${server.height} x ${scale}`;
    const a = pixels(server), b = pixels(shown);
    for (let y = 0; y < server.height; ++y)
      for (let x = 0; x < server.width; ++x)
        for (const [dx, dy] of [[0, 0], [scale - 1, scale - 1]]) {
          const i = 4 * (y * server.width + x);
          const j = 4 * ((y * scale + dy) * shown.width + (x * scale + dx));
          if (a[i] !== b[j] || a[i + 1] !== b[j + 1] || a[i + 2] !== b[j + 2])
            return `pixel ${x},${y} differs`;
        }
    return 'equal';
  }, [shot, img, path]);
}

// Polls fn until it answers true (or 'equal'), at most kTimeout.
export async function waitFor(what, fn) {
  const until = Date.now() + kTimeout;
  let last;
  while (Date.now() < until) {
    last = await fn();
    if (last === true || last === 'equal') return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}
