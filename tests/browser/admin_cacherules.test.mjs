// The caching-rule screens in Chromium on the sample site's rules: the
// rule list with its site menu and the details pop-up; create, insert,
// edit, move and delete through the editor pop-up; expiration policies
// with their association; cookie definitions with theirs; and session
// definitions.  Each edit is checked in the pending file and in the list
// the success page reloads.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { missing, withAdmin } from './harness.mjs';

const skip = missing() || false;

// The sample site's global rules and site, put into the server's live
// configuration (each screen's request reads it again).
function withSampleRules(server) {
  const site = fs.readFileSync(new URL('../../sample/marlpost-site.xml', import.meta.url), 'utf8');
  const rules = /<GLOBALCACHINGRULES>[\s\S]*<\/GLOBALCACHINGRULES>/.exec(site)[0];
  let text = fs.readFileSync(server.config, 'utf8');
  text = text.replace('<GLOBALCACHINGRULES/>', rules);
  text = text.replace('<ALL_OTHER_SITES/>', '<SITE NAME="localhost" PORT="8080"/><ALL_OTHER_SITES/>');
  fs.writeFileSync(server.config, text);
}

function pending(server) {
  return fs.readFileSync(`${server.home}/marlpost/.marlpost_tmp.xml`, 'utf8');
}

// Opens the menu entry in the content frame and gives the loaded frame.
async function openScreen(browser, menu, label, screen) {
  const opened = browser.page.waitForEvent('framenavigated', (f) => f.name() === 'Contents' && f.url().includes(screen));
  await menu.getByRole('link', { name: label, exact: true }).click();
  const contents = await opened;
  await contents.waitForLoadState('load');
  return contents;
}

// Runs action, which opens a pop-up, lets fill() fill and submit it, and
// waits until the success page has closed it and reloaded the content
// frame.
async function editInPopup(browser, action, fill) {
  const opened = browser.context.waitForEvent('page');
  const reloaded = browser.page.waitForEvent('framenavigated', { predicate: (f) => f.name() === 'Contents', timeout: 60000 });
  await action();
  const popup = await opened;
  // A change without a form closes its pop-up at once.
  const closed = browser.closed(popup);
  await Promise.all([closed, fill(popup)]);
  const contents = await reloaded;
  await contents.waitForLoadState('load');
  return contents;
}

// The text of the alert that action raises; the alert is dismissed as it
// comes, or the action could not end.
async function alertOf(frame, action) {
  const page = frame.page();
  const shown = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no alert within 120 s')), 120000);
    page.once('dialog', async (d) => {
      clearTimeout(timer);
      await d.dismiss();
      resolve(d.message());
    });
  });
  await action();
  return shown;
}

// The names in the global rule list, top to bottom.
async function globalNames(contents) {
  return contents.locator('#globallist td.name').evaluateAll((cells) => cells.map((c) => c.innerText));
}

test('the rule list, its details and the editor pop-up', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    withSampleRules(server);
    const { menu } = await browser.openFrameSet();
    let contents = await openScreen(browser, menu, 'Caching, Personalization, and Compression Rules', 'CGA_CacheRules');
    assert.deepEqual(await globalNames(contents), ['sample_pages']);
    assert.equal(await contents.locator('#globallist td.matches').innerText(), 'n/a');
    assert.equal(await contents.locator('input[value="Create Site Specific Rule..."]').first().isDisabled(), true);
    // The site menu shows the site's own list.
    await contents.locator('#site_id').selectOption('1');
    await Promise.all([contents.waitForNavigation(), contents.locator('input[value="View"]').first().click()]);
    assert.match(await contents.locator('#sitelist').innerText(), /no site specific rules defined for this site/);
    assert.equal(await contents.locator('input[value="Create Site Specific Rule..."]').first().isDisabled(), false);

    const details = await browser.popup(() => contents.locator('#globallist a', { hasText: 'details' }).click());
    assert.match(await details.locator('#details').innerText(), /Rule Name\s+sample_pages/);
    assert.match(await details.locator('#details').innerText(), /Expire: HTTP Expires header\. After: remove immediately\./);
    await details.close();

    // Create a global rule at the end.
    contents = await editInPopup(browser, () => contents.locator('input[value="Create Global Rule..."]').first().click(),
      async (p) => {
        await p.waitForLoadState('load');
        assert.equal(await p.locator('input[name=rulename]').inputValue(), 'new rule');
        // An empty list box keeps the height of a few rows, not a line.
        assert.equal(await p.locator('select[name=selectedMVHdr] option').count(), 0);
        assert.ok((await p.locator('select[name=selectedMVHdr]').boundingBox()).height >= 40);
        await p.locator('input[name=rulename]').fill('news');
        await p.locator('select[name=urlexptype]').selectOption('PREFIX');
        await p.locator('input[name=urlexp]').fill('/news/');
        await p.locator('input[name=policy][value=YES]').check();
        await p.locator('input[type=submit][value=Submit]').click();
      });
    assert.deepEqual(await globalNames(contents), ['sample_pages', 'news']);
    assert.match(pending(server), /<CACHEABILITYRULE NAME="news" COMPRESS="NO" ENABLED="YES" CACHE="YES" SSLONLY="NO">/);

    // Insert above the first rule, with a header chosen from the list.
    await contents.locator('#select1').check();
    contents = await editInPopup(browser, () => contents.locator('input[value="Insert Above..."]').first().click(),
      async (p) => {
        await p.waitForLoadState('load');
        await p.locator('input[name=rulename]').fill('first');
        await p.locator('input[name=urlexp]').fill('\\.css$');
        await p.locator('select[name=availMVHdr]').selectOption('Accept-Language');
        await p.locator('input[value="Add >>"]').click();
        await p.locator('input[type=submit][value=Submit]').click();
      });
    assert.deepEqual(await globalNames(contents), ['first', 'sample_pages', 'news']);
    assert.match(pending(server), /<HTTPHEADER NAME="Accept-Language"\/>/);

    // Edit rule 2, keeping its values but the name.
    await contents.locator('#select2').check();
    contents = await editInPopup(browser, () => contents.locator('input[value="Edit Selected..."]').first().click(),
      async (p) => {
        await p.waitForLoadState('load');
        assert.equal(await p.locator('input[name=urlexp]').inputValue(), '/');
        await p.locator('input[name=rulename]').fill('pages');
        await p.locator('input[type=submit][value=Submit]').click();
      });
    assert.deepEqual(await globalNames(contents), ['first', 'pages', 'news']);
    // Only the name changed: the rest of the rule is as the file had it.
    const site = fs.readFileSync(new URL('../../sample/marlpost-site.xml', import.meta.url), 'utf8');
    const sample = /<CACHEABILITYRULE NAME="sample_pages"[\s\S]*?<\/CACHEABILITYRULE>/.exec(site)[0];
    assert.ok(pending(server).includes(sample.replace('NAME="sample_pages"', 'NAME="pages"')), pending(server));
    assert.match(pending(server), /<EXPIRATIONREF EXPREF="origin_headers"\/>/);

    // Move rule 1 down, then delete the last; the last rule cannot move down.
    await contents.locator('#select1').check();
    contents = await editInPopup(browser, () => contents.locator('input[value="Move Down"]').first().click(), async () => {});
    assert.deepEqual(await globalNames(contents), ['pages', 'first', 'news']);
    await contents.locator('#select3').check();
    assert.equal(await alertOf(contents, () => contents.locator('input[value="Move Down"]').first().click()),
      'Operation cannot be performed on selected rule');
    contents = await editInPopup(browser, () => contents.locator('input[value="Delete Selected"]').first().click(), async () => {});
    assert.deepEqual(await globalNames(contents), ['pages', 'first']);
    assert.doesNotMatch(pending(server), /NAME="news"/);
    assert.deepEqual(browser.errors, []);
  });
});

test('expiration policies and their association', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    withSampleRules(server);
    const { menu } = await browser.openFrameSet();
    let contents = await openScreen(browser, menu, 'Expiration Policy Definitions', 'CGA.Site.Expiration.Defs_Show');
    assert.match(await contents.locator('#policies').innerText(), /as per HTTP Expires Header/);
    contents = await editInPopup(browser, () => contents.locator('input[value="Add..."]').click(), async (p) => {
        await p.waitForLoadState('load');
      await p.locator('input[name=expPolicy][value=CACHE_ENTRY]').check();
      await p.locator('input[name=afterEntryTime]').fill('10');
      await p.locator('select[name=afterEntryTimeUnit]').selectOption('minutes');
      await p.locator('input[name=afterExpiration][value=remove]').check();
      await p.locator('input[type=submit][value=Submit]').click();
    });
    assert.match(pending(server), /<EXPIRATIONRULE NAME="EXPID.0" CLOCKSTART="CACHE_ENTRY" EXPIRESECS="600" MAXTIMEINCACHEAFTER="0" VALIDITYAFTER="10"\/>/);
    assert.match(await contents.locator('#policies').innerText(), /after 600 seconds in cache/);

    // The same policy again is refused on the pop-up.
    const again = await browser.popup(() => contents.locator('input[value="Add..."]').click());
    await again.locator('input[name=expPolicy][value=CACHE_ENTRY]').check();
    await again.locator('input[name=afterEntryTime]').fill('600');
    await again.locator('input[name=afterExpiration][value=remove]').check();
    await Promise.all([again.waitForNavigation(), again.locator('input[type=submit][value=Submit]').click()]);
    assert.equal(await again.locator('p.message').innerText(), 'This expiration rule already exists!');
    await again.close();

    // Attach the new policy to the sample rule.
    contents = await openScreen(browser, menu, 'Expiration Policy Association', 'CGA.Site.CacheRules.Expiration');
    await contents.locator('#policy1').check();
    contents = await editInPopup(browser, () => contents.locator('input[value="Change Rule Association..."]').click(),
      async (p) => {
        await p.waitForLoadState('load');
        assert.match(await p.locator('#description').innerText(), /Expires after 600 seconds in cache, and remove immediately/);
        await p.locator('select[name=noAssocList]').selectOption({ label: 'GLOBAL, sample_pages (with another rule)' });
        await p.locator('input[value="Make Association"]').click();
      });
    assert.match(pending(server), /<EXPIRATIONREF EXPREF="EXPID.0"\/>/);
    assert.match(await contents.locator('#policies').innerText(), /GLOBAL, sample_pages/);
    assert.deepEqual(browser.errors, []);
  });
});

test('cookie definitions with their association, and session definitions', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    withSampleRules(server);
    const { menu } = await browser.openFrameSet();
    let contents = await openScreen(browser, menu, 'Cookie Definitions', 'CGA.Site.Cookie.Defs_Show');
    contents = await editInPopup(browser, () => contents.locator('input[value="Create.."]').click(), async (p) => {
        await p.waitForLoadState('load');
      await p.locator('input[name=cookieName]').fill('uid');
      await p.locator('input[name=donotContain][value=YES]').check();
      await p.locator('input[type=submit][value=Submit]').click();
    });
    assert.match(pending(server), /<MULTIVERSIONCOOKIES>\s*<MULTIVERSIONCOOKIESRULE NAME="mvc.0" COOKIE_NAME="uid" CACHE_WITHOUT="YES"\/>\s*<\/MULTIVERSIONCOOKIES>\s*<CACHEABILITY>/);
    assert.match(await contents.locator('#cookies').innerText(), /uid\s+YES/);

    contents = await openScreen(browser, menu, 'Cookie Association', 'CGA.Site.CacheRules.MVCookies_Show');
    await contents.locator('#cookie1').check();
    contents = await editInPopup(browser, () => contents.locator('input[value="Change Rule Association..."]').click(),
      async (p) => {
        await p.waitForLoadState('load');
        await p.locator('select[name=noAssocList]').selectOption({ index: 0 });
        await p.locator('input[value="Make Association"]').click();
      });
    assert.match(pending(server), /<MVCREF MVCREF="mvc.0"\/>/);
    assert.match(await contents.locator('#cookies').innerText(), /GLOBAL, sample_pages/);

    contents = await openScreen(browser, menu, 'Session Definitions', 'CGA.Site.Session.Defs_Show');
    contents = await editInPopup(browser, () => contents.locator('input[value="Add..."]').click(), async (p) => {
        await p.waitForLoadState('load');
      await p.locator('input[name=name]').fill('jsess');
      await p.locator('input[name=cookiename]').fill('JSESSIONID');
      await p.locator('input[type=submit][value=Submit]').click();
    });
    assert.match(pending(server), /<SESSIONS>\s*<SESSIONDEF NAME="jsess" COOKIENAME="JSESSIONID"\/>\s*<\/SESSIONS>/);
    assert.match(await contents.locator('#globaltable').innerText(), /jsess\s+JSESSIONID/);
    // Without a selected row the page asks for one.
    assert.equal(await alertOf(contents, () => contents.locator('input[value="Edit Selected..."]').click()),
      'You must select a rule');
    await contents.locator('#session0').check();
    contents = await editInPopup(browser, () => contents.locator('input[value="Edit Selected..."]').click(), async (p) => {
        await p.waitForLoadState('load');
      assert.equal(await p.locator('#sitelabel').innerText(), 'All Sites');
      await p.locator('input[name=defaultvalue]').fill('anon');
      await p.locator('input[type=submit][value=Submit]').click();
    });
    assert.match(pending(server), /<SESSIONDEF NAME="jsess" COOKIENAME="JSESSIONID" DEFAULTVALUE="anon"\/>/);
    assert.deepEqual(browser.errors, []);
  });
});

// Rules of each shape a configuration kept by hand has: the sample's rule
// on one line, without COMPRESS or MIMEEXP; one with every setting given
// (COMPRESS "DEFAULT", a MIME type, header variants, error codes); a
// disabled one without a name that other screens made HTTPS-only, with
// an empty comment and URL parameters; and one without HTTPMETHODS whose
// MIMEEXP leaves its match-all and type to the defaults.  The file is
// indented by hand and its declaration has single quotes.
const kShapes = `<GLOBALCACHINGRULES>
      <EXPIRATION>
        <EXPIRATIONRULE NAME="origin_headers" CLOCKSTART="NONE"/>
      </EXPIRATION>
      <CACHEABILITY>
        <CACHEABILITYRULE NAME="sample_pages" CACHE="YES"><SELECTORS><URLEXP TYPE="PREFIX" EXP="/"/><HTTPMETHODS SIMPLEGET="YES" GETWITHQUERYSTRING="NO" POST="NO"/></SELECTORS><EXPIRATIONREF EXPREF="origin_headers"/></CACHEABILITYRULE>
        <!-- text pages, compressed as the site says -->
        <CACHEABILITYRULE NAME="texts" CACHE="YES" COMPRESS="DEFAULT"   ENABLED="YES">
            <SELECTORS>
                <URLEXP TYPE="FILEEXT" EXP="txt" ISCASEINSEN="YES" MATCHALL_OVERRIDE="NO"/>
                <HTTPMETHODS SIMPLEGET="YES" GETWITHQUERYSTRING="YES" POST="NO"/>
                <MIMEEXP MATCHALL_OVERRIDE="NO" TYPE="STARTSWITH" EXP='text/'/>
            </SELECTORS>
            <MULTIVERSIONHEADERSRULE>
                <HTTPHEADER NAME="Accept-Language"/>
                <HTTPHEADER NAME="User-Agent"/>
            </MULTIVERSIONHEADERSRULE>
            <HTTPERRORCACHINGRULE><HTTPCODE NUM="404"/><HTTPCODE NUM="410"/></HTTPERRORCACHINGRULE>
        </CACHEABILITYRULE>
        <CACHEABILITYRULE ENABLED="NO" CACHE="NO" SSLONLY="YES" COMMENT="">
          <SELECTORS>
            <URLEXP TYPE="PREFIX" EXP="/search"/>
            <REQUESTPARAMETER NAME="q" VALUE=""/>
            <REQUESTPARAMETER NAME="lang" VALUE="en"/>
            <HTTPMETHODS SIMPLEGET="NO" GETWITHQUERYSTRING="YES" POST="YES"/>
          </SELECTORS>
          <PERSONALIZEDPAGESRULE PARSEHREFS="NO"/>
        </CACHEABILITYRULE>
        <CACHEABILITYRULE NAME="images &amp; more" CACHE="YES">
          <SELECTORS>
            <URLEXP TYPE="REGEX" EXP="^/img/"/>
            <MIMEEXP EXP="image/"/>
          </SELECTORS>
        </CACHEABILITYRULE>
      </CACHEABILITY>
    </GLOBALCACHINGRULES>`;

// What differs between two texts: each one's part between their common
// beginning and their common end.
function difference(before, after) {
  let front = 0;
  while (front < before.length && front < after.length && before[front] === after[front]) front++;
  let back = 0;
  while (back < before.length - front && back < after.length - front &&
         before[before.length - 1 - back] === after[after.length - 1 - back]) back++;
  return [before.slice(front, before.length - back), after.slice(front, after.length - back)];
}

test('an edit writes only what the operator changed', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    let text = fs.readFileSync(server.config, 'utf8');
    text = text.replace(/^<\?xml[^>]*\?>/, "<?xml version='1.0' encoding='UTF-8'?>").replace('<GLOBALCACHINGRULES/>', kShapes);
    fs.writeFileSync(server.config, text);
    const live = text;
    const { menu } = await browser.openFrameSet();
    let contents = await openScreen(browser, menu, 'Caching, Personalization, and Compression Rules', 'CGA_CacheRules');
    // Compression by default is compression: without COMPRESS and with
    // "DEFAULT" alike.
    const attrs = await contents.locator('#globallist td.name + td').evaluateAll((cells) => cells.map((c) => c.innerText));
    assert.deepEqual(attrs.map((a) => a.split('\n')[1]), ['Compress', 'Compress', 'Compress', 'Compress']);
    // A rule without HTTPMETHODS takes every method.
    assert.match(await contents.locator('#globallist tr', { hasText: 'images & more' }).innerText(),
      /GET, GET with query string, POST/);

    // Each rule's Caching Policy switched, and nothing else touched: the
    // file differs in that one value.
    let before = live;
    for (const [n, was, now] of [[1, 'YES', 'NO'], [2, 'YES', 'NO'], [3, 'NO', 'YES'], [4, 'YES', 'NO']]) {
      await contents.locator(`#select${n}`).check();
      contents = await editInPopup(browser, () => contents.locator('input[value="Edit Selected..."]').first().click(),
        async (p) => {
          await p.waitForLoadState('load');
          assert.equal(await p.locator('input[name=compressenabled][value=YES]').isChecked(), true, `rule ${n} compresses`);
          await p.locator(`input[name=policy][value=${now}]`).check();
          await p.locator('input[type=submit][value=Submit]').click();
        });
      const after = pending(server);
      assert.deepEqual(difference(before, after), [was, now], `rule ${n}`);
      before = after;
    }
    // Compression switched off on the rule that compressed by default.
    await contents.locator('#select1').check();
    contents = await editInPopup(browser, () => contents.locator('input[value="Edit Selected..."]').first().click(),
      async (p) => {
        await p.waitForLoadState('load');
        await p.locator('input[name=compressenabled][value=NO]').check();
        await p.locator('input[type=submit][value=Submit]').click();
      });
    assert.deepEqual(difference(before, pending(server)), ['', ' COMPRESS="NO"']);
    assert.match(await contents.locator('#globallist td.name + td').first().innerText(), /Don't\s+Compress/);
    assert.deepEqual(browser.errors, []);
  });
});
