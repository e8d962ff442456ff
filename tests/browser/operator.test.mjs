// The operator's screen in a real browser: which values are current, what
// can be tapped, whether a command went out. A real mosquitto on a free
// loopback port feeds two bound values and is stopped and started again by
// the test. Usage: node operator.test.mjs KIVHOST WORK SHOTS_DIR
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { launch, serve, stop, waitFor } from './harness.mjs';

const [kivhost, work, shots] = process.argv.slice(2);

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const port = await freePort();
writeFileSync(join(work, 'mosquitto.conf'),
  `listener ${port} 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n`);
let broker = null;
async function startBroker() {
  broker = spawn('mosquitto', ['-c', join(work, 'mosquitto.conf')], { stdio: 'ignore' });
  // Accepting once mosquitto_pub gets through.
  await waitFor('mosquitto to accept', () => publish('plant/ping', '1').then(() => true, () => false));
}
async function stopBroker() {
  const b = broker;
  broker = null;
  if (!b || b.exitCode !== null) return;
  await new Promise((resolve) => { b.once('exit', resolve); b.kill('SIGTERM'); });
}
function publish(topic, payload) {
  return new Promise((resolve, reject) => {
    execFile('mosquitto_pub', ['-h', '127.0.0.1', '-p', String(port), '-q', '1', '-t', topic, '-m', payload],
      { timeout: 5000 }, (err) => (err ? reject(err) : resolve()));
  });
}

async function tap(page, x, y) {
  const box = await page.locator('#screen').boundingBox();
  const scale = Number(await page.locator('#screen').getAttribute('data-scale'));
  await page.mouse.click(box.x + (x + 0.5) * scale, box.y + (y + 0.5) * scale);
}
async function moveTo(page, x, y) {
  const box = await page.locator('#screen').boundingBox();
  const scale = Number(await page.locator('#screen').getAttribute('data-scale'));
  await page.mouse.move(box.x + (x + 0.5) * scale, box.y + (y + 0.5) * scale);
}
const mark = (page, name) => page.locator(`#overlay .mark[data-name="${name}"][data-quality]`);
const qualityOf = async (page, name) => ((await mark(page, name).count()) ? mark(page, name).getAttribute('data-quality') : 'good');

let server = null;
let browser = null;
let failed = false;
try {
  await startBroker();
  server = await serve(kivhost, ['serve', join(work, 'operator.kiv'), '--listen', '127.0.0.1:0',
    '--broker', `127.0.0.1:${port}`, '--stale-after', '1500']);
  const printed = () => server.lines.join('\n');
  // The broker says connected before the subscription is in place: a
  // value is published again until the page shows it good.
  const goodAfter = async (value) => {
    await publish('plant/flow', value);
    return (await qualityOf(page, 'flow')) === 'good';
  };
  browser = await launch({ width: 1280, height: 800 });
  const page = browser.context.pages()[0] || await browser.context.newPage();
  await page.goto(server.url);
  await page.waitForSelector('#screen[data-frame]');

  // The status bar: the screen's name, the server and the broker; the clock.
  await waitFor('the title', async () => (await page.locator('#title').textContent()) === 'Tank farm: demo');
  await waitFor('the broker connected', async () => (await page.locator('#broker').getAttribute('data-state')) === 'good');
  assert.match(await page.locator('#clock').textContent(), /\d\d:\d\d:\d\d/);
  assert.equal(await page.locator('#server').getAttribute('data-state'), 'good');

  // The failed line is in the banner; the debug log is hidden until asked for.
  assert.ok(await page.locator('#banner').isVisible());
  assert.match(await page.locator('#banner').textContent(), /line \d+: pumps\.NoSuchProperty set failed 0x80020006/);
  assert.ok(await page.locator('#log').isHidden());
  await page.locator('#log-toggle').click();
  assert.ok(await page.locator('#log').isVisible());
  await page.locator('#log-toggle').click();
  assert.ok(await page.locator('#log').isHidden());

  // A value that comes in is good; one that never came is marked stale,
  // over the control (the page's overlay, not its pixels).
  await waitFor('flow good', () => goodAfter('61'));
  await waitFor('level marked stale', async () => (await qualityOf(page, 'level')) === 'stale');
  const controls = await (await page.request.get(`${server.url}api/controls`)).json();
  const flow = controls.find((c) => c.name === 'flow');
  assert.equal(flow.quality.Value1.quality, 'good');
  assert.ok(flow.quality.Value1.age_ms >= 0);
  assert.equal(flow.command, 'buttons');
  // Without a message for --stale-after, the value turns stale, then good again.
  await waitFor('flow stale by age', async () => (await qualityOf(page, 'flow')) === 'stale');
  await waitFor('flow good again', () => goodAfter('62'));

  // The hand over what can be tapped, not over what cannot.
  // Hovering a bound value tells its quality and age.
  await moveTo(page, 180, 85);
  assert.equal(await page.locator('#screen').evaluate((e) => e.style.cursor), 'pointer');
  assert.match(await page.locator('#screen').getAttribute('title'), /^Flow: live, last value \d+ s ago$/);
  await moveTo(page, 60, 135);
  assert.equal(await page.locator('#screen').evaluate((e) => e.style.cursor), 'default');

  // A press shows at once; the bar graph offers its buttons.
  await moveTo(page, 180, 85);
  await page.mouse.down();
  await page.waitForSelector('#overlay .mark.pressed[data-name="flow"]', { timeout: 1000 });
  await page.mouse.up();
  await page.waitForSelector('#command:not([hidden]) #command-buttons button');
  await page.waitForSelector('#overlay .mark.pressed', { state: 'detached' });

  // A button command asks first and is sent only after the answer.
  await page.locator('#command-buttons button[data-button="2"]').click();
  await page.waitForSelector('#command-confirm:not([hidden])');
  assert.match(await page.locator('#command-question').textContent(), /Close valve\? This sends the command VALVE1\.CLOSE/);
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(!printed().includes('command flow button 2'), 'nothing is sent before the confirmation');
  await page.locator('#command-yes').click();
  await waitFor('the button line', async () => printed().includes('command flow button 2 tag "VALVE1.CLOSE"'));
  await waitFor('the outcome note', async () => (await page.locator('#note-list').textContent()).includes('“Close valve” sent (VALVE1.CLOSE)'));

  // The pad: the control's title, its value and units, the expression in
  // words and the value that will be sent.
  await tap(page, 60, 50);
  await page.waitForSelector('#command-numeric:not([hidden])');
  await waitFor('the pad title', async () => (await page.locator('#command-title').textContent()) === 'Tank 1 level');
  assert.match(await page.locator('#command-context').textContent(), /Now 3\.14 m/);
  assert.equal(await page.locator('#command-expression').textContent(), 'Sends to TANK1.SETPOINT: the number entered divided by 100.');
  for (const k of ['2', '1']) await page.locator(`#pad button[data-key="${k}"]`).click();
  await waitFor('the preview', async () => (await page.locator('#command-result').textContent()) === 'Will send 0.21 to TANK1.SETPOINT.');
  assert.ok(!printed().includes('command level numeric x=21'));
  await page.locator('#pad button[data-key="OK"]').click();
  await waitFor('the numeric line', async () => printed().includes('command level numeric x=21 result=0.21 target "TANK1.SETPOINT"'));

  // The command control: its buttons drawn over it by the page, offered on a tap.
  await waitFor('the command control\'s label', async () =>
    (await page.locator('#overlay .mark.commands[data-name="start"] span').textContent()) === 'Start');
  await tap(page, 120, 305);
  await page.waitForSelector('#command:not([hidden]) #command-buttons button[data-button="1"]');
  assert.equal(await page.locator('#command-buttons button[data-button="1"]').textContent(), 'Start');
  // The panel is for the control marked on the screen, until it closes.
  await waitFor('the command control\'s title', async () => (await page.locator('#command-title').textContent()) === 'Start');
  await page.waitForSelector('#overlay .mark.selected[data-name="start"]');
  await page.waitForSelector('#overlay .mark.pressed', { state: 'detached' });
  // Starting asks first, in the button's own words.
  await page.locator('#command-buttons button[data-button="1"]').click();
  await page.waitForSelector('#command-confirm:not([hidden])');
  assert.equal(await page.locator('#command-question').textContent(), 'Start? This sends the command PUMP1.START.');
  assert.ok(await page.locator('#command-buttons').isHidden(), 'only the question and its answers are offered');
  await waitFor('the level mark in view', async () => (await qualityOf(page, 'level')) === 'stale');
  await page.screenshot({ path: join(shots, 'operator-desktop.png') });
  await page.locator('#command-no').click();
  await page.waitForSelector('#command-buttons button[data-button="1"]');
  assert.ok(!printed().includes('command start button 1'), 'a cancelled command is not sent');
  await page.locator('#command-close').click();
  await page.waitForSelector('#overlay .mark.selected', { state: 'detached' });

  // The broker stops: every bound value is marked, the status bar says so.
  await stopBroker();
  await waitFor('flow offline', async () => (await qualityOf(page, 'flow')) === 'offline');
  await waitFor('the broker state', async () => (await page.locator('#broker').getAttribute('data-state')) === 'offline');
  await waitFor('the note', async () => (await page.locator('#note-list').textContent()).includes('Flow: its data source is not connected'));
  // A command now is refused, and the page says so and why.
  await tap(page, 180, 85);
  await page.locator('#command-buttons button[data-button="1"]').click();
  await page.locator('#command-yes').click();
  await waitFor('the refusal', async () =>
    /Flow: “Open valve” not sent: not connected to the broker/.test(await page.locator('#note-list li.refused').first().textContent()));
  assert.match(await page.locator('#command-error').textContent(), /not connected to the broker/);
  await page.locator('#command-close').click();
  // It comes back: good again with the next message.
  await startBroker();
  await waitFor('the broker back', async () => (await page.locator('#broker').getAttribute('data-state')) === 'good');
  await waitFor('flow good after the restart', () => goodAfter('63'));

  // A page opened now gets the state at once and the earlier lines.
  const late = await browser.context.newPage();
  await late.goto(server.url);
  await waitFor('the late page\'s stale level', async () => (await qualityOf(late, 'level')) === 'stale');
  await waitFor('the replayed lines', async () => (await late.locator('#lines').textContent()).includes('command flow button 2 tag "VALVE1.CLOSE"'));
  await late.close();

  // A phone: the screen fills the width (fractional scale, still pixelated).
  await page.setViewportSize({ width: 390, height: 844 });
  await waitFor('the phone layout', async () => {
    const box = await page.locator('#screen').boundingBox();
    return box.width >= 390 - 30 && box.width <= 390;
  });
  assert.equal(await page.locator('#screen').evaluate((e) => getComputedStyle(e).imageRendering), 'pixelated');
  // The pad on a phone: below the screen, as wide as the phone.
  await tap(page, 60, 50);
  await page.waitForSelector('#command-numeric:not([hidden])');
  await waitFor('the pad title', async () => (await page.locator('#command-title').textContent()) === 'Tank 1 level');
  for (const k of ['4', '5']) await page.locator(`#pad button[data-key="${k}"]`).click();
  await waitFor('the preview', async () => (await page.locator('#command-result').textContent()) === 'Will send 0.45 to TANK1.SETPOINT.');
  await page.waitForSelector('#overlay .mark.pressed', { state: 'detached' });
  const panel = await page.locator('#command').boundingBox();
  assert.ok(panel.x >= 0 && panel.x + panel.width <= 390, 'the command panel fits the phone');
  await page.screenshot({ path: join(shots, 'operator-phone.png'), fullPage: true });

  // The server goes: the page says it lost it and when it tries again.
  const code = await stop(server.child);
  server = null;
  assert.equal(code, 0);
  await waitFor('the lost server', async () => (await page.locator('#server').getAttribute('data-state')) === 'lost');
  assert.match(await page.locator('#server').textContent(), /server lost: retrying in \d+ s/);
  console.log('operator browser test passed');
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  if (browser) await browser.close();
  if (server) {
    const code = await stop(server.child);
    if (code !== 0) failed = true;
  }
  await stopBroker();
}
process.exit(failed ? 1 : 0);
