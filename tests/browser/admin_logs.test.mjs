// The log screens in Chromium: the event-log page and its general edit
// with a daily rollover schedule built by the form's own script, the
// access-log page with a new hourly policy, the auto-restart edit, the
// on-demand rollover form with nothing checked, the monitoring switches
// and rule list, and the analysis run to its report links.  Each edit is
// checked in the pending file and on the reloaded page.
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
// Waits until the pop-up has closed itself; one that is gone already
// counts.
async function closed(popup) {
  if (!popup.isClosed()) await popup.waitForEvent('close', { timeout: 120000 });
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

// A site of the test's own in the live file the interface reads.
function addSite(server) {
  const text = fs.readFileSync(server.config, 'utf8');
  fs.writeFileSync(server.config, text.replace('<ALL_OTHER_SITES/>', '<SITE NAME="www.a.com" PORT="80" VINDLERONPERSITE="NO"><SESSIONS/></SITE><ALL_OTHER_SITES/>'));
}
// Makes the pending edit the live file, as Apply would, so that the next
// edit starts from it.
function keep(server) {
  fs.renameSync(`${server.home}/marlpost/.marlpost_tmp.xml`, server.config);
}
function order(server) {
  return [...fs.readFileSync(server.config, 'utf8').matchAll(/<VINDLERINSTRUMENTATIONRULE EXP="([^"]*)"/g)].map((m) => m[1]);
}

test('the monitoring switches and the rule list', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    addSite(server);
    const page = await open(browser, 'SCREEN_ID=CGA.EndUserMonitoringConfiguration&ACTION=Show');
    assert.equal(await page.locator('#sites td.state').innerText(), 'Disabled');
    await page.locator('#site_1').check();
    const on = browser.context.waitForEvent('page');
    await page.locator('#site_enable').click();
    await closed(await on);
    assert.match(pending(server), /VINDLERONPERSITE="YES"/);
    keep(server);
    await page.reload();
    assert.equal(await page.locator('#sites td.state').innerText(), 'Enabled');
    assert.match(await page.locator('body').innerText(), /There are currently no End-User Performance Monitoring Rules/);

    // Create two rules, insert one above the first, move and delete.
    const rule = async (button, exp, type) => {
      const popup = await browser.popup(() => page.locator(button).click());
      await popup.locator('#urlExpInput').fill(exp);
      await popup.locator('#exptype').selectOption(type);
      await submitAndClose(popup);
      keep(server);
      await page.reload();
    };
    await rule('#rule_create', '/img', 'SUBSTRING');
    await rule('#rule_create', '.*\\.php', 'REGEXP');
    assert.deepEqual(order(server), ['/img', '.*\\.php']);
    await page.locator('#rule_0').check();
    await rule('#rule_above', '/first', 'SUBSTRING');
    assert.deepEqual(order(server), ['/first', '/img', '.*\\.php']);
    assert.deepEqual(await page.locator('td.exp').allInnerTexts(), ['/first', '/img', '.*\\.php']);
    assert.deepEqual(await page.locator('td.exptype').allInnerTexts(), ['Path SubString', 'Path SubString', 'Regular Expression']);
    const act = async (button) => {
      const popup = browser.context.waitForEvent('page');
      await page.locator(button).click();
      await closed(await popup);
      keep(server);
      await page.reload();
    };
    await page.locator('#rule_2').check();
    await act('#rule_up');
    assert.deepEqual(order(server), ['/first', '.*\\.php', '/img']);
    assert.deepEqual(await page.locator('td.exp').allInnerTexts(), order(server));
    await page.locator('#rule_0').check();
    await act('#rule_delete');
    assert.deepEqual(order(server), ['.*\\.php', '/img']);
    assert.deepEqual(await page.locator('td.exp').allInnerTexts(), order(server));
    assert.deepEqual(browser.errors, []);
  });
});

test('the analysis form run to its report links', { skip: skip || (!fs.existsSync('/usr/bin/perl') && 'no /usr/bin/perl') }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    // The product's script and Debian's Perl as the installation's.
    const mon = `${server.home}/marlpost/monitoring/src`;
    fs.mkdirSync(mon, { recursive: true });
    fs.copyFileSync(`${process.env.MARLPOST_HOME}/marlpost/monitoring/src/vindlerlit_run.pl`, `${mon}/vindlerlit_run.pl`);
    fs.mkdirSync(`${server.home}/perl/bin`, { recursive: true });
    fs.symlinkSync('/usr/bin/perl', `${server.home}/perl/bin/perl`);
    const log = `${server.home}/marlpost/logs/eum_log`;
    fs.writeFileSync(log, '#Fields: date time cs(Host) cs-uri r-time-taken\n2026-12-31 01:00:01 www.a.com /a 0.250\n');
    const page = await open(browser, 'SCREEN_ID=CGA_VindlerLite&ACTION=Show');
    await page.locator('#accesslogfile').fill(log);
    const popup = await browser.popup(() => page.locator('#submit').click());
    await popup.locator('h2', { hasText: 'Analyzing End-User Performance' }).waitFor({ timeout: 60000 });
    assert.match(await popup.title(), /Analyzing End-User Peformance/);
    // The page asks again after a minute; the test asks at once, as its
    // hidden form would.
    let links = 0;
    for (let i = 0; i < 600 && !links; ++i) {
      await Promise.all([popup.waitForNavigation(), popup.evaluate(() => document.forms.checkform.submit())]);
      links = await popup.locator('#reports a').count();
      if (!links) await new Promise((r) => setTimeout(r, 200));
    }
    assert.equal(links, 5);
    const href = await popup.locator('#reports a').nth(1).getAttribute('href');
    assert.match(href, /^\/monitoring\/output\d{10}\/url\.csv$/);
    const csv = await popup.request.get(server.url(`/marlpostadmin?SCREEN_ID=CGA.File&ACTION=Download&FILE=${href}`));
    assert.match(await csv.text(), /"\/a",1,0\.250/);
    assert.deepEqual(browser.errors, []);
  });
});
