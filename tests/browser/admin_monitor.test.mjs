// The monitoring and invalidation screens in Chromium on a real
// marlposta: the forms opened from the menu, the health monitor's frame
// set, and the refusals the screens give before they ask a cache server,
// each shown in the window the form opened.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { missing, withAdmin } from './harness.mjs';

const skip = missing() || false;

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

// Submits the form into its result window; the window's text.
async function submitInto(browser, frame) {
  const result = await browser.popup(() => frame.locator('input[type=submit][value=Submit]').click());
  const text = await result.locator('p.message').innerText();
  await result.close();
  return text;
}

test('the invalidation forms refuse what cannot be sent, in their result window', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    let frame = await openFromMenu(browser, 'Advanced Content Invalidation');
    assert.equal(await frame.locator('input[name=_selection_mode]').inputValue(), 'advanced');
    await frame.locator('input[name=_uri]').fill('/app');
    assert.equal(await submitInto(browser, frame), "The URL path prefix has to end with '/'.");
    await frame.locator('input[name=_uri]').fill('/app/');
    await frame.locator('input[name=_body]').fill('a=1');
    assert.equal(await submitInto(browser, frame), 'POST body expression requires HTTP-POST method.');
    await frame.locator('input[name=_body]').fill('');
    await frame.locator('input[name=RemoveOrRefresh][value=Preview]').check();
    await frame.locator('input[name=STARTNUM]').fill('10');
    await frame.locator('input[name=ENDNUM]').fill('10');
    assert.equal(await submitInto(browser, frame), 'End number need to be greater than start number. Please re-enter.');

    frame = await openFromMenu(browser, 'Basic Content Invalidation');
    assert.equal(await frame.locator('input[name=_selection_mode]').inputValue(), 'simple');
    await frame.locator('input[name=_all_or_url][value=url]').check();
    assert.equal(await submitInto(browser, frame), 'An exact URL is expected. Please re-enter.');
    assert.deepEqual(browser.errors, []);
  });
});

test('popular requests refuse a row count of zero', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const { contents } = await browser.openFrameSet();
    await contents.goto(server.url('/marlpostadmin?SCREEN_ID=CGA_PopularRequests&ACTION=Show&numrows=0'));
    assert.equal(await contents.locator('p.message').innerText(), 'Please enter a non-zero integer value');
    assert.deepEqual(browser.errors, []);
  });
});

test('the health monitor frame set holds its banner and monitor frames', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const page = await browser.context.newPage();
    await page.goto(server.url('/marlpostadmin?SCREEN_ID=CGA.HealthMonFrameSet&ACTION=Show'));
    const names = await page.evaluate(() => Array.from(document.querySelectorAll('frame')).map((f) => f.name));
    assert.deepEqual(names, ['healthMonBanner', 'healthMonFrame']);
    const banner = page.frame({ name: 'healthMonBanner' });
    await banner.waitForLoadState('load');
    assert.equal(await banner.locator('select[name=refresh]').inputValue(), '15');
    const monitor = page.frame({ name: 'healthMonFrame' });
    await monitor.waitForLoadState('load');
    // Without a cache server the monitor says so in its frame.
    assert.match(await monitor.locator('p.message').innerText(), /Failure obtaining statistics|No authorization header/);
  });
});
