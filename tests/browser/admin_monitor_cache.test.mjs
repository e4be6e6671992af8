// The monitoring and invalidation screens in Chromium through marlposta's
// administration port, managing a running marlpostd in front of an origin
// that counts its requests: the screens ask the cache server with the
// administrator's credential the browser logged in with.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { missingCache, withCache } from './harness.mjs';

const skip = missingCache() || false;

// Opens the menu entry in the content frame; the loaded frame.
async function openFromMenu(browser, label) {
  const { menu } = await browser.openFrameSet();
  const loaded = browser.page.waitForEvent('framenavigated',
    (f) => f.name() === 'Contents' && /SCREEN_ID=/.test(f.url()) && !/SCREEN_ID=CGA&/.test(f.url()));
  await menu.getByText(label, { exact: true }).click();
  const frame = await loaded;
  await frame.waitForLoadState('load');
  return frame;
}

// "%d day %d hr %d min %d sec ", each unit plural above 1.
function isUptime(text) {
  const m = /^(\d+) (days?) (\d+) (hrs?) (\d+) (mins?) (\d+) (secs?) $/.exec(text);
  if (!m) return false;
  return ['day', 'hr', 'min', 'sec'].every((unit, i) => m[2 * i + 2] === (Number(m[2 * i + 1]) > 1 ? unit + 's' : unit));
}

// Loads the frame's page again until ready(frame) holds, for at most two
// minutes: the cache server's figures lag its traffic by a tick.
async function reloadUntil(frame, ready) {
  const deadline = Date.now() + 120000;
  while (!(await ready(frame))) {
    if (Date.now() > deadline) return false;
    await frame.goto(frame.url());
  }
  return true;
}

test('the statistics page shows the cache server uptime and figures', { skip }, async (t) => {
  await withCache(t, async (server, browser, cache, origin) => {
    for (let i = 0; i < 3; ++i) assert.equal(await cache.fetch('/stats/a'), 200);
    assert.equal(origin.requests('/stats/a'), 1, 'the second and third requests are hits');
    const frame = await openFromMenu(browser, 'Marlpost Statistics');
    // The uptime keeps its trailing blank, which innerText would drop.
    const cell = (f, id) => f.locator(`#${id}`).textContent();
    const ready = async (f) => isUptime(await cell(f, 'uptime')) && Number(await cell(f, 'requests')) >= 3;
    assert.ok(await reloadUntil(frame, ready), `uptime "${await cell(frame, 'uptime')}", requests ${await cell(frame, 'requests')}`);
    assert.ok(Number(await cell(frame, 'hits')) >= 2, await cell(frame, 'hits'));
    assert.equal(await cell(frame, 'objects'), '1');
    assert.deepEqual(browser.errors, []);
  });
});

test('the health monitor shows the origin server up', { skip }, async (t) => {
  await withCache(t, async (server, browser, cache, origin) => {
    assert.equal(await cache.fetch('/health/a'), 200);
    const frame = await openFromMenu(browser, 'Health Monitor');
    assert.ok(await reloadUntil(frame, async (f) => isUptime(await f.locator('#uptime').textContent())));
    const row = frame.locator('tr.server', { has: frame.locator('td', { hasText: new RegExp(`^${origin.port}$`) }) });
    assert.equal(await row.count(), 1, await frame.content());
    assert.equal(await row.locator('td.state').innerText(), 'UP');
    // Each cell stands under its heading.
    const headings = await frame.locator('tr', { has: frame.locator('th', { hasText: /^Origin Server$/ }) }).locator('th').allInnerTexts();
    const cells = await row.locator('td').allInnerTexts();
    assert.equal(cells.length, headings.length);
    const under = (h) => cells[headings.indexOf(h)];
    assert.equal(under('Origin Server'), '127.0.0.1');
    assert.equal(under('Port'), String(origin.port));
    assert.equal(under('Up/Down'), 'UP');
    assert.deepEqual(browser.errors, []);
  });
});

test('popular requests refuse a row count of zero from their form', { skip }, async (t) => {
  await withCache(t, async (server, browser, cache) => {
    assert.equal(await cache.fetch('/pop/a'), 200);
    const frame = await openFromMenu(browser, 'Popular Requests');
    await frame.locator('input[name=numrows]').fill('0');
    await Promise.all([frame.waitForNavigation(), frame.locator('input[type=submit][value=Refresh]').click()]);
    assert.equal(await frame.locator('p.message').innerText(), 'Please enter a non-zero integer value');
    assert.deepEqual(browser.errors, []);
  });
});

test('a basic removal of everything makes the next request a miss at the origin', { skip }, async (t) => {
  await withCache(t, async (server, browser, cache, origin) => {
    for (let i = 0; i < 2; ++i) assert.equal(await cache.fetch('/inv/doc'), 200);
    assert.equal(origin.requests('/inv/doc'), 1, 'the second request is a hit');

    let frame = await openFromMenu(browser, 'Basic Content Invalidation');
    // The form opens on one URL; all objects go only once the operator
    // has said so twice.
    assert.ok(await frame.locator('input[name=_all_or_url][value=url]').isChecked());
    assert.ok(!(await frame.locator('input[name=_all_or_url][value=all]').isChecked()));
    assert.ok(await frame.locator('input[name=RemoveOrRefresh][value=Remove]').isChecked());
    await frame.locator('input[name=_all_or_url][value=all]').check();
    const asked = [];
    browser.page.once('dialog', (d) => {
      asked.push(d.message());
      d.dismiss();
    });
    await frame.locator('input[type=submit][value=Submit]').click();
    assert.deepEqual(asked, ['Remove all objects in the cache?']);
    assert.equal(await cache.fetch('/inv/doc'), 200);
    assert.equal(origin.requests('/inv/doc'), 1, 'declined: nothing was removed');
    browser.page.once('dialog', (d) => d.accept());
    const result = await browser.popup(() => frame.locator('input[type=submit][value=Submit]').click());
    const text = await result.locator('body').innerText();
    assert.match(text, /Cache Cleanup Result/);
    const removed = /Number of Objects Invalidated: (\d+)/.exec(text);
    assert.ok(removed && Number(removed[1]) >= 1, text);
    await result.close();
    assert.equal(await cache.fetch('/inv/doc'), 200);
    assert.equal(origin.requests('/inv/doc'), 2, 'the removed document is fetched again');

    // A prefix without its slash is refused before anything is sent.
    frame = await openFromMenu(browser, 'Advanced Content Invalidation');
    await frame.locator('input[name=_uri]').fill('/inv');
    const refused = await browser.popup(() => frame.locator('input[type=submit][value=Submit]').click());
    assert.equal(await refused.locator('p.message').innerText(), "The URL path prefix has to end with '/'.");
    await refused.close();
    assert.equal(await cache.fetch('/inv/doc'), 200);
    assert.equal(origin.requests('/inv/doc'), 2, 'the refused form removed nothing');
    assert.deepEqual(browser.errors, []);
  });
});
