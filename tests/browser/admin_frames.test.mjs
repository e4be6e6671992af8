// The administration interface's frame set in Chromium: the three frames,
// every menu entry opened in the content frame, the about pop-up, and the
// frame set's refusal to stay inside another site's frame.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';
import { missing, password, user, withAdmin } from './harness.mjs';

const skip = missing() || false;

test('the frame set loads its banner, menu and operations frames', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const { banner, menu, contents } = await browser.openFrameSet();
    assert.match(banner.url(), /SCREEN_ID=CGA\.TopFrame&ACTION=Show$/);
    assert.match(menu.url(), /SCREEN_ID=CGA_Menu&ACTION=Show$/);
    assert.match(contents.url(), /SCREEN_ID=CGA&ACTION=Show$/);
    assert.deepEqual(
      await banner.locator('input[type=submit][name=ACTION]').evaluateAll((b) => b.map((x) => x.value)),
      ['Apply Changes', 'Cancel Changes'],
    );
    assert.equal(await banner.locator('input[name=SCREEN_ID]').inputValue(), 'CGA.ConfigTree');
    assert.equal(await menu.locator('div.section').count(), 9);
    assert.equal(await menu.locator('a[target=Contents]').count(), 37);
    // The frames by index, as the pages that reload them count.
    assert.deepEqual(
      await browser.page.evaluate(() => [0, 1, 2].map((i) => window.frames[i].name)),
      ['Banner', 'NavigationTree', 'Contents'],
    );
    // The content frame opens on the cache operations, one row per member.
    assert.match(await contents.locator('body').innerText(), /Cache Operations/);
    assert.equal(await contents.locator('#operations tr[id^="row_"]').count(), 1);
    assert.deepEqual(browser.errors, []);
  });
});

test('each menu link opens in the content frame without a browser error', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const { menu } = await browser.openFrameSet();
    const links = menu.locator('a[target=Contents]');
    const n = await links.count();
    assert.equal(n, 37);
    for (let i = 0; i < n; ++i) {
      const link = links.nth(i);
      const href = new URL(await link.getAttribute('href'), server.url('/')).href;
      const label = await link.innerText();
      const loaded = browser.page.waitForEvent('framenavigated', (f) => f.name() === 'Contents' && f.url() === href);
      await link.click();
      const frame = await loaded;
      await frame.waitForLoadState('load');
      assert.ok((await frame.locator('body').innerText()).length > 0, label);
    }
    assert.deepEqual(browser.errors, []);
  });
});

test('the about link opens its pop-up', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const { menu } = await browser.openFrameSet();
    const popup = await browser.popup(() => menu.locator('a.about').click());
    assert.equal(new URL(popup.url()).pathname, '/about.html');
    const size = await popup.evaluate(() => [window.innerWidth, window.innerHeight]);
    assert.ok(size[0] > 0 && size[0] <= 400 && size[1] > 0 && size[1] <= 200, `${size}`);
  });
});

// A browser that holds the administrator's credentials sends them with
// the framed request too (here added to it, as Chromium keeps a cross-site
// frame's credentials apart).  The frame set's framing rule has the
// browser refuse to show it there at all.
test('the frame set does not stay inside another site\'s frame', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const other = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<!DOCTYPE html><html><body><p id="mine">another site</p>
        <iframe name="victim" width="800" height="600" src="${server.url('/marlpostadmin')}"></iframe></body></html>`);
    });
    await new Promise((r) => other.listen(0, '127.0.0.2', r));
    try {
      const page = await browser.context.newPage();
      const authorization = 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64');
      await page.route(server.url('/**'), (route) =>
        route.continue({ headers: { ...route.request().headers(), authorization } }));
      const admin = server.url('/marlpostadmin');
      // The frame set says that no page may frame it: the browser shows
      // nothing of it, so no script of its own needs to run.
      const outcome = Promise.race([
        page.waitForURL((u) => u.href.startsWith(admin)).then(() => 'replaced', () => 'kept'),
        page.waitForEvent('console', (m) => m.text().includes('Unsafe attempt to initiate navigation')).then(() => 'refused'),
        page.waitForEvent('console', (m) => /frame-ancestors 'none'.*blocked|Refused to (frame|display)/.test(m.text()))
          .then(() => 'blocked'),
      ]);
      await page.goto(`http://127.0.0.2:${other.address().port}/`);
      assert.equal(await outcome, 'blocked');
      assert.equal(await page.locator('#mine').innerText(), 'another site');
      // The frame holds the browser's error page, and none of the
      // interface's frames was loaded inside it.
      assert.notEqual(page.frame({ name: 'victim' }).url(), admin);
      assert.deepEqual(page.frames().map((f) => f.url()).filter((u) => u.startsWith(server.url('/'))), []);
    } finally {
      other.close();
    }
  });
});
