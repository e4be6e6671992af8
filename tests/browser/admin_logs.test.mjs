// The log screens in Chromium: the event-log page and its general edit
// with a daily rollover schedule built by the form's own script, the
// access-log page with a new hourly policy, the auto-restart edit, and
// the on-demand rollover form with nothing checked.  Each edit is checked
// in the pending file and on the reloaded page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { missing, withAdmin } from './harness.mjs';

const skip = missing() || false;

function pending(server) {
  return fs.readFileSync(`${server.home}/marlpost/.marlpost_tmp.xml`, 'utf8');
}
async function open(browser, query) {
  const page = await browser.context.newPage();
  await page.goto(browser.server.url(`/marlpostadmin?${query}`));
  return page;
}
// Submits the pop-up and waits until its success page has closed it.
async function submitAndClose(popup, selector = '#submit') {
  await Promise.all([popup.waitForEvent('close', { timeout: 60000 }), popup.locator(selector).click()]);
}

test('the event log general edit with a daily schedule', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const page = await open(browser, 'SCREEN_ID=CGA_Eventlog&ACTION=Show');
    assert.equal(await page.locator('#filename').innerText(), 'event_log');
    assert.equal((await page.locator('td.sched').innerText()).trim(), '');
    const popup = await browser.popup(() => page.locator('#general_edit').click());
    await popup.locator('#rollover_frequency').selectOption('D');
    await popup.locator('#sched_hh').fill('9');
    await popup.locator('#sched_mm').fill('30');
    await popup.locator('#sched_add').click();
    await popup.locator('#sched_hh').fill('10');
    await popup.locator('#sched_mm').fill('15');
    await popup.locator('#sched_ampm').selectOption('pm');
    await popup.locator('#sched_add').click();
    assert.deepEqual(await popup.locator('#schedlist option').allInnerTexts(), ['09:30 am', '10:15 pm']);
    // The same time again is refused by the page.
    popup.once('dialog', (d) => d.accept());
    await popup.locator('#sched_add').click();
    assert.equal(await popup.locator('#schedlist option').count(), 2);
    await popup.locator('#filename').fill('events');
    await submitAndClose(popup);
    const p = pending(server);
    assert.match(p, /<EVENTLOG FILENAME="events"/);
    assert.match(p, /FREQUENCY="DAILY"[^>]*>\s*<SCHEDULE TIME="2215"\/>\s*<SCHEDULE TIME="0930"\/>|FREQUENCY="DAILY"[^>]*>\s*<SCHEDULE TIME="0930"\/>\s*<SCHEDULE TIME="2215"\/>/);
    await page.reload();
    assert.equal(await page.locator('#filename').innerText(), 'events');
    assert.match(await page.locator('td.sched').innerText(), /09:30 am\s*10:15 pm|10:15 pm\s*09:30 am/);
    assert.deepEqual(browser.errors, []);
  });
});

test('the access log page with a new hourly policy', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const page = await open(browser, 'SCREEN_ID=CGA_Accesslog&ACTION=Show');
    assert.equal(await page.locator('td.file').innerText(), 'access_log');
    const popup = await browser.popup(() => page.locator('#policy_add').click());
    await popup.locator('#rollover_name').fill('hourly45');
    await popup.locator('#rollover_frequency').selectOption('H');
    await popup.locator('#sched_mm').fill('45');
    await popup.locator('#sched_add').click();
    await popup.locator('#retention_time_qty').fill('2');
    await popup.locator('#retention_time_unit').selectOption('DAYS');
    await submitAndClose(popup);
    assert.match(pending(server), /<ROLLOVER NAME="hourly45" FREQUENCY="HOURLY"[^>]*>\s*<SCHEDULE TIME="45"\/>\s*<TIMEDRETENTION COUNT="2" FREQUENCY="DAYS"\/>/);
    await page.reload();
    const row = page.locator('#policies tr', { hasText: 'hourly45' });
    assert.equal((await row.locator('td.sched').innerText()).trim(), ':45');
    assert.equal(await row.locator('td.rtime').innerText(), '2 Days');
    assert.deepEqual(browser.errors, []);
  });
});

test('auto-restart with pinging', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const page = await open(browser, 'SCREEN_ID=CGA_AutoRestart&ACTION=Show');
    assert.equal(await page.locator('#enable').innerText(), 'YES');
    const popup = await browser.popup(() => page.locator('#edit').click());
    await popup.locator('#ping').check();
    await popup.locator('#threshold').fill('4');
    await popup.locator('#url').fill('/ping');
    await submitAndClose(popup);
    assert.match(pending(server), /<WATCHDOG ENABLE="YES" PINGENABLED="YES"[^>]*PINGRETRY="4" PINGURL="\/ping"/);
    await page.reload();
    assert.equal(await page.locator('#pingurl').innerText(), '/ping');
    assert.equal(await page.locator('#pinginterval').innerText(), '15 seconds');
    assert.deepEqual(browser.errors, []);
  });
});

test('the rollover form with nothing checked', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const page = await open(browser, 'SCREEN_ID=CGA_Rollover&ACTION=Show');
    assert.equal(await page.locator('#caches tr').count(), 2);
    await page.locator('input[value="Select All"]').first().click();
    assert.equal(await page.locator('#cache1').isChecked(), true);
    await page.locator('input[value="Deselect All"]').first().click();
    const popup = await browser.popup(() => page.locator('#rollover').click());
    assert.match(await popup.locator('#status').innerText(), /No log file was selected to roll over\./);
    assert.deepEqual(browser.errors, []);
  });
});
