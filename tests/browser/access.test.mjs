// Users in a real browser: an operator logs in through the login page,
// sends a command and finds it in the page's recent commands; a viewer
// logs in beside them and is offered no command, not even the one the
// operator's tap offers to every open page.
// Usage: node access.test.mjs KIVHOST SCRIPT USERS
import assert from 'node:assert/strict';
import { launch, runThenExit, serve, waitFor } from './harness.mjs';

const [kivhost, script, users] = process.argv.slice(2);

async function tap(page, x, y) {
  const box = await page.locator('#screen').boundingBox();
  const scale = Number(await page.locator('#screen').getAttribute('data-scale'));
  await page.mouse.click(box.x + (x + 0.5) * scale, box.y + (y + 0.5) * scale);
}

async function logIn(page, url, user, password) {
  await page.goto(url);
  await page.locator('#login-user').fill(user);
  await page.locator('#login-password').fill(password);
  await page.locator('#login-submit').click();
  await page.waitForSelector('#screen[data-frame]');
  await waitFor(`${user}'s session bar`, async () =>
    (await page.locator('#session-user').textContent().catch(() => '')).startsWith(user));
}

const server = await serve(kivhost, ['serve', script, '--listen', '127.0.0.1:0', '--users', users]);
await runThenExit(server, undefined, async (operator) => {
  // Without a session the page is the login form, and a wrong password
  // says so.
  await operator.goto(server.url);
  await operator.locator('#login-user').fill('olga');
  await operator.locator('#login-password').fill('wrong');
  await operator.locator('#login-submit').click();
  await waitFor('the refusal', async () =>
    (await operator.locator('#login-error').textContent()).includes('wrong'));
  assert.equal(await operator.locator('#screen').count(), 0);

  await logIn(operator, server.url, 'olga', 'olga-pw');
  // The cookie is out of the page's reach.
  assert.equal(await operator.evaluate(() => document.cookie), '');

  // The viewer, in a browser of their own.
  const other = await launch();
  try {
    const viewer = other.context.pages()[0] || await other.context.newPage();
    await logIn(viewer, server.url, 'vera', 'vera-pw');

    // The operator taps the flow and closes the valve.
    await tap(operator, 180, 85);
    await operator.waitForSelector('#command:not([hidden]) #command-buttons button');
    await operator.locator('#command-buttons button[data-button="2"]').click();
    await operator.locator('#command-yes').click();
    await operator.waitForSelector('#command', { state: 'hidden' });
    await waitFor('the command in the recent commands', async () =>
      (await operator.locator('#recent-list li').first().textContent().catch(() => ''))
        .includes('flow button 2 tag "VALVE1.CLOSE" — sent'));

    // The operator's next tap offers the valve to every page, but the
    // viewer's shows no command; a tap or key of theirs sends nothing.
    await tap(operator, 180, 85);
    await operator.waitForSelector('#command:not([hidden]) #command-buttons button');
    assert.ok(await viewer.locator('#command').isHidden(), 'the viewer is offered no command');
    const sent = [];
    viewer.on('request', (r) => { if (/\/api\/(pointer|key|commands)/.test(r.url())) sent.push(r.url()); });
    await tap(viewer, 180, 85);
    await viewer.locator('#stage').focus();
    await viewer.keyboard.press('Enter');
    await viewer.waitForTimeout(300);
    assert.deepEqual(sent, [], 'the viewer sends no input');
    assert.ok(await viewer.locator('#command').isHidden(), 'still no command for the viewer');
    assert.ok(await viewer.locator('#recent-list').isHidden(), 'no recent commands for a viewer');
    assert.match(await viewer.locator('#session-user').textContent(), /watching only/);

    // Logging out brings the login page back.
    await viewer.locator('#logout').click();
    await viewer.waitForSelector('#login-user');
  } finally {
    await other.close();
  }
  console.log('browser access test passed');
});
