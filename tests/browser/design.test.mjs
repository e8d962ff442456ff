// The screen designer in a real browser: a screen designed from an empty
// window as a person would, the bar graph configured through its property
// pages in the streamed property frame (a refused calibration with its
// prompt, then an apply that the screen follows), saved, and the saved
// file run again to the same picture.
// Usage: node design.test.mjs KIVHOST WORKDIR [SCREENSHOT.png]
//   KIV_REGISTRY must name a registry in which the module is registered.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { runThenExit, serve, shownEqualsServer, waitFor } from './harness.mjs';

const [kivhost, work, screenshot] = process.argv.slice(2);
const file = join(work, 'screen.kiv');

const server = await serve(kivhost, ['serve', '--design', file, '--listen', '127.0.0.1:0']);
const api = async (method, path, body) => {
  const res = await fetch(server.url + path.slice(1), {
    method,
    headers: { 'X-Kiv-Token': server.token, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : null };
};
const control = async (name) => (await api('GET', `/api/controls/${name}`)).body.properties;
const rectOf = async (name) => (await api('GET', '/api/controls')).body.find((c) => c.name === name)?.rect;

const posted = [];
await runThenExit(server, { width: 1100, height: 800 }, async (page) => {
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The changing requests the page sent, in order: printed when a step fails.
  page.on('request', (r) => { if (r.method() !== 'GET') posted.push(`${r.method()} ${r.url()} ${r.postData()}`); });
  await page.goto(server.url);
  await page.waitForSelector('#design');
  await page.waitForSelector('#screen[data-frame]');
  // The screen is called by its file's name, not its path.
  await waitFor('the title', async () => (await page.locator('#title').textContent()) === 'screen.kiv');

  // A window pixel of the screen, or of the property frame, in the page.
  const at = async (img, x, y) => {
    const box = await page.locator(img).boundingBox();
    const scale = Number(await page.locator(img).getAttribute('data-scale'));
    return [box.x + (x + 0.5) * scale, box.y + (y + 0.5) * scale];
  };
  const drag = async (from, to) => {
    await page.mouse.move(...from);
    await page.mouse.down();
    await page.mouse.move(...to, { steps: 8 });
    await page.mouse.up();
  };
  const add = async (progid, name) => {
    await page.selectOption('#design-class', progid);
    await page.click('#design-add');
    await page.waitForSelector(`.design-box.selected[data-name="${name}"]`);
  };

  // A bar graph added, dragged into place, sized by its corner.
  await add('Zevro.BarGraph.1', 'bargraph1');
  assert.deepEqual(await rectOf('bargraph1'), [0, 0, 100, 50]);
  // (Each step waits for the page to show the server's answer, as a
  // person looks before the next move.)
  const shows = (name, rect) => page.waitForSelector(`.design-box[data-name="${name}"][data-rect="${rect}"]`);
  await drag(await at('#screen', 50, 25), await at('#screen', 170, 25));
  await shows('bargraph1', '120,0,220,50');
  await drag(await at('#screen', 219, 49), await at('#screen', 239, 169));
  await shows('bargraph1', '120,0,240,170');
  // The page shows a dropped box where it goes before the server answers.
  await waitFor('the server\'s rectangle', async () =>
    JSON.stringify(await rectOf('bargraph1')) === '[120,0,240,170]');
  assert.equal((await control('bargraph1')).Selected, 1, 'the selected bar graph shows its frame');

  // Its properties: the platform's frame, streamed into the page.
  await page.click('#design-properties');
  await page.waitForSelector('#frame:not([hidden]) #frame-image[data-frame]');
  const frame = (await api('GET', '/api/frame')).body;
  assert.equal(frame.tabs.length, 2, "the bar graph page and Command Settings");
  const item = (id) => frame.items.find((i) => i.id === id).rect;
  const centre = (r) => [(r[0] + r[2]) >> 1, (r[1] + r[3]) >> 1];
  const clickFrame = async (r) => page.mouse.click(...await at('#frame-image', ...centre(r)));
  const retype = async (id, text) => {
    await clickFrame(item(id));
    await page.keyboard.press('End');
    for (let i = 0; i < 8; i++) await page.keyboard.press('Backspace');
    await page.keyboard.type(text);
  };
  const beforeApply = await control('bargraph1');
  await retype(202, 'Flow');   // device name
  await retype(230, 'abc');    // maximum calibration: no number
  await clickFrame(frame.buttons.apply);
  await page.waitForSelector('#prompt:not([hidden])');
  assert.ok((await page.locator('#prompt-text').textContent()).length > 0, 'the prompt says why');
  assert.equal((await control('bargraph1')).DeviceName, beforeApply.DeviceName, 'a refused apply writes nothing');
  await page.click('#prompt-ok');
  await page.waitForSelector('#prompt', { state: 'hidden' });

  await retype(230, '250');
  const shownBefore = Number(await page.locator('#screen').getAttribute('data-frame'));
  await clickFrame(frame.buttons.apply);
  await waitFor('the apply', async () => (await control('bargraph1')).DeviceName === 'Flow');
  assert.equal((await control('bargraph1')).MaxCalibration, 250);
  // The screen follows: a newer frame, showing the new title.
  await waitFor('the screen to follow', async () =>
    Number(await page.locator('#screen').getAttribute('data-frame')) > shownBefore);
  // (Compared without the designer's boxes, which lie over the picture.)
  await page.evaluate(() => { document.getElementById('design-overlay').style.visibility = 'hidden'; });
  await waitFor('the shown screen to equal /screen.png', () => shownEqualsServer(page));
  await page.evaluate(() => { document.getElementById('design-overlay').style.visibility = ''; });
  await waitFor('the shown frame to equal /frame.png', () => shownEqualsServer(page, '#frame-image', '/frame.png'));
  if (screenshot) await page.screenshot({ path: screenshot });
  await clickFrame(frame.buttons.ok);
  await page.waitForSelector('#frame', { state: 'hidden' });

  // The other four, placed by typing their rectangles.
  const place = async (progid, name, rect) => {
    await add(progid, name);
    for (const [i, side] of ['left', 'top', 'right', 'bottom'].entries()) {
      await page.fill(`.design-rect[title="${side}"]`, String(rect[i]));
      await page.press(`.design-rect[title="${side}"]`, 'Tab');
    }
    await shows(name, rect.join(','));
    assert.deepEqual(await rectOf(name), rect);
  };
  await place('Zevro.Readout.1', 'readout1', [0, 0, 120, 100]);
  await place('Zevro.Indicator.1', 'indicator1', [0, 100, 120, 170]);
  await place('Zevro.SimpleTrend.1', 'trend1', [0, 170, 240, 290]);
  await place('Zevro.Command.1', 'command1', [0, 290, 240, 320]);

  // Shift-click adds to the selection; Delete removes it; Ctrl+Z twice
  // brings both back.
  await page.mouse.click(...await at('#screen', 60, 50));
  await page.waitForSelector('.design-box.selected[data-name="readout1"]');
  await page.keyboard.down('Shift');
  await page.mouse.click(...await at('#screen', 60, 130));
  await page.keyboard.up('Shift');
  await waitFor('two selected', async () => {
    const now = JSON.stringify((await api('GET', '/api/design')).body.selection);
    return now === '["readout1","indicator1"]' || now;
  });
  await page.keyboard.press('Delete');
  await waitFor('both removed', async () => (await api('GET', '/api/controls')).body.length === 3);
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await waitFor('both back', async () => (await api('GET', '/api/controls')).body.length === 5);
  // The designer's keys stayed the designer's: none went to a window.
  assert.deepEqual(posted.filter((p) => p.includes('/api/key') && !p.includes('"target":"frame"')), []);

  // Saved; the file runs to the designer's screen (without the selection).
  await page.click('#design-save');
  await waitFor('saved', async () => (await page.locator('#design-status').textContent()) === 'saved');
  assert.ok(existsSync(file));
  assert.equal((await api('POST', '/api/select', { names: [] })).status, 204);
  const png = join(work, 'ran.png');
  writeFileSync(join(work, 'ran.kiv'), `${readFileSync(file, 'utf8')}snapshot ${png}\n`);
  execFileSync(kivhost, ['run', join(work, 'ran.kiv')]);
  const same = await page.evaluate(async (data) => {
    const pixels = async (blob) => {
      const b = await createImageBitmap(blob);
      const c = new OffscreenCanvas(b.width, b.height);
      const g = c.getContext('2d');
      g.drawImage(b, 0, 0);
      return g.getImageData(0, 0, b.width, b.height).data;
    };
    const ran = await pixels(new Blob([Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0))]));
    const shown = await pixels(await (await fetch('/screen.png', { cache: 'no-store' })).blob());
    return ran.length === shown.length && ran.every((v, i) => v === shown[i]);
  }, readFileSync(png).toString('base64'));
  assert.ok(same, 'the saved screen, run, is the designed one');
  assert.deepEqual(errors, [], 'the page raised no error');
  console.log('design browser test passed');
}, () => console.error(`the page's requests:\n${posted.join('\n')}`));
