// The cluster configuration screens in Chromium through marlposta's
// administration port: the cluster page and its edit pop-up, the member
// list with a member added from a second marlposta and deleted again,
// both port lists with an edit, a create and a move, the identity and
// limits forms, the time-out list with an edit for all caches, and the
// security page with a password change and the trusted subnets.  Each
// edit is made in the pop-up the page opens, whose success reloads the
// page, and lands in the pending file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { AdminServer, freePort, missing, password, withAdmin } from './harness.mjs';

const skip = missing() || false;

async function openFromMenu(browser, label) {
  const { menu } = await browser.openFrameSet();
  const loaded = browser.page.waitForEvent('framenavigated',
    (f) => f.name() === 'Contents' && /SCREEN_ID=/.test(f.url()) && !/SCREEN_ID=CGA&/.test(f.url()));
  await menu.getByText(label, { exact: true }).click();
  const frame = await loaded;
  await frame.waitForLoadState('load');
  return frame;
}
function pending(server) {
  return fs.readFileSync(`${server.home}/marlpost/.marlpost_tmp.xml`, 'utf8');
}
async function submitAndClose(p) {
  await Promise.all([p.waitForEvent('close', { timeout: 120000 }), p.locator('#submit').click()]);
}
// Runs a button that posts into a pop-up which closes itself on success.
async function closingPopup(browser, action) {
  const [p] = await Promise.all([browser.context.waitForEvent('page'), action()]);
  if (!p.isClosed()) await p.waitForEvent('close', { timeout: 120000 });
}
async function untilText(frame, pattern) {
  await frame.locator('body').filter({ hasText: pattern }).waitFor({ timeout: 120000 });
}
function acceptDialogs(browser) {
  browser.context.on('page', (p) => p.on('dialog', (d) => d.accept()));
  browser.page?.on('dialog', (d) => d.accept());
}
// A second cache in the configuration the interface reads, elsewhere.
function addCache(server, net) {
  let text = fs.readFileSync(server.config, 'utf8');
  const s = text.indexOf('  <CACHE ');
  const e = text.indexOf('</CACHE>', s) + 8;
  const other = text.slice(s, e).replace(/NAME="[^"]*"/, 'NAME="cache2"').replace(/TAVRINHOME="[^"]*"/, 'TAVRINHOME="/nonexistent/2"');
  text = text.slice(0, e) + '\n' + other + text.slice(e);
  text = text.replaceAll('  </CACHE>', `    ${net}\n  </CACHE>`);
  fs.writeFileSync(server.config, text);
}

test('cluster: the settings pop-up, a member added from its own server and deleted', { skip }, async (t) => {
  const peer = await new AdminServer().start();
  try {
    await withAdmin(t, async (server, browser) => {
      browser.context.setDefaultTimeout(120000);
      const page = await openFromMenu(browser, 'Clustering');
      acceptDialogs(browser);
      assert.equal(await page.locator('#cluster_name').innerText(), 'MarlPostCluster');
      let p = await browser.popup(() => page.locator('#cluster_edit').click());
      assert.equal(await p.locator('#propagate_yes').isChecked(), true);
      await p.locator('#ping_interval').fill('30');
      await p.locator('#cluster_name').fill('Farm <1>');
      await submitAndClose(p);
      await untilText(page, /Farm <1>/);
      assert.equal(await page.locator('#ping_interval').innerText(), '30');
      assert.match(pending(server), /<CLUSTER NAME="Farm &lt;1>" PINGURL="\/" PINGINTERVAL="30"/);

      p = await browser.popup(() => page.locator('#member_add').click());
      await p.locator('#hostname').fill('127.0.0.1');
      await p.locator('#adminport').fill(String(peer.port));
      await p.locator('#cachename').fill('second');
      await p.locator('#capacity').fill('2');
      await submitAndClose(p);
      await page.locator('#member_2').waitFor({ timeout: 120000 });
      assert.match(pending(server), new RegExp(`<CACHE NAME="second"[^>]*TAVRINHOME="${peer.home}"`));
      await page.locator('#member_2').check();
      await closingPopup(browser, () => page.locator('#member_delete').click());
      await page.locator('#member_2').waitFor({ state: 'detached', timeout: 120000 });
      assert.doesNotMatch(pending(server), /NAME="second"/);
      assert.deepEqual(browser.errors, []);
    });
  } finally {
    await peer.stop();
  }
});

test('ports: an edit, a create and a move on the listen and operations lists', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    browser.context.setDefaultTimeout(120000);
    const list = await openFromMenu(browser, 'Listen Ports');
    const fresh = String(await freePort());
    await list.locator('input[value="1:1:N"]').check();
    let p = await browser.popup(() => list.locator('#port_edit').click());
    assert.equal(await p.locator('#protocol_http').isChecked(), true);
    await p.locator('#portnumber').fill(fresh);
    await submitAndClose(p);
    await untilText(list, new RegExp(fresh));
    assert.match(pending(server), new RegExp(`<LISTEN IPADDR="127\\.0\\.0\\.1" PORT="${fresh}" PORTTYPE="NORM"`));

    p = await browser.popup(() => list.locator('#port_create').click());
    // The form comes alone: no cache was chosen, and none is wrongly named.
    await p.locator('#ipaddress').waitFor();
    assert.doesNotMatch(await p.locator('body').innerText(), /Error|Illegal/);
    await p.locator('#ipaddress').fill('127.0.0.2');
    await p.locator('#portnumber').fill(fresh);
    await submitAndClose(p);
    await untilText(list, /127\.0\.0\.2/);
    // The new listen port is the cache's fifth; up it goes, above the
    // other listen port and the three between.
    await list.locator('input[value="5:1:N"]').check();
    await closingPopup(browser, () => list.locator('#port_up').click());
    await list.locator('td[headers="ipaddr"]').first().filter({ hasText: '127.0.0.2' }).waitFor({ timeout: 120000 });
    assert.match(pending(server), /<MULTIPORT>\s*<LISTEN IPADDR="127\.0\.0\.2"/);

    const ops = await openFromMenu(browser, 'Operations Ports');
    const types = await ops.locator('td[headers="porttype"]').allInnerTexts();
    assert.deepEqual(types, ['Administration', 'Invalidation', 'Statistics']);
    p = await browser.popup(() => ops.locator('#port_create').click());
    await p.locator('#ipaddress').waitFor();
    assert.doesNotMatch(await p.locator('body').innerText(), /Error|Illegal/);
    await p.close();
    assert.deepEqual(browser.errors, []);
  });
});

test('identity and limits: the user and group, the cache size and connections', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    browser.context.setDefaultTimeout(120000);
    const ids = await openFromMenu(browser, 'Process Identity');
    await ids.locator('#identity_1').check();
    let p = await browser.popup(() => ids.locator('#identity_edit').click());
    await p.locator('#USERID').fill('web<1>');
    await p.locator('#GROUPID').fill('www');
    await submitAndClose(p);
    await untilText(ids, /web<1>/);
    assert.match(pending(server), /<IDENTITY USERID="web&lt;1>" GROUPID="www"\/>/);

    const limits = await openFromMenu(browser, 'Resource Limits');
    assert.equal(await limits.locator('#max_object').innerText(), 'No maximum set');
    await limits.locator('#limits_1').check();
    p = await browser.popup(() => limits.locator('#limits_edit').click());
    assert.equal(await p.locator('#MAXCACHESIZE_MB').inputValue(), '256');
    await p.locator('#MAXCACHESIZE_MB').fill('300');
    await p.locator('#MAXINBOUNDCONNECTIONS').fill('200');
    await submitAndClose(p);
    await untilText(limits, /300/);
    assert.match(pending(server), /<RESOURCELIMITS MAXCACHESIZE_MB="300" MAXINBOUNDCONNECTIONS="200"\/>/);
    p = await browser.popup(() => limits.locator('#object_edit').click());
    await p.locator('#enable_yes').check();
    await p.locator('#MAXCONTENTLENGTH').fill('1000');
    await submitAndClose(p);
    await untilText(limits, /1000/);
    assert.deepEqual(browser.errors, []);
  });
});

test('timeouts: the list marks a difference, an edit for all caches removes it', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    browser.context.setDefaultTimeout(120000);
    addCache(server, '<QUENVARNETINFO/>');
    fs.writeFileSync(server.config, fs.readFileSync(server.config, 'utf8').replace('<QUENVARNETINFO/>', '<QUENVARNETINFO KEEPALIVE_TIMEOUT="8"/>'));
    const list = await openFromMenu(browser, 'Network Timeouts');
    assert.equal(await list.locator('#timeout_row_1 td[headers="todiff"]').innerText(), '*');
    await untilText(list, /Different values have been configured/);
    await list.locator('#timeout_1').check();
    const p = await browser.popup(() => list.locator('#timeout_edit').click());
    assert.equal(await p.locator('#clusterwide').isChecked(), false);
    await p.locator('#duration').fill('11');
    await p.locator('#clusterwide').check();
    await submitAndClose(p);
    await untilText(list, /11/);
    assert.equal(await list.locator('#timeout_row_1 td[headers="todiff"]').innerText(), '');
    assert.equal((pending(server).match(/KEEPALIVE_TIMEOUT="11"/g) ?? []).length, 2);
    assert.deepEqual(browser.errors, []);
  });
});

test('security: a password change and the trusted subnets', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    browser.context.setDefaultTimeout(120000);
    const page = await openFromMenu(browser, 'Security');
    assert.equal(await page.locator('#trusted_allow').innerText(), 'ALL');
    let p = await browser.popup(() => page.locator('#admin_password').click());
    await p.locator('#OLD_PASSWORD').fill(password);
    await p.locator('#NEW_PASSWORD').fill('abc1');
    await p.locator('#CONFIRM_NEW_PASSWORD').fill('abc1');
    await p.locator('#submit').click();
    await p.locator('.message').filter({ hasText: 'Enter a valid password for new password.' }).waitFor();
    await p.close();
    p = await browser.popup(() => page.locator('#admin_password').click());
    await p.locator('#OLD_PASSWORD').fill(password);
    await p.locator('#NEW_PASSWORD').fill('Newpass42');
    await p.locator('#CONFIRM_NEW_PASSWORD').fill('Newpass42');
    await submitAndClose(p);
    const hash = createHash('sha1').update('Newpass42').digest('hex');
    await untilText(page, /administrator/);
    assert.match(pending(server), new RegExp(`<USER TYPE="MONITORING" PASSWORDHASH="${hash}"/>`));
    assert.doesNotMatch(pending(server), /Newpass42/);

    p = await browser.popup(() => page.locator('#trusted_subnets').click());
    assert.equal(await p.locator('#allow_all').isChecked(), true);
    await p.locator('#allow_list').check();
    await p.locator('#IP_LIST').fill('127.0.0.1, 10.0.0.0/8');
    await submitAndClose(p);
    await untilText(page, /LIST_OF_IPS/);
    assert.match(pending(server), /<SECURESUBNET ALLOW="LIST_OF_IPS">\s*<IP ADDR="127\.0\.0\.1"\/>\s*<IP ADDR="10\.0\.0\.0\/8"\/>\s*<\/SECURESUBNET>/);
    assert.deepEqual(browser.errors, []);
  }, [], { security: '<SECURESUBNET ALLOW="ALL"/>' });
});
