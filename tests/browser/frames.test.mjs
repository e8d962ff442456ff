// The screen's frames in a real browser: after a run of deltas, in a page
// that joins late, after lost deltas and after a lost event stream, the
// page's pixels equal /screen.png's; the run travels as deltas, not as key
// frames.
// Usage: node frames.test.mjs KIVHOST SCRIPT   (KIV_REGISTRY as for screen.test.mjs)
import assert from 'node:assert/strict';
import { runThenExit, serve, shownEqualsServer, waitFor } from './harness.mjs';

const [kivhost, script] = process.argv.slice(2);
const server = await serve(kivhost, ['serve', script, '--listen', '127.0.0.1:0']);

const patch = (name, properties) => fetch(`${server.url}api/controls/${name}/properties`, {
  method: 'PATCH', headers: { 'X-Kiv-Token': server.token, 'Content-Type': 'application/json' },
  body: JSON.stringify({ properties }) });

// Writes that change the bar graph, the readout and the trend, a few
// milliseconds apart, so that frames follow each other.
async function run(from, count) {
  for (let i = from; i < from + count; ++i) {
    assert.equal((await patch('flow', { Value1: String((i * 7) % 100) })).status, 200);
    assert.equal((await patch('level', { Value1: String(i / 4) })).status, 200);
    if (i % 3 === 0) assert.equal((await patch('pressure', { Pen1Value: String((i * 13) % 100) })).status, 200);
    await new Promise((r) => setTimeout(r, 8));
  }
}

const frameOf = async (page) => Number(await page.locator('#screen').getAttribute('data-frame'));

await runThenExit(server, undefined, async (page) => {
  const fetched = { keys: 0, deltas: 0 };
  page.on('request', (r) => {
    const path = new URL(r.url()).pathname;
    if (path === '/screen.png') ++fetched.keys;
    if (path.startsWith('/frames/')) ++fetched.deltas;
  });
  await page.goto(server.url);
  await page.waitForSelector('#screen[data-frame]');
  await waitFor('the first picture', () => shownEqualsServer(page));

  // A run of deltas: the page follows them, one key frame at most.
  const keysBefore = fetched.keys;
  const before = await frameOf(page);
  await run(0, 60);
  await waitFor('the last of the run', async () => (await frameOf(page)) > before + 10);
  assert.ok(fetched.deltas >= 10, `the run came as deltas (${fetched.deltas})`);
  assert.ok(fetched.keys - keysBefore <= 1, `the run came without key frames (${fetched.keys - keysBefore})`);
  await waitFor('the page equal to /screen.png after the run', () => shownEqualsServer(page));

  // A browser that joins late starts from the key frame and follows on.
  const late = await page.context().newPage();
  await late.goto(server.url);
  await late.waitForSelector('#screen[data-frame]');
  await run(60, 20);
  await waitFor('the late page equal to /screen.png', () => shownEqualsServer(late));
  await waitFor('the first page still equal', () => shownEqualsServer(page));

  // Lost deltas: the page cannot have them and mends itself with a key frame.
  await page.route('**/frames/**', (route) => route.abort());
  const keysLost = fetched.keys;
  await run(80, 10);
  await waitFor('a key frame instead of the lost deltas', async () => fetched.keys > keysLost);
  await waitFor('the page equal after lost deltas', () => shownEqualsServer(page));
  await page.unroute('**/frames/**');

  // A lost event stream: the page comes back to the screen as it is now.
  await late.context().setOffline(true);
  await run(90, 10);
  await late.context().setOffline(false);
  await run(100, 5);
  await waitFor('the page equal after its stream was lost', () => shownEqualsServer(late));
  await waitFor('the other page too', () => shownEqualsServer(page));
  await late.close();
  console.log('frames browser test passed');
});
