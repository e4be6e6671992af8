// The request-filter screens in Chromium: the summary opened from the
// menu, each filter's page, and the edits made in their pop-ups (filter
// attributes, rules created, inserted, edited, moved and deleted, all
// filters copied to another site), each checked in the pending file and
// in the page the pop-up's success reloads.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { missing, withAdmin } from './harness.mjs';

const skip = missing() || false;
const marker = 'img[src="/icons/dynamic.gif"]';
const footnote = 'Indicates dynamic configuration that does not require a server restart if changed';

// Two sites, the second with a client-IP filter of one rule.  Each
// screen is a CGI child, which on a loaded machine under the sanitizers
// takes more than the usual half minute: the waits are longer.
function addSites(server, browser) {
  browser.context.setDefaultTimeout(120000);
  browser.context.setDefaultNavigationTimeout(120000);
  const sites =
    '<SITE NAME="a.example" PORT="80"><COMPRESSION/></SITE>' +
    '<SITE NAME="b.example" PORT="81"><REQUEST_FILTERS><REQUEST_FILTER_CLIENTIP>' +
    '<RF_COMMON_TYPE AUDITLEVEL="BOTH" ENABLED="YES" DENYACTION="404 FILE NOT FOUND"/>' +
    '<RF_CLIENTIP_RULE><RF_COMMON_RULE ENABLED="YES" ACTION="ALLOW" MONITOR="OFF"/><IP ADDR="192.0.2.7"/>' +
    '</RF_CLIENTIP_RULE><RF_CATCHALL_RULE ACTION="DENY" MONITOR="OFF"/></REQUEST_FILTER_CLIENTIP>' +
    '</REQUEST_FILTERS></SITE>';
  const text = fs.readFileSync(server.config, 'utf8');
  fs.writeFileSync(server.config, text.replace('<ALL_OTHER_SITES/>', sites + '<ALL_OTHER_SITES/>'));
}
const pendingOf = (server) => fs.readFileSync(`${server.home}/marlpost/.marlpost_tmp.xml`, 'utf8').replace(/>\s+</g, '><');

async function openSummary(browser) {
  const { menu } = await browser.openFrameSet();
  const loaded = browser.page.waitForEvent('framenavigated', (f) => f.name() === 'Contents' && /CGA\.ReqFilters/.test(f.url()));
  await menu.getByRole('link', { name: 'Request Filters' }).click();
  const frame = await loaded;
  await frame.waitForLoadState('load');
  return frame;
}
// The content frame after an action that reloads it.
async function reloaded(browser, action) {
  const page = browser.page;
  const done = page.waitForEvent('framenavigated', (f) => f.name() === 'Contents');
  await action();
  const f = await done;
  await f.waitForLoadState('load');
  return f;
}
// Runs action, which opens a pop-up, fills it with fill and submits it;
// waits for the pop-up to close and the content frame to come back.
async function editInPopup(browser, action, fill) {
  const popup = await browser.popup(action);
  const page = browser.page;
  const back = page.waitForEvent('framenavigated', (f) => f.name() === 'Contents');
  const closed = popup.waitForEvent('close', { timeout: 120000 });
  if (fill) await fill(popup);
  await popup.locator('#submit').click();
  await closed;
  const f = await back;
  await f.waitForLoadState('load');
  return f;
}

test('the summary and each filter page show the dynamic marker', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    addSites(server, browser);
    let frame = await openSummary(browser);
    assert.ok((await frame.locator(marker).count()) >= 2);
    assert.match(await frame.locator('body').innerText(), new RegExp(footnote));
    assert.equal(await frame.locator('tr.filter').count(), 6);
    // Site 2 shows its client-IP filter with two rules.
    frame = await reloaded(browser, async () => {
      await frame.locator('#site_id').selectOption('2');
      await frame.locator('#site_show').click();
    });
    assert.equal(await frame.locator('tr.filter').nth(0).locator('td.total').innerText(), '2');
    assert.equal(await frame.locator('tr.filter').nth(0).locator('td.matched').innerText(), 'n/a');
    const names = ['Privileged IP', 'Client IP', 'Header', 'Method', 'URL', 'Query String', 'Format'];
    for (let i = 1; i <= 7; ++i) {
      const summary = browser.page.frame({ name: 'Contents' });
      await summary.goto(server.url('/marlpostadmin?SCREEN_ID=CGA.ReqFilters&ACTION=Show&site_id=1'));
      const link = i === 1 ? summary.locator('#filter_link_1') : summary.locator('tr.filter a').nth(i - 2);
      const one = await reloaded(browser, () => link.click());
      assert.equal((await one.locator('#filtername').innerText()).replace(/\u00a0/g, ' '), names[i - 1]);
      assert.ok((await one.locator(marker).count()) >= 2, names[i - 1]);
      assert.match(await one.locator('body').innerText(), new RegExp(footnote));
    }
    assert.deepEqual(browser.errors, []);
  });
});

test('rules created, inserted, edited, moved and deleted in pop-ups', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    addSites(server, browser);
    let frame = await openSummary(browser);
    frame = await reloaded(browser, () => frame.locator('tr.filter a').nth(0).click());   // client IP, site 1
    assert.equal(await frame.locator('tr.rule').count(), 1, 'the catch-all only');

    frame = await editInPopup(browser, () => frame.locator('#create_rule').click(), async (p) => {
      await p.locator('#name').fill('198.51.100.1');
      await p.locator('#urlexp').fill('/a');
    });
    assert.match(pendingOf(server), /<IP ADDR="198\.51\.100\.1"\/><URLEXP EXP="\/a" TYPE="PREFIX"[^>]*\/><\/RF_CLIENTIP_RULE><RF_CATCHALL_RULE/);
    assert.equal(await frame.locator('tr.rule').count(), 2);

    // The catch-all's own editor: action and monitor only.
    await frame.locator('#rule_id0').check();
    frame = await editInPopup(browser, () => frame.locator('#edit_rule').click(), async (p) => {
      assert.equal(await p.locator('#name').count(), 0);
      await p.locator('#monitorON').check();
    });
    assert.match(pendingOf(server), /<RF_CATCHALL_RULE ACTION="DENY" MONITOR="ON"\/><\/REQUEST_FILTER_CLIENTIP>/);

    // Insert above rule 1, then take it out again.
    await frame.locator('#rule_id1').check();
    frame = await editInPopup(browser, () => frame.locator('#insert_above').click(), async (p) => {
      await p.locator('#name').fill('198.51.100.9');
    });
    assert.match(pendingOf(server), /198\.51\.100\.9.*198\.51\.100\.1.*RF_CATCHALL_RULE/);
    await frame.locator('#rule_id1').check();
    frame = await reloaded(browser, async () => {
      const popup = await browser.popup(() => frame.locator('#delete_rule').click());
      await popup.waitForEvent('close', { timeout: 120000 }).catch(() => {});
    });
    assert.doesNotMatch(pendingOf(server), /198\.51\.100\.9/);

    // Insert below rule 1: in front of the catch-all.
    await frame.locator('#rule_id1').check();
    frame = await editInPopup(browser, () => frame.locator('#insert_below').click(), async (p) => {
      await p.locator('#name').fill('198.51.100.2');
    });
    assert.match(pendingOf(server), /198\.51\.100\.1.*198\.51\.100\.2.*RF_CATCHALL_RULE/);

    // Edit rule 2 to allow.
    await frame.locator('#rule_id2').check();
    frame = await editInPopup(browser, () => frame.locator('#edit_rule').click(), async (p) => {
      await p.locator('#ruleactionALLOW').check();
    });
    assert.match(pendingOf(server), /ACTION="ALLOW" MONITOR="OFF"\/><IP ADDR="198\.51\.100\.2"/);

    // Move rule 2 up.
    await frame.locator('#rule_id2').check();
    frame = await reloaded(browser, async () => {
      const popup = await browser.popup(() => frame.locator('#move_up').click());
      await popup.waitForEvent('close', { timeout: 120000 }).catch(() => {});
    });
    assert.match(pendingOf(server), /198\.51\.100\.2.*198\.51\.100\.1/);
    // The page refuses to move the first rule up.
    await frame.locator('#rule_id1').check();
    const alert = new Promise((resolve) => browser.page.once('dialog', async (d) => { resolve(d.message()); await d.dismiss(); }));
    await frame.locator('#move_up').click();
    assert.equal(await alert, 'Operation cannot be performed on selected rule');

    // Delete rule 1 (now 198.51.100.2).
    await frame.locator('#rule_id1').check();
    frame = await reloaded(browser, async () => {
      const popup = await browser.popup(() => frame.locator('#delete_rule').click());
      await popup.waitForEvent('close', { timeout: 120000 }).catch(() => {});
    });
    assert.doesNotMatch(pendingOf(server), /198\.51\.100\.2/);
    assert.equal(await frame.locator('tr.rule').count(), 2);

    // The filter's attributes.
    frame = await editInPopup(browser, () => frame.locator('#edit_attrs').click(), async (p) => {
      await p.locator('#enabledYES').check();
      await p.locator('#auditlevel').selectOption('3');
      await p.locator('#denyaction').selectOption('5');
    });
    assert.match(pendingOf(server), /<RF_COMMON_TYPE AUDITLEVEL="BOTH" ENABLED="YES" DENYACTION="CLOSE CONNECTION"\/>/);
    assert.equal(await frame.locator('#enabled').innerText(), 'Yes');
    assert.equal(await frame.locator('#denyaction').innerText(), 'close connection');

    // The URL filter learns rules; without a cache server there are none
    // to activate, which the page says before it opens anything.
    await frame.goto(server.url('/marlpostadmin?SCREEN_ID=CGA.ReqFilters.OneFilter&ACTION=Show&site_id=1&filtertype=5'));
    const none = new Promise((resolve) => browser.page.once('dialog', async (d) => { resolve(d.message()); await d.dismiss(); }));
    await frame.locator('#activate_learned').click();
    assert.equal(await none, 'There are no learned rules to activate');
    assert.deepEqual(browser.errors, []);
  });
});

test('all filters copied to another site', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    addSites(server, browser);
    let frame = await openSummary(browser);
    frame = await reloaded(browser, async () => {
      await frame.locator('#site_id').selectOption('2');
      await frame.locator('#site_show').click();
    });
    const popup = await browser.popup(() => frame.locator('#copy_all').click());
    await popup.locator('#target_site_id').selectOption('1');
    await popup.locator('#submit').click();
    await popup.locator('body').filter({ hasText: /Copy was successful\./ }).waitFor({ timeout: 120000 });
    const pending = pendingOf(server);
    const first = pending.slice(pending.indexOf('<SITE NAME="a.example"'), pending.indexOf('</SITE>'));
    for (const e of ['SUPERIP', 'CLIENTIP', 'HTTPMETHOD', 'URL', 'HEADERS', 'QUERYSTRING', 'FORMAT'])
      assert.match(first, new RegExp(`<REQUEST_FILTER_${e}>`), e);
    assert.match(first, /<IP ADDR="192\.0\.2\.7"\/>/);
    assert.deepEqual(browser.errors, []);
  });
});
