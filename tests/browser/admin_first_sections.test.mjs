// A configuration built from the shipped samples with the screens alone:
// the first rule of a site and of the all-sites list, whose sections the
// samples do not carry yet, and the first trusted-subnet choice; and an
// error page in a pop-up window offers its way back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { missing, productHome, withAdmin } from './harness.mjs';

const skip = missing() || false;

function pending(server) {
  return fs.readFileSync(`${server.home}/marlpost/.marlpost_tmp.xml`, 'utf8');
}

// The sample site's own elements (its SITE, whose rules have no section
// yet, and the mapping it names) put into the server's live configuration,
// which every screen reads again.
function withSampleSite(server) {
  const sample = fs.readFileSync(path.join(productHome, 'marlpost/marlpost-site.xml'), 'utf8');
  const site = /<SITE [\s\S]*?<\/SITE>/.exec(sample)[0];
  const map = /<VIRTUALHOSTMAP [\s\S]*?<\/VIRTUALHOSTMAP>/.exec(sample)[0];
  assert.doesNotMatch(site, /CACHEABILITY/);
  let text = fs.readFileSync(server.config, 'utf8');
  text = text.replace('<ALL_OTHER_SITES/>', `${site}<ALL_OTHER_SITES/>`);
  text = text.replace(/(<HOST [^>]*ID="origin1"[^>]*\/>)/, `$1${map}`);
  fs.writeFileSync(server.config, text);
}

async function openScreen(browser, menu, label) {
  const opened = browser.page.waitForEvent('framenavigated', (f) => f.name() === 'Contents' && /SCREEN_ID=/.test(f.url()));
  await menu.getByRole('link', { name: label, exact: true }).click();
  const contents = await opened;
  await contents.waitForLoadState('load');
  return contents;
}

// Runs action, which opens the rule editor, lets fill() fill and submit
// it, and gives the content frame the success page reloads.
async function editInPopup(browser, action, fill) {
  const opened = browser.context.waitForEvent('page');
  const reloaded = browser.page.waitForEvent('framenavigated', { predicate: (f) => f.name() === 'Contents', timeout: 120000 });
  reloaded.catch(() => {});
  await action();
  const popup = await opened;
  // A failure inside the form is the one to report, not the reload it
  // kept from coming.
  await fill(popup);
  await browser.closed(popup);
  const contents = await reloaded;
  await contents.waitForLoadState('load');
  return contents;
}

async function newRule(p, name, prefix) {
  // The window opens blank and then receives the form's answer.
  await p.locator('input[name=rulename]').waitFor();
  assert.doesNotMatch(await p.title(), /Error/);
  // With no rules yet the header list offers the standard names.
  assert.deepEqual(await p.locator('select[name=availMVHdr] option').allInnerTexts(),
    ['Accept', 'Accept-Charset', 'Accept-Encoding', 'Accept-Language', 'Authorization', 'Referer', 'User-Agent']);
  await p.locator('input[name=rulename]').fill(name);
  await p.locator('select[name=urlexptype]').selectOption('PREFIX');
  await p.locator('input[name=urlexp]').fill(prefix);
  await p.locator('input[name=policy][value=YES]').check();
  await p.locator('input[type=submit][value=Submit]').click();
}

test('the first site rule and the first global rule from the samples', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    browser.context.setDefaultTimeout(120000);
    withSampleSite(server);
    const { menu } = await browser.openFrameSet();
    let contents = await openScreen(browser, menu, 'Caching, Personalization, and Compression Rules');
    await contents.locator('#site_id').selectOption('1');
    await Promise.all([contents.waitForNavigation(), contents.locator('input[value="View"]').first().click()]);
    assert.match(await contents.locator('#sitelist').innerText(), /no site specific rules defined for this site/);

    contents = await editInPopup(browser, () => contents.locator('input[value="Create Site Specific Rule..."]').first().click(),
      (p) => newRule(p, 'site_news', '/news/'));
    assert.match(await contents.locator('#sitelist').innerText(), /site_news/);
    // The section is made in its place: after the site's aliases, before
    // its mapping reference.
    assert.match(pending(server),
      /<SITE NAME="localhost"[^>]*>\s*<ALIAS [^>]*\/>\s*<CACHEABILITY>\s*<CACHEABILITYRULE NAME="site_news"[\s\S]*?<\/CACHEABILITY>\s*<VHOSTMAPREF /);

    // The shipped sample's all-sites list is an empty element.
    contents = await editInPopup(browser, () => contents.locator('input[value="Create Global Rule..."]').first().click(),
      (p) => newRule(p, 'everything', '/'));
    assert.match(await contents.locator('#globallist').innerText(), /everything/);
    assert.match(pending(server), /<GLOBALCACHINGRULES>\s*<CACHEABILITY>\s*<CACHEABILITYRULE NAME="everything"/);
    assert.deepEqual(browser.errors, []);
  });
});

test('the first trusted subnets from the sample', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    browser.context.setDefaultTimeout(120000);
    assert.doesNotMatch(fs.readFileSync(server.config, 'utf8'), /SECURESUBNET/);
    const { menu } = await browser.openFrameSet();
    const page = await openScreen(browser, menu, 'Security');
    assert.equal(await page.locator('#trusted_allow').innerText(), 'ALL');
    const p = await browser.popup(() => page.locator('#trusted_subnets').click());
    // No section lets every address in: the form says so.
    assert.equal(await p.locator('#allow_all').isChecked(), true);
    await p.locator('#allow_list').check();
    await p.locator('#IP_LIST').fill('127.0.0.1, 192.0.2.0/24');
    await Promise.all([p.waitForEvent('close'), p.locator('#submit').click()]);
    await page.locator('body').filter({ hasText: /LIST_OF_IPS/ }).waitFor();
    // After the administrator's USER, where the schema has it.
    assert.match(pending(server),
      /<SECURITY>\s*<USER [^>]*\/>\s*<SECURESUBNET ALLOW="LIST_OF_IPS">\s*<IP ADDR="127\.0\.0\.1"\/>\s*<IP ADDR="192\.0\.2\.0\/24"\/>\s*<\/SECURESUBNET>\s*<\/SECURITY>/);
    assert.deepEqual(browser.errors, []);
  });
});

test('an error page in a pop-up window closes with OK; in a frame it has no button', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    browser.context.setDefaultTimeout(120000);
    // The details of a rule of a site that has no rules yet name the
    // section the site lacks.
    withSampleSite(server);
    const { contents } = await browser.openFrameSet();
    const url = server.url('/marlpostadmin?SCREEN_ID=CGA_CacheRules&ACTION=Details&rule_id=1&site_id=1');
    const p = await browser.popup(() => contents.evaluate((u) => { window.open(u, 'details'); }, url));
    assert.match(await p.locator('.message').innerText(), /Missing required child element CACHEABILITY of element SITE/);
    // The window may close while the click is still being reported: only
    // the close is what the button has to do.
    await Promise.all([
      p.waitForEvent('close'),
      p.locator('input[type=submit][value=OK]').click({ noWaitAfter: true })
        .catch((e) => { if (!/closed/.test(String(e))) throw e; }),
    ]);

    const loaded = browser.page.waitForEvent('framenavigated', (f) => f.name() === 'Contents' && f.url() === url);
    await contents.evaluate((u) => { window.location.href = u; }, url);
    const frame = await loaded;
    await frame.waitForLoadState('load');
    assert.match(await frame.locator('.message').innerText(), /Missing required child element/);
    assert.equal(await frame.locator('input[value=OK]').isVisible(), false);
    assert.deepEqual(browser.errors, []);
  });
});
