// Every screen of the menu and every Help link it shows, in Chromium: no
// answer of 400 or more (the icon included), no error page, no console
// error; every screen and help page loads the interface's stylesheet,
// and the stylesheet changes neither a page's text nor its forms.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { missing, missingCache, withAdmin, withCache } from './harness.mjs';

const skip = missing() || false;
const skipCache = missingCache() || false;

// What a page says and sends, with and without the stylesheet.
function pageState() {
  const forms = [...document.forms].map((f) => [f.name, f.getAttribute('action'), f.method, f.target,
    [...f.elements].map((e) => `${e.tagName}:${e.type}:${e.name}=${e.value}:${e.checked ?? ''}`)]);
  return JSON.stringify({ text: document.body ? document.body.innerText : '', forms });
}

async function styled(frame) {
  return frame.evaluate(() => {
    const s = [...document.styleSheets].find((x) => x.href && new URL(x.href).pathname === '/admin.css');
    const font = document.body ? getComputedStyle(document.body).fontFamily : '';
    return !!s && s.cssRules.length > 0 && font.startsWith('system-ui') ? true : `${[...document.styleSheets].map((x) => x.href)} ${font}`;
  });
}

async function sameWithoutSheet(frame) {
  return frame.evaluate((stateSrc) => {
    const state = new Function(`return (${stateSrc})()`);
    const s = [...document.styleSheets].find((x) => x.href && new URL(x.href).pathname === '/admin.css');
    const on = state();
    s.disabled = true;
    const off = state();
    s.disabled = false;
    return on === off ? true : `${on}\n----\n${off}`;
  }, pageState.toString());
}

// The statistics screens ask a running cache server, so the screens are
// opened on a marlposta that manages one.
test('every menu screen and every Help link answers a styled page without an error', { skip: skipCache }, async (t) => {
  await withCache(t, async (server, browser) => {
    const consoleErrors = [];
    browser.context.on('page', (p) => p.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(`${p.url()}: ${m.text()}`); }));
    const { banner, menu } = await browser.openFrameSet();
    browser.page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(`${browser.page.url()}: ${m.text()}`); });
    for (const f of [banner, menu]) {
      assert.equal(await styled(f), true, f.url());
      assert.equal(await sameWithoutSheet(f), true, f.url());
    }
    const icon = await browser.context.request.get(server.url('/favicon.ico'));
    assert.equal(icon.status(), 200);
    assert.equal(icon.headers()['content-type'], 'image/x-icon');

    const links = menu.locator('a[target=Contents]');
    const n = await links.count();
    assert.equal(n, 37);
    const helps = new Map();
    const controls = new Map();
    const unhelped = [];
    for (let i = 0; i < n; ++i) {
      const link = links.nth(i);
      const href = new URL(await link.getAttribute('href'), server.url('/')).href;
      const label = await link.innerText();
      const loaded = browser.page.waitForEvent('framenavigated', (f) => f.name() === 'Contents' && f.url() === href);
      await link.click();
      const frame = await loaded;
      await frame.waitForLoadState('load');
      assert.doesNotMatch(await frame.title(), / - (Internal )?Error$/, label);
      assert.equal(await styled(frame), true, `${label}: stylesheet`);
      assert.equal(await sameWithoutSheet(frame), true, `${label}: the stylesheet changes the page's text or forms`);
      // The entry is marked as the current one, and only that one.
      assert.deepEqual(await menu.locator('a.current').evaluateAll((a) => a.map((x) => x.textContent)), [label]);
      // Each member is named with the address it is reached at.
      if (label === 'Clustering')
        for (const cell of await frame.locator('td[headers=memberhost]').allInnerTexts()) assert.match(cell, /\(\S+:\d+\)$/);
      // No heading shows a help page's address instead of a title.
      assert.equal(await frame.locator('h1, h2').filter({ hasText: '/help/' }).count(), 0, label);
      // The buttons of the screen, which its help page must describe.
      const buttons = await frame.locator('input[type=submit], input[type=button], button').evaluateAll(
        (x) => x.map((e) => (e.value || e.textContent).replace(/\.\.\.$/, '').trim()).filter((v) => v));
      const helpLinks = await frame.locator('a', { hasText: /^Help$/ }).all();
      if (helpLinks.length === 0) unhelped.push(label);
      for (const a of helpLinks) {
        const url = new URL(await a.getAttribute('href'), href).href;
        helps.set(url, label);
        controls.set(url, [...new Set([...(controls.get(url) ?? []), ...buttons])]);
      }
    }
    // Every screen says where its help is, and every such page exists.
    assert.deepEqual(unhelped, []);
    const untold = [];
    for (const [url, label] of helps) {
      const page = await browser.context.newPage();
      const r = await page.goto(url);
      assert.equal(r.status(), 200, `${label}: ${url}`);
      assert.match(await page.title(), /^Marlpost Help - /, `${label}: ${url}`);
      assert.equal(await page.locator('frameset, frame').count(), 0, `${label}: ${url}`);
      assert.equal(await styled(page.mainFrame()), true, url);
      const text = await page.locator('body').innerText();
      for (const c of controls.get(url) ?? []) if (!text.includes(c)) untold.push(`${label}: ${url} says nothing of "${c}"`);
      await page.close();
    }
    assert.deepEqual(untold, []);
    // The Help link of Cache Operations opens its help, not the interface.
    const { contents } = await browser.frames();
    await menu.locator('a[target=Contents]', { hasText: /^Cache Operations$/ }).first().click();
    await contents.waitForLoadState('load');
    const { contents: ops } = await browser.frames();
    const help = await browser.popup(() => ops.locator('p.help a', { hasText: 'Help' }).click());
    assert.equal(new URL(help.url()).pathname, '/help/operations.htm');
    assert.equal(await help.locator('frameset, frame').count(), 0);
    assert.deepEqual(browser.errors, []);
    assert.deepEqual(consoleErrors, []);
  });
});

// The shipped sample has no DEBUGINFO element: the screen shows the
// defaults (diagnostics off).
test('diagnostics on the shipped sample show the defaults', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const { menu } = await browser.openFrameSet();
    await menu.locator('a[target=Contents]', { hasText: /^Diagnostics$/ }).click();
    const { contents } = await browser.frames();
    await contents.waitForLoadState('load');
    assert.doesNotMatch(await contents.title(), / - (Internal )?Error$/);
    const text = await contents.locator('body').innerText();
    assert.doesNotMatch(text, /DEBUGINFO/);
    assert.match(text, /Disabled/);
    assert.deepEqual(browser.errors, []);
  });
});
