// The served plant screen in the system's chromium, headless (the same
// playwright-core set-up as the browser test): opens the page, lets the
// screen follow the simulated plant for a while, taps the pump so that its
// commands are offered, and writes a screenshot of the page.
// Usage: node plant.shot.mjs URL SCREENSHOT.png SECONDS
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { chromiumArgs, findChromium } from './chromium.mjs';

const [url, screenshot, seconds] = process.argv.slice(2);

const profile = mkdtempSync(join(tmpdir(), 'kiv-chromium-'));
const args = chromiumArgs();
const context = await chromium.launchPersistentContext(profile, {
  executablePath: findChromium(), headless: true, args, viewport: { width: 1000, height: 760 }, timeout: 60000,
});
try {
  const page = context.pages()[0] || await context.newPage();
  await page.goto(url);
  await page.waitForSelector('#screen[data-frame]');
  await new Promise((r) => setTimeout(r, 1000 * Number(seconds)));
  // The pump indicator's centre, in window pixels, through the page's scale.
  const box = await page.locator('#screen').boundingBox();
  const scale = Number(await page.locator('#screen').getAttribute('data-scale'));
  await page.mouse.click(box.x + 60.5 * scale, box.y + 135.5 * scale);
  await page.waitForSelector('#command:not([hidden]) #command-buttons button');
  await new Promise((r) => setTimeout(r, 300));
  await page.screenshot({ path: screenshot });
  console.log(`screenshot written to ${screenshot}`);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
