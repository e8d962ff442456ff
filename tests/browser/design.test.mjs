// The screen designer in a real browser, used as a screen builder would:
// three controls dragged from the palette onto the grid, two aligned, an
// alarm limit and a colour set (the colour through the picker), a value
// bound to a topic, the bar graph configured through its pages (a refused
// calibration with its prompt, then an apply the screen follows), the
// pen page's Max field edited by selecting its text and typing, undo and
// redo, a copy pasted, saved; the saved file run again to the designer's
// picture. Screenshots of the desktop and the phone layout are taken.
// Usage: node design.test.mjs KIVHOST WORKDIR [SCREENSHOT-DIR]
//   KIV_REGISTRY must name a registry in which the module is registered.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { runThenExit, serve, shownEqualsServer, waitFor } from './harness.mjs';

const [kivhost, work, shots] = process.argv.slice(2);
const file = join(work, 'screen.kiv');
writeFileSync(join(work, 'start.kiv'), 'window 420 300\n');

const server = await serve(kivhost, ['serve', join(work, 'start.kiv'), '--design', file, '--listen', '127.0.0.1:0']);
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
const names = async () => (await api('GET', '/api/controls')).body.map((c) => c.name);
const rectOf = async (name) => (await api('GET', '/api/controls')).body.find((c) => c.name === name)?.rect;
const design = async () => (await api('GET', '/api/design')).body;

const posted = [];
await runThenExit(server, { width: 1100, height: 900 }, async (page) => {
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // The changing requests the page sent, in order: printed when a step fails.
  page.on('request', (r) => { if (r.method() !== 'GET') posted.push(`${r.method()} ${r.url()} ${r.postData()}`); });
  await page.goto(server.url);
  await page.waitForSelector('#design');
  await page.waitForSelector('#screen[data-frame]');
  // The screen is called by its script's name, not its path.
  await waitFor('the title', async () => (await page.locator('#title').textContent()) === 'start.kiv');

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
  const shows = (name, rect) => page.waitForSelector(`.design-box[data-name="${name}"][data-rect="${rect}"]`);
  const status = () => page.locator('#design-status').textContent();
  // A class dragged from the palette and dropped with its centre at (x, y).
  const drop = async (short, x, y) => {
    const overlay = await page.locator('#design-overlay').boundingBox();
    const scale = Number(await page.locator('#screen').getAttribute('data-scale'));
    await page.dragAndDrop(`#design-new-${short}`, '#design-overlay',
      { targetPosition: { x: x * scale, y: y * scale } });
    assert.ok(overlay);
  };

  // ---- three controls from the palette, snapped to the 10-pixel grid ----
  assert.equal(await page.locator('#design-snap').isChecked(), true, 'snapping is on by default');
  await drop('bargraph', 63, 98);
  await page.waitForSelector('.design-box.selected[data-name="bargraph1"]');
  assert.deepEqual(await rectOf('bargraph1'), [10, 10, 120, 190], 'its size, its centre, the grid');
  await drop('readout', 222, 41);
  await page.waitForSelector('.design-box.selected[data-name="readout1"]');
  assert.deepEqual(await rectOf('readout1'), [150, 0, 290, 110], 'kept inside the window');
  await drop('trend', 262, 223);
  await page.waitForSelector('.design-box.selected[data-name="trend1"]');
  assert.deepEqual(await rectOf('trend1'), [130, 150, 390, 300]);
  assert.match(await status(), /^added trend1/, 'the status tells the last action');
  // A drag lands on the grid too.
  await drag(await at('#screen', 60, 100), await at('#screen', 64, 113));
  await shows('bargraph1', '10,20,120,200');

  // ---- align: the trend's left edge to the readout's; undo and redo ----
  await page.mouse.click(...await at('#screen', 200, 40));
  await page.keyboard.down('Shift');
  await page.mouse.click(...await at('#screen', 200, 250));
  await page.keyboard.up('Shift');
  await waitFor('two selected', async () => JSON.stringify((await design()).selection) === '["readout1","trend1"]');
  await page.click('#design-align-left');
  await shows('trend1', '150,150,410,300');
  await page.locator('#design-overlay').focus();
  await page.keyboard.press('Control+z');
  await shows('trend1', '130,150,390,300');
  await page.keyboard.press('Control+y');
  await shows('trend1', '150,150,410,300');
  await page.keyboard.press('Control+z');
  await shows('trend1', '130,150,390,300');
  await page.keyboard.press('Control+Shift+z');
  await shows('trend1', '150,150,410,300');
  // ---- the window's size: refused while it would cut a control off ----
  await page.fill('#design-window-height', '280');
  await page.press('#design-window-height', 'Enter');
  await waitFor('the refusal', async () => /trend1 .* outside a 420 x 280 window/.test(await status()));
  await page.fill('#design-window-height', '300');
  await page.fill('#design-window-width', '440');
  await page.press('#design-window-width', 'Enter');
  await waitFor('the new size', async () => JSON.stringify((await design()).window) === '[440,300]');
  await waitFor('the picture of that size', async () =>
    (await page.locator('#screen').evaluate((img) => img.naturalWidth || img.width)) === 440);
  await page.locator('#design-overlay').focus();
  // Tab goes through the controls in stacking order.
  await page.keyboard.press('Tab');
  await page.waitForSelector('.design-box.selected[data-name="bargraph1"]');
  assert.equal(await page.locator('.design-list-row').count(), 3, 'the control list');

  // ---- an alarm limit and a colour, by name in the property row ----
  const setProp = async (prop, value) => {
    await page.selectOption('#design-prop', prop);
    await page.fill('#design-value', value);
    await page.click('#design-set');
  };
  assert.equal(await page.locator('#design-prop').inputValue(), 'Value1', 'the list starts at the most used');
  await setProp('HighAlarm', '80');
  await waitFor('the alarm limit', async () => (await control('bargraph1')).HighAlarm === 80);
  await setProp('Value1', '90');
  await waitFor('the value', async () => (await control('bargraph1')).Value1 === 90);
  await page.selectOption('#design-prop', 'ControlButton1BackColor');
  assert.equal(await page.locator('#design-color').isVisible(), true, 'a colour has its picker');
  await page.fill('#design-value', '#203040x');
  await page.click('#design-set');
  await waitFor('the refusal', async () => /#RRGGBB, 0x00BBGGRR/.test(await status()));
  await page.fill('#design-color', '#203040');
  await waitFor('the picked colour', async () => (await control('bargraph1')).ControlButton1BackColor === '0x00403020');
  await setProp('ControlButton2BackColor', 'ButtonFace');
  await waitFor('a system colour', async () => (await control('bargraph1')).ControlButton2BackColor === '0x8000000F');

  // ---- a binding ----
  await page.click('#design-bind-add');
  await page.selectOption('.design-bind-prop', 'Value1');
  await page.fill('.design-bind-topic', 'plant/flow');
  await page.press('.design-bind-topic', 'Enter');
  await waitFor('the binding', async () =>
    JSON.stringify((await api('GET', '/api/controls/bargraph1/bindings')).body.bindings) ===
    '[{"property":"Value1","topic":"plant/flow"}]');

  // ---- the bar graph's pages in the streamed frame ----
  const clickFrame = async (r) => page.mouse.click(...await at('#frame-image', ...centre(r)));
  const centre = (r) => [(r[0] + r[2]) >> 1, (r[1] + r[3]) >> 1];
  const openFrame = async () => {
    await page.click('#design-properties');
    await page.waitForSelector('#frame:not([hidden]) #frame-image[data-frame]');
    return (await api('GET', '/api/frame')).body;
  };
  // Selecting the field's text as a person does: a click, Home, Shift+End.
  const retype = async (r, text) => {
    await clickFrame(r);
    await page.keyboard.press('Home');
    await page.keyboard.press('Shift+End');
    await page.keyboard.type(text);
  };
  await api('POST', '/api/save');  // from here, only the frame changes the screen
  await waitFor('saved', async () => (await design()).unsaved === false);
  let frame = await openFrame();
  assert.equal(frame.tabs.length, 2, 'the bar graph page and Command Settings');
  const item = (f, id) => f.items.find((i) => i.id === id).rect;
  await retype(item(frame, 202), 'Flow');   // device name
  await retype(item(frame, 230), 'abc');    // maximum calibration: no number
  await clickFrame(frame.buttons.apply);
  await page.waitForSelector('#prompt:not([hidden])');
  assert.ok((await page.locator('#prompt-text').textContent()).length > 0, 'the prompt says why');
  await page.click('#prompt-ok');
  await page.waitForSelector('#prompt', { state: 'hidden' });
  // A double click selects the word; Ctrl+A all of it; typing replaces it.
  await page.mouse.dblclick(...await at('#frame-image', ...centre(item(frame, 230))));
  await page.keyboard.press('Control+a');
  await page.keyboard.type('250');
  const shownBefore = Number(await page.locator('#screen').getAttribute('data-frame'));
  await clickFrame(frame.buttons.apply);
  await waitFor('the apply', async () => (await control('bargraph1')).DeviceName === 'Flow');
  assert.equal((await control('bargraph1')).MaxCalibration, 250);
  await waitFor('the screen to follow', async () =>
    Number(await page.locator('#screen').getAttribute('data-frame')) > shownBefore);
  // A frame apply is a change: the page knows the screen is not saved.
  await waitFor('unsaved after the apply', async () => (await page.title()).startsWith('•'));
  // The clipboard: a copy out of the frame, a paste into it.
  await clickFrame(item(frame, 202));
  await page.keyboard.press('Home');
  await page.keyboard.press('Shift+End');
  // (A copy is asked for at once: retried until the keys before it arrived.)
  await waitFor("the edit box's selection in the browser's clipboard", async () => (await page.evaluate(() => {
    const data = new DataTransfer();
    document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true }));
    return data.getData('text/plain');
  })) === 'Flow');
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData('text/plain', 'Inflow');
    document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
  });
  await clickFrame(frame.buttons.apply);
  await waitFor('the pasted name', async () => (await control('bargraph1')).DeviceName === 'Inflow');
  await page.evaluate(() => { document.getElementById('design-overlay').style.visibility = 'hidden'; });
  await waitFor('the shown screen to equal /screen.png', () => shownEqualsServer(page));
  await page.evaluate(() => { document.getElementById('design-overlay').style.visibility = ''; });
  await waitFor('the shown frame to equal /frame.png', () => shownEqualsServer(page, '#frame-image', '/frame.png'));
  await clickFrame(frame.buttons.ok);
  await page.waitForSelector('#frame', { state: 'hidden' });

  // ---- the trend's pen page: Max edited by selecting and typing ----
  await page.locator('.design-list-row[data-name="trend1"] .design-list-class').click();
  await page.waitForSelector('.design-box.selected[data-name="trend1"]');
  frame = await openFrame();
  const pens = frame.tabs.findIndex((t) => /pen/i.test(t.caption));
  assert.ok(pens >= 0, `a pen page among ${frame.tabs.map((t) => t.caption)}`);
  await clickFrame(frame.tabs[pens].rect);
  await waitFor('the pen page', async () => (frame = (await api('GET', '/api/frame')).body).active === pens);
  await retype(item(frame, 238), '10');
  await clickFrame(frame.buttons.ok);
  await page.waitForSelector('#frame', { state: 'hidden' });
  assert.equal((await control('trend1')).Pen1MaxCalibration, 10, 'exactly what was typed');
  // The log names the frame's pages.
  const log = await page.locator('#lines').textContent();
  assert.match(log, /frame trend1: Trend Attributes, Pen Attributes, Command Settings/);
  assert.doesNotMatch(log, /\{[0-9A-F-]{36}\}/);

  // ---- the preview: made-up values on every control, none of them kept ----
  await page.check('#design-preview');
  await waitFor('made-up values', async () => (await control('bargraph1')).Value1 !== 90);
  await page.waitForTimeout(4000);  // the trend's pens some samples long
  assert.equal((await design()).unsaved, true, 'unsaved as before the preview (the frame applies)');
  if (shots) await page.screenshot({ path: join(shots, 'designer-desktop.png'), fullPage: true });
  await page.uncheck('#design-preview');
  await waitFor('the preview ended', async () => (await design()).preview === false);
  assert.equal((await control('bargraph1')).Value1, 90, 'the value set before it');

  // ---- copy and paste a control, then one step of undo for a delete of two ----
  await page.locator('.design-list-row[data-name="readout1"] .design-list-class').click();
  await page.waitForSelector('.design-box.selected[data-name="readout1"]');
  await page.locator('#design-overlay').focus();
  await page.keyboard.press('Control+c');
  await waitFor('copied', async () => (await design()).paste === true);
  await page.keyboard.press('Control+v');
  await page.waitForSelector('.design-box.selected[data-name="readout2"]');
  assert.deepEqual(await rectOf('readout2'), [160, 10, 300, 120]);
  assert.equal((await control('readout2')).DeviceName, (await control('readout1')).DeviceName);
  await page.keyboard.press('Delete');
  await waitFor('removed', async () => (await names()).length === 3);
  await page.keyboard.press('Control+z');
  await waitFor('back', async () => (await names()).join() === 'bargraph1,readout1,trend1,readout2');
  // The designer's keys stayed the designer's: none went to a window.
  assert.deepEqual(posted.filter((p) => p.includes('/api/key') && !p.includes('"target":"frame"')), []);

  // ---- saved; the file runs to the designer's screen ----
  await page.click('#design-save');
  await waitFor('saved', async () => (await status()) === 'saved');
  assert.ok(existsSync(file));
  const text = readFileSync(file, 'utf8');
  assert.match(text, /\nset bargraph1 HighAlarm 80\n/);
  assert.match(text, /\nbind bargraph1 Value1 "plant\/flow"\n/);
  assert.equal((await design()).unsaved, false);
  assert.equal((await api('POST', '/api/select', { names: [] })).status, 204);
  await waitFor('no selection shown', async () => (await page.locator('.design-box.selected').count()) === 0);
  const png = join(work, 'ran.png');
  writeFileSync(join(work, 'ran.kiv'), `${text}snapshot ${png}\n`);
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
    let differ = 0;
    for (let i = 0; i < ran.length; i += 4) if (ran[i] !== shown[i] || ran[i + 1] !== shown[i + 1] || ran[i + 2] !== shown[i + 2]) differ++;
    return ran.length === shown.length ? differ : -1;
  }, readFileSync(png).toString('base64'));
  if (same !== 0 && shots) {
    // Both pictures, to look at what differs.
    writeFileSync(join(shots, 'design-ran.png'), readFileSync(png));
    writeFileSync(join(shots, 'design-shown.png'),
      Buffer.from(await (await fetch(`${server.url}screen.png`)).arrayBuffer()));
    writeFileSync(join(shots, 'design-saved.kiv'), text);
  }
  assert.equal(same, 0, 'the saved screen, run, is the designed one pixel for pixel');

  // ---- on a phone: the frame below the tool bar, never over it ----
  const phone = await page.context().newPage();
  await phone.setViewportSize({ width: 390, height: 844 });
  await phone.goto(server.url);
  await phone.waitForSelector('#screen[data-frame]');
  await phone.locator('.design-list-row[data-name="trend1"] .design-list-class').click();
  await phone.waitForSelector('.design-box.selected[data-name="trend1"]');
  await phone.click('#design-properties');
  await phone.waitForSelector('#frame:not([hidden]) #frame-image[data-frame]');
  const fbox = await phone.locator('#frame-image').boundingBox();
  const bar = await phone.locator('#design').boundingBox();
  assert.ok(fbox.x >= 0 && fbox.x + fbox.width <= 390, `the frame fits across (${JSON.stringify(fbox)})`);
  assert.ok(fbox.y >= bar.y + bar.height, 'the frame lies below the tool bar');
  assert.ok(await phone.evaluate(() => document.documentElement.scrollWidth <= 390),
    'the page is no wider than the phone (the wider window scrolls in its place)');
  if (shots) {
    await phone.screenshot({ path: join(shots, 'designer-phone.png'), fullPage: true });
  }
  await api('DELETE', '/api/frame');

  // ---- leaving the page with a change not saved asks first ----
  await page.bringToFront();
  await page.mouse.click(...await at('#screen', 155, 5));  // beside readout2, which covers the rest
  await page.waitForSelector('.design-box.selected[data-name="readout1"]');
  await page.keyboard.press('ArrowRight');
  await waitFor('unsaved after the move', async () => (await page.title()).startsWith('•'));
  const asked = new Promise((resolve) => {
    page.once('dialog', async (d) => { resolve(d.type()); await d.accept(); });
    setTimeout(() => resolve('no question within 5 s'), 5000);
  });
  await page.close({ runBeforeUnload: true });
  assert.equal(await asked, 'beforeunload');
  assert.deepEqual(errors, [], 'the page raised no error');
  console.log('design browser test passed');
}, () => console.error(`the page's requests:\n${posted.join('\n')}`));
