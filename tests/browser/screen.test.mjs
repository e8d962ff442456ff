// The screen page of `kivhost serve` in a real browser: the system's
// chromium, headless, driven by playwright-core (no browser download).
// Usage: node screen.test.mjs KIVHOST SCRIPT [SCREENSHOT.png]
//   KIV_REGISTRY must name a registry in which the module is registered;
//   KIV_CHROMIUM may name the browser (default: chromium on PATH).
import assert from 'node:assert/strict';
import { runThenExit, serve, shownEqualsServer, waitFor } from './harness.mjs';

const [kivhost, script, screenshot] = process.argv.slice(2);

// A tap at window pixel (x, y): the page maps it back through the scale.
async function tap(page, x, y) {
  const box = await page.locator('#screen').boundingBox();
  const scale = Number(await page.locator('#screen').getAttribute('data-scale'));
  await page.mouse.click(box.x + (x + 0.5) * scale, box.y + (y + 0.5) * scale);
}

const server = await serve(kivhost, ['serve', script, '--listen', '127.0.0.1:0']);
await runThenExit(server, undefined, async (page) => {
  const outside = [];
  page.on('request', (r) => { if (!r.url().startsWith(server.url) && !r.url().startsWith('data:') && !r.url().startsWith('blob:')) outside.push(r.url()); });
  await page.goto(server.url);

  // The screen arrives, at an integer scale, pixel-exact.
  await page.waitForSelector('#screen[data-frame]');
  await waitFor('the shown screen to equal /screen.png', () => shownEqualsServer(page));
  const scale = Number(await page.locator('#screen').getAttribute('data-scale'));
  assert.ok(scale >= 2, `a 1000 x 760 page shows the 240 x 320 window at scale ${scale}`);
  assert.equal(await page.locator('#screen').evaluate((e) => getComputedStyle(e).imageRendering), 'pixelated');

  // A tap on the bar graph offers its buttons, in their colours.
  await tap(page, 180, 85);
  await page.waitForSelector('#command:not([hidden]) #command-buttons button');
  const open = page.locator('#command-buttons button[data-button="1"]');
  assert.equal(await open.textContent(), 'Open valve');
  assert.equal(await open.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(0, 160, 0)');
  assert.equal(await open.evaluate((e) => getComputedStyle(e).color), 'rgb(255, 255, 255)');
  if (screenshot) await page.screenshot({ path: screenshot });
  // Every button command asks first (the screen's default `confirm all`).
  await page.locator('#command-buttons button[data-button="2"]').click();
  await page.locator('#command-yes').click();
  await page.waitForSelector('#command', { state: 'hidden' });
  await waitFor('the button line', async () =>
    (await page.locator('#lines').textContent()).includes('command flow button 2 tag "VALVE1.CLOSE"'));

  // A tap on the readout asks for a number; the pad enters it.
  await tap(page, 60, 50);
  await page.waitForSelector('#command-numeric:not([hidden])');
  for (const k of ['2', '1', 'OK']) await page.locator(`#pad button[data-key="${k}"]`).click();
  await page.waitForSelector('#command', { state: 'hidden' });
  await waitFor('the numeric line', async () =>
    (await page.locator('#lines').textContent()).includes('command level numeric x=21 result=0.21 target "TANK1.SETPOINT"'));

  // An expression that does not parse: the page says why, nothing is carried out.
  const put = (path, body) => fetch(server.url + path.slice(1), {
    method: 'PUT', headers: { 'X-Kiv-Token': server.token, 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal((await put('/api/controls/level/properties/ControlNumericExpression', { value: 'x*' })).status, 204);
  await tap(page, 60, 50);
  await page.waitForSelector('#command-numeric:not([hidden])');
  await page.locator('#command-value').fill('5');
  await page.locator('#command-value').press('Enter');
  await waitFor('the expression error', async () =>
    (await page.locator('#command-error').textContent()).includes('does not parse'));
  assert.ok(!(await page.locator('#command').isHidden()));
  await page.locator('#command-close').click();

  // Keys reach the server while the screen has the focus.
  await page.locator('#stage').focus();
  const key = page.waitForResponse((r) => r.url().endsWith('/api/key'));
  await page.keyboard.press('Enter');
  assert.equal((await key).status(), 200);

  // A live value written by another program: the page follows.
  const before = Number(await page.locator('#screen').getAttribute('data-frame'));
  assert.equal((await put('/api/controls/flow/properties/Value1', { value: '95' })).status, 204);
  await waitFor('a newer frame', async () => Number(await page.locator('#screen').getAttribute('data-frame')) > before);
  await waitFor('the shown screen to equal /screen.png after the write', () => shownEqualsServer(page));

  // On a phone-sized viewport the window fills the width, at a fractional scale.
  await page.setViewportSize({ width: 390, height: 844 });
  await waitFor('the phone layout', async () => {
    const box = await page.locator('#screen').boundingBox();
    return box.width <= 390 && box.width > 240;
  });
  await tap(page, 180, 85);
  await page.waitForSelector('#command:not([hidden]) #command-buttons button');
  const panel = await page.locator('#command').boundingBox();
  assert.ok(panel.x >= 0 && panel.x + panel.width <= 390, 'the command panel fits the phone');

  assert.deepEqual(outside, [], 'the page fetched nothing from outside');
  console.log('browser test passed');
});
