// The configuration edit cycle in Chromium: the diagnostics page opened
// from the menu, an edit made in its pop-up, whose success page reloads
// the content frame and the banner, and the change applied from the
// banner into the live file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { missing, withAdmin } from './harness.mjs';

const skip = missing() || false;
const options = { security: '<DEBUGINFO SWITCHSTRING="~dbg"/>' };

// Waits until the frame's body text matches.
async function untilText(frame, pattern) {
  await frame.locator('body').filter({ hasText: pattern }).waitFor({ timeout: 60000 });
}

// OK closes the result page from its own click handler: the click may be
// reported as cut short by the close it caused, which is the close awaited.
async function closeWithOk(result) {
  const closing = result.waitForEvent('close', { timeout: 60000 });
  await result.locator('#ok').click().catch((e) => {
    if (!result.isClosed()) throw e;
  });
  await closing;
}

test('a diagnostics edit is pending until it is applied from the banner', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const { menu, contents: first } = await browser.openFrameSet();
    const opened = browser.page.waitForEvent('framenavigated', (f) => f.name() === 'Contents' && /CGA_Diagnostic/.test(f.url()));
    await menu.getByRole('link', { name: 'Diagnostics' }).click();
    const contents = await opened;
    assert.equal(contents, first);
    await contents.waitForLoadState('load');
    assert.equal(await contents.locator('#caches tr').count(), 2);
    assert.equal(await contents.locator('td.state').innerText(), 'Disabled');

    // The pop-up's success page reloads the banner and the content frame,
    // then closes itself.
    await contents.locator('#cache_1').check();
    const popup = browser.context.waitForEvent('page');
    await contents.locator('#cache_enable').click();
    await popup;
    const { banner } = await browser.frames();
    await untilText(banner, /Press "Apply Changes" to commit your modifications\./);
    await untilText(browser.page.frame({ name: 'Contents' }), /Enabled/);
    const pending = fs.readFileSync(`${server.home}/marlpost/.marlpost_tmp.xml`, 'utf8');
    // The declaration as the live file writes it.
    const live = fs.readFileSync(server.config, 'utf8');
    assert.equal(pending.split('\n')[0], live.split('\n')[0]);
    assert.match(pending, /MQDEBUGON="YES"/);
    assert.equal(fs.statSync(`${server.home}/marlpost/.marlpost_tmp.xml`).mode & 0o777, 0o600);

    // Apply: no cache server runs here, so the reread reports that it
    // could not reach one; the change is live all the same.
    const before = fs.readFileSync(server.config, 'utf8');
    const result = await browser.popup(() => banner.locator('input[value="Apply Changes"]').click());
    await result.locator('body').filter({ hasText: /Failure connecting to cache server/ }).waitFor({ timeout: 60000 });
    // The result names the change and the way the cache server takes it.
    assert.deepEqual(await result.locator('#changes tr.reread td').allInnerTexts(),
      ['CACHE "sample" MQDEBUGON', '"NO" to "YES"', 're-read (diagnostics in the page body)']);
    assert.equal(await result.locator('#changes tr.restart').count(), 0);
    assert.match(fs.readFileSync(server.config, 'utf8'), /MQDEBUGON="YES"/);
    assert.equal(fs.readFileSync(`${server.config}.bak`, 'utf8'), before);
    assert.equal(fs.existsSync(`${server.home}/marlpost/.marlpost_tmp.xml`), false);
    // OK reloads the banner, which no longer asks to apply anything.
    await closeWithOk(result);
    await banner.locator('body').filter({ hasNotText: /Press "Apply Changes"/ }).waitFor({ timeout: 60000 });
    assert.equal(await banner.locator('input[value="Apply Changes"]').count(), 1);
    assert.deepEqual(browser.errors, []);
  }, [], options);
});

// A change the cache server takes only at a restart: the result page says
// so per change and stays open until the operator closes it.
test('Apply names a restart-only change and its page stays until closed', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const { menu } = await browser.openFrameSet();
    const opened = browser.page.waitForEvent('framenavigated', (f) => f.name() === 'Contents' && /CGA_Diagnostic/.test(f.url()));
    await menu.getByRole('link', { name: 'Diagnostics' }).click();
    const contents = await opened;
    await contents.waitForLoadState('load');
    const edit = await browser.popup(() => contents.locator('#general_edit').click());
    await edit.locator('input[name=switchstr]').fill('~trace');
    await Promise.all([edit.waitForEvent('close', { timeout: 60000 }), edit.locator('input[type=submit]').click()]);
    const { banner } = await browser.frames();
    await untilText(banner, /Press "Apply Changes" to commit your modifications\./);
    const result = await browser.popup(() => banner.locator('input[value="Apply Changes"]').click());
    await result.locator('#changes').waitFor({ timeout: 60000 });
    assert.deepEqual(await result.locator('#changes tr.restart td').allInnerTexts(),
      ['GENERAL / SECURITY / DEBUGINFO SWITCHSTRING', '"~dbg" to "~trace"', 'restart']);
    assert.equal(await result.locator('#changes tr.reread').count(), 0);
    assert.match(await result.locator('#way').innerText(), /restarted/);
    assert.match(fs.readFileSync(server.config, 'utf8'), /SWITCHSTRING="~trace"/);
    // The page has reloaded the banner and is still open until OK.
    await banner.locator('body').filter({ hasNotText: /Press "Apply Changes"/ }).waitFor({ timeout: 60000 });
    assert.equal(result.isClosed(), false);
    await closeWithOk(result);
    assert.deepEqual(browser.errors, []);
  }, [], options);
});

// The elements of a configuration text in order, each with its sorted
// attributes, and its comments in order: what a save must keep.
function shape(text) {
  const elements = [...text.matchAll(/<([A-Za-z_][\w.:-]*)((?:\s+[\w.:-]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*\/?>/g)].map((m) => {
    const attrs = [...m[2].matchAll(/([\w.:-]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g)].map((a) => `${a[1]}=${a[2] ?? a[3]}`);
    return `${m[1]} ${attrs.sort().join(' ')}`;
  });
  const comments = [...text.matchAll(/<!--([\s\S]*?)-->/g)].map((m) => m[1]);
  return { elements, comments };
}

// A save on a screen keeps every comment of the file, before, inside and
// after the document element, and writes only the attributes the file had
// and the one the screen set: the schema's defaults stay implicit.
test('a save on a screen keeps the comments and writes no defaults', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const live = fs.readFileSync(server.config, 'utf8').replace('<QUENVAR ', '<!-- before the root -->\n<QUENVAR ')
      .replace(/(<QUENVAR[^>]*>)/, '$1\n  <!-- first in the root -->') + '<!-- after the root -->\n';
    fs.writeFileSync(server.config, live);
    const { menu } = await browser.openFrameSet();
    const opened = browser.page.waitForEvent('framenavigated', (f) => f.name() === 'Contents' && /CGA_Diagnostic/.test(f.url()));
    await menu.getByRole('link', { name: 'Diagnostics' }).click();
    const contents = await opened;
    await contents.waitForLoadState('load');
    await contents.locator('#cache_1').check();
    const popup = browser.context.waitForEvent('page');
    await contents.locator('#cache_enable').click();
    await popup;
    const { banner } = await browser.frames();
    await untilText(banner, /Press "Apply Changes" to commit your modifications\./);
    const saved = fs.readFileSync(`${server.home}/marlpost/.marlpost_tmp.xml`, 'utf8');
    const before = shape(live), after = shape(saved);
    assert.ok(before.comments.length >= 10, `${before.comments.length}`);
    assert.deepEqual(after.comments, before.comments);
    const cache = before.elements.findIndex((e) => e.startsWith('CACHE '));
    const expected = [...before.elements];
    expected[cache] = `CACHE ${[...expected[cache].split(' ').slice(1), 'MQDEBUGON=YES'].sort().join(' ')}`;
    assert.deepEqual(after.elements, expected);
    assert.ok(saved.indexOf('after the root') > saved.indexOf('</QUENVAR>'));
    assert.ok(saved.indexOf('before the root') < saved.indexOf('<QUENVAR'));
    assert.deepEqual(browser.errors, []);
  });
});
