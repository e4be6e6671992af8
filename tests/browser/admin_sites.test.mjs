// The site, error-page, mapping, origin-server and wallet screens in
// Chromium through marlposta's administration port, on the sample site's
// configuration of a running marlpostd: each edit is made in the pop-up
// the list opens, whose success reloads the list, and lands in the
// pending file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { missingCache, withCache } from './harness.mjs';

const skip = missingCache() || false;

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

// Runs action, which opens the edit window, and gives that window.
async function popup(browser, action) {
  return browser.popup(action);
}

// Submits the pop-up's form; a success closes it.
async function submitAndClose(p) {
  await Promise.all([p.waitForEvent('close', { timeout: 120000 }), p.locator('#submit').click()]);
}

// Waits until the content frame, reloaded by the pop-up, shows the text.
async function untilText(frame, pattern) {
  await frame.locator('body').filter({ hasText: pattern }).waitFor({ timeout: 120000 });
}
async function untilNoText(frame, pattern) {
  await frame.locator('body').filter({ hasNotText: pattern }).waitFor({ timeout: 120000 });
}

// Accepts the confirmation the delete buttons ask for.
function acceptDialogs(browser) {
  browser.context.on('page', (p) => p.on('dialog', (d) => d.accept()));
}

test('sites: the list, add with the default alias, an alias deleted, delete, undefined sites, global parameters', { skip }, async (t) => {
  await withCache(t, async (server, browser, cache) => {
    acceptDialogs(browser);
    const port = cache.clientPort;
    const list = await openFromMenu(browser, 'Site Definitions');
    assert.equal(await list.locator('#sites .sitename').first().innerText(), `localhost:${port}`);
    assert.equal(await list.locator('#sites .aliases').first().innerText(), `127.0.0.1:${port}`);

    // A host name with a scheme is refused in the pop-up.
    let p = await popup(browser, () => list.locator('#site_add').click());
    await p.locator('#domain_name').fill('HTTPS://x');
    await p.locator('#port_number').fill('8080');
    await p.locator('#submit').click();
    await p.locator('.message').filter({ hasText: 'The host name must not begin with http:// or https://.' }).waitFor();
    await p.close();

    p = await popup(browser, () => list.locator('#site_add').click());
    assert.equal(await p.locator('#alias_yes').isChecked(), true);
    await p.locator('#domain_name').fill('shop.test');
    await p.locator('#port_number').fill('8080');
    await p.locator('#add_alias').click();
    await p.locator('#addaliashost0').fill('store.test');
    await p.locator('#addaliasport0').fill('8080');
    await submitAndClose(p);
    await untilText(list, /shop\.test:8080/);
    assert.equal(await list.locator('#sites .aliases').nth(1).innerText(), 'www.shop.test:8080\nstore.test:8080');
    let text = pending(server);
    assert.match(text, /<SITE NAME="shop\.test" PORT="8080"[^>]*>\s*<ALIAS NAME="www\.shop\.test" PORT="8080"\/>\s*<ALIAS NAME="store\.test" PORT="8080"\/>/);

    // The sample site with its alias deleted.
    await list.locator('#site_0').check();
    p = await popup(browser, () => list.locator('#site_edit').click());
    assert.equal(await p.locator('#aliashost0').inputValue(), '127.0.0.1');
    await p.locator('#aliasdelete0').check();
    await submitAndClose(p);
    await untilNoText(list, new RegExp(`127\\.0\\.0\\.1:${port}`));
    assert.equal(await list.locator('#sites .aliases').first().innerText(), 'None');
    text = pending(server);
    assert.doesNotMatch(text, /<ALIAS NAME="127\.0\.0\.1"/);
    assert.match(text, /<VHOSTMAPREF VHOSTMAPID="sample_map"\/>/);

    // Delete the new site.
    await list.locator('#site_1').check();
    await Promise.all([browser.context.waitForEvent('page'), list.locator('#site_delete').click()]);
    await untilNoText(list, /shop\.test/);
    assert.doesNotMatch(pending(server), /shop\.test/);

    // Undefined sites: compression off.
    await list.locator('#site_undefined').check();
    p = await popup(browser, () => list.locator('#site_edit').click());
    await p.locator('#compression_no').check();
    await submitAndClose(p);
    await list.locator('input[name="compression_undefined"]:not([checked])').waitFor({ timeout: 120000 });
    assert.match(pending(server), /<ALL_OTHER_SITES>\s*<COMPRESSION ENABLED="NO"\/>/);

    // The URL parameters every site ignores.
    p = await popup(browser, () => list.locator('#global_edit').click());
    await p.locator('#global_url_exclusion').fill('name, employee_id');
    await submitAndClose(p);
    await untilText(list, /name, employee_id/);
    assert.equal(await list.locator('#global_params').innerText(), 'name, employee_id');
    assert.deepEqual(browser.errors, []);
  });
});

test('error pages: the list and an edit', { skip }, async (t) => {
  await withCache(t, async (server, browser, cache) => {
    const list = await openFromMenu(browser, 'Error Pages');
    const row = list.locator('#errorpages tr', { has: list.locator('#entry_1') });
    assert.equal(await row.locator('td[headers="network"]').innerText(), '(default page)');
    const defaults = list.locator('#errorpages tr', { has: list.locator('#entry_0') });
    assert.equal(await defaults.locator('td[headers="busy"]').innerText(), 'N/A');
    await list.locator('#entry_1').check();
    const p = await popup(browser, () => list.locator('#errorpages_edit').click());
    assert.equal(await p.locator('#entry_name').innerText(), `localhost:${cache.clientPort}`);
    await p.locator('#NetworkErrorPage').fill('/errors/network.html');
    await submitAndClose(p);
    await untilText(list, /\/errors\/network\.html/);
    assert.equal(await row.locator('td[headers="busy"]').innerText(), '(default page)');
    assert.match(pending(server), /<ALIAS NAME="127\.0\.0\.1" PORT="\d+"\/>\s*<ERRORPAGES>\s*<ERRORPAGE TYPE="NETWORK" URI="\/errors\/network\.html"\/>/);
    assert.deepEqual(browser.errors, []);
  });
});

test('mappings: the sample mapping, create, insert, move, edit', { skip }, async (t) => {
  await withCache(t, async (server, browser, cache, origin) => {
    const list = await openFromMenu(browser, 'Site-to-Server Mapping');
    const patterns = () => list.locator('#mappings td[headers="sitepattern"]').allInnerTexts();
    const sample = `localhost:${cache.clientPort}`;
    assert.deepEqual((await patterns()).map((s) => s.trim()), [sample]);
    assert.match(await list.locator('#mappings td[headers="osname"]').first().innerText(), new RegExp(`127\\.0\\.0\\.1:${origin.port}`));

    // Create: the single origin server comes checked.
    let p = await popup(browser, () => list.locator('#map_create').click());
    assert.equal(await p.locator('#mapped_os_0').isChecked(), true);
    await p.locator('#domain_name').fill('*.test');
    await p.locator('#port_number').fill('*');
    await p.locator('#excludeItems').selectOption('2');
    await submitAndClose(p);
    await untilText(list, /\*\.test:\*/);
    assert.deepEqual((await patterns()).map((s) => s.trim()), [sample, '*.test:*\u00a0\u00a0(exclude ESI Fragments)']);

    // Insert above the first.
    await list.locator('#map1').check();
    p = await popup(browser, () => list.locator('#map_above').click());
    await p.locator('#domain_name').fill('first.test');
    await p.locator('#port_number').fill('80');
    await submitAndClose(p);
    await untilText(list, /first\.test/);
    assert.equal((await patterns())[0].trim(), 'first.test:80');

    // Move the last one up.
    await list.locator('#map3').check();
    await Promise.all([browser.context.waitForEvent('page'), list.locator('#map_up').click()]);
    await list.locator('#mappings td[headers="sitepattern"]').nth(1).filter({ hasText: '*.test' }).waitFor({ timeout: 120000 });
    assert.deepEqual((await patterns()).map((s) => s.trim().split('\u00a0')[0]), ['first.test:80', '*.test:*', sample]);

    // Edit the first: a prefix.
    await list.locator('#map1').check();
    p = await popup(browser, () => list.locator('#map_edit').click());
    assert.equal(await p.locator('#domain_name').inputValue(), 'first.test');
    await p.locator('#url_prefix').fill('/shop');
    await submitAndClose(p);
    await untilText(list, /first\.test:80\/shop/);
    const text = pending(server);
    const order = ['first.test', '\\*\\.test', 'localhost'].map((n) => text.search(new RegExp(`<VIRTUALHOSTMAP[^>]*NAME="${n}"`)));
    assert.ok(order[0] > 0 && order[0] < order[1] && order[1] < order[2], text);
    assert.match(text, /<VIRTUALHOSTMAP NAME="first\.test" PORT="80"[^>]*URL="\/shop">\s*<HOSTREF HOSTID="origin1"\/>/);
    assert.deepEqual(browser.errors, []);
  });
});

test('origin servers: add, associate with a mapping, edit to a proxy with a password, delete refused while mapped', { skip }, async (t) => {
  await withCache(t, async (server, browser, cache, origin) => {
    acceptDialogs(browser);
    const list = await openFromMenu(browser, 'Origin Servers');
    assert.match(await list.locator('#app_servers .osname').first().innerText(), new RegExp(`127\\.0\\.0\\.1:${origin.port}`));

    let p = await popup(browser, () => list.locator('#os_add').click());
    await p.locator('#hostname').fill('app.test');
    await p.locator('#port').fill('9000');
    await p.locator('#capacity').fill('10');
    await p.locator('#numRetry').fill('3');
    await p.locator('#URL').fill('/');
    await p.locator('#interval').fill('10');
    await submitAndClose(p);
    await untilText(list, /app\.test:9000/);
    assert.match(pending(server), /<HOST ID="h1" ISPROXY="NO" NAME="app\.test" PORT="9000"/);

    // The older association page, which no button opens: the new server
    // joins the sample mapping, and the list shows it mapped.
    const assoc = await browser.context.newPage();
    await assoc.goto(server.url('/marlpostadmin?SCREEN_ID=CGA.VirtualHostMapping_Show&ACTION=Change+Association&selectedVHost=0'));
    assert.equal(await assoc.locator('#AssocList option').innerText(), `127.0.0.1:${origin.port}`);
    await assoc.locator('#NonAssocList').selectOption({ label: 'app.test:9000' });
    await Promise.all([
      assoc.waitForResponse((r) => r.request().method() === 'POST'),
      assoc.locator('input[value="Make Association"]').click(),
    ]);
    assert.match(pending(server), /<VIRTUALHOSTMAP ID="sample_map"[^>]*>\s*<HOSTREF HOSTID="origin1"\/>\s*<HOSTREF HOSTID="h1"\/>/);
    if (!assoc.isClosed()) await assoc.close();
    await list.goto(list.url());
    const mapped = list.locator('#app_servers tr', { has: list.locator('#os_2') });
    assert.equal(await mapped.locator('td[headers="sitepattern"]').innerText(), `localhost:${cache.clientPort}`);

    // The new server becomes a proxy with a password; the password never
    // comes back on the form.
    await list.locator('#os_2').check();
    p = await popup(browser, () => list.locator('#os_edit').click());
    assert.equal(await p.locator('#proxy_user').isVisible(), false);
    await p.locator('#isproxy_yes').check();
    assert.equal(await p.locator('#proxy_user').isVisible(), true);
    await p.locator('#URL').fill('app.test/');
    await p.locator('#username').fill('pu');
    await p.locator('#password').fill(' s<p ');
    await p.locator('#confirm_password').fill(' s<p ');
    await submitAndClose(p);
    await list.locator('#proxy_servers .osname').filter({ hasText: 'app.test:9000' }).waitFor({ timeout: 120000 });
    const text = pending(server);
    const proxy = /<HOST ID="h1"[^>]*>/.exec(text)[0];
    for (const a of ['ISPROXY="YES"', 'PROXYUSERNAME="pu"', 'PROXYPASSWORD="df8cc38fdf"', 'ISPROXYPASSWORDPLAINTEXT="NO"'])
      assert.ok(proxy.includes(a), `${a} in ${proxy}`);
    assert.doesNotMatch(text, /s&lt;p/);
    await list.locator('#os_2').check();
    p = await popup(browser, () => list.locator('#os_edit').click());
    assert.equal(await p.locator('#username').inputValue(), 'pu');
    assert.equal(await p.locator('#password').inputValue(), '');
    assert.doesNotMatch(await p.content(), /df8cc38fdf/);
    await p.close();

    // The sample's server is mapped: its delete is refused.
    const before = pending(server);
    await list.locator('#os_1').check();
    p = await popup(browser, () => list.locator('#os_delete').click());
    await p.locator('.message').filter({ hasText: /referenced in one or more Site-to-Server Mappings/ }).waitFor();
    assert.equal(pending(server), before);
    await p.close();
    assert.deepEqual(browser.errors, []);
  });
});

test('the origin-server wallet of each cache', { skip }, async (t) => {
  await withCache(t, async (server, browser) => {
    const list = await openFromMenu(browser, 'Origin Server Wallet');
    assert.equal(await list.locator('#wallets .wallet').first().innerText(), 'System Default Location');
    await list.locator('#cache_1').check();
    const p = await popup(browser, () => list.locator('#wallet_edit').click());
    await p.locator('#WALLET_LOCATION').fill(server.home);
    await submitAndClose(p);
    await untilText(list, new RegExp(server.home.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    assert.match(pending(server), new RegExp(`<OSWALLET>${server.home}</OSWALLET>\\s*<QUENVARNETINFO`));
    assert.deepEqual(browser.errors, []);
  });
});
