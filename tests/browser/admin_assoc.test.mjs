// The rule association screens in Chromium on the sample site's rules: each
// overview page opens the association window, the sample rule moves from
// one list to the other, and the reloaded overview lists it; the session
// caching policies are added, edited, associated and deleted; the session
// binding list and its edit form.  Each change is checked in the pending
// file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { missing, withAdmin } from './harness.mjs';

const skip = missing() || false;

// The sample site's global rules and site in the live configuration, with
// session definitions when asked for.
function withSampleRules(server, sessions = '') {
  const site = fs.readFileSync(new URL('../../sample/marlpost-site.xml', import.meta.url), 'utf8');
  let rules = /<GLOBALCACHINGRULES>[\s\S]*<\/GLOBALCACHINGRULES>/.exec(site)[0];
  if (sessions) rules = rules.replace('<EXPIRATION>', `<SESSIONS>${sessions}</SESSIONS><EXPIRATION>`);
  let text = fs.readFileSync(server.config, 'utf8');
  text = text.replace('<GLOBALCACHINGRULES/>', rules);
  text = text.replace('<ALL_OTHER_SITES/>', '<SITE NAME="localhost" PORT="8080"/><ALL_OTHER_SITES/>');
  fs.writeFileSync(server.config, text);
}

function pending(server) {
  return fs.readFileSync(`${server.home}/marlpost/.marlpost_tmp.xml`, 'utf8');
}

async function fromMenu(browser, menu, label) {
  const opened = browser.page.waitForEvent('framenavigated',
    (f) => f.name() === 'Contents' && /SCREEN_ID=/.test(f.url()) && !/SCREEN_ID=CGA&/.test(f.url()));
  await menu.getByRole('link', { name: label, exact: true }).click();
  const contents = await opened;
  await contents.waitForLoadState('load');
  return contents;
}

// Runs action, which opens a pop-up; fill() works in it until the success
// page closes it and reloads the content frame, which is given back.
async function inPopup(browser, action, fill) {
  const opened = browser.context.waitForEvent('page');
  const reloaded = browser.page.waitForEvent('framenavigated', { predicate: (f) => f.name() === 'Contents', timeout: 120000 });
  await action();
  const popup = await opened;
  // A change without a form closes its pop-up at once.
  const closed = browser.closed(popup);
  await Promise.all([closed, fill(popup)]);
  const contents = await reloaded;
  await contents.waitForLoadState('load');
  return contents;
}

// Moves the sample rule through the window in the direction asked.
async function moveRule(browser, contents, make) {
  return inPopup(browser, () => contents.locator('input[value="Change Rule Association..."]').click(), async (p) => {
    const from = make ? '#NonAssocList' : '#AssocList';
    await p.locator(from).selectOption({ label: 'GLOBAL, sample_pages' });
    await p.locator(`input[value="${make ? 'Make' : 'Remove'} Association"]`).click();
  });
}

test('the six overview pages and the association window', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    withSampleRules(server);
    const { menu, contents: first } = await browser.openFrameSet();
    const pages = [
      // The sample rule compresses by default, and the page says so.
      { label: 'Compression Policy Association', pick: null, text: /GLOBAL, sample_pages/, file: /COMPRESS="YES"/,
        initially: true, removed: /COMPRESS="NO"/ },
      { label: 'Header Association', pick: '#radioAccept-Language', text: /GLOBAL, sample_pages/,
        file: /<MULTIVERSIONHEADERSRULE><HTTPHEADER NAME="Accept-Language"\/><\/MULTIVERSIONHEADERSRULE>/ },
      { label: 'Session-Encoded URL Association', pick: '#radioYES', text: /GLOBAL, sample_pages/,
        file: /<PERSONALIZEDPAGESRULE PARSEHREFS="YES"\/>/ },
      { label: 'HTTP Error Caching Association', pick: '#radioSelectRule', select: '404', text: /GLOBAL, sample_pages/,
        file: /<HTTPERRORCACHINGRULE><HTTPCODE NUM="404"\/><\/HTTPERRORCACHINGRULE>/ },
      { screen: 'CGA.Site.CacheRules.ESI', pick: null, text: /GLOBAL, sample_pages/, file: /CANOUTPUTESI="YES"/ },
      { screen: 'CGA.Site.CacheRules.SSLONLY', pick: null, text: /GLOBAL, sample_pages/, file: /SSLONLY="YES"/ },
    ];
    for (const p of pages) {
      let contents;
      if (p.label) {
        contents = await fromMenu(browser, menu, p.label);
      } else {
        contents = first;
        await contents.goto(server.url(`/marlpostadmin?SCREEN_ID=${p.screen}&ACTION=Show`));
      }
      const shown = p.label ?? p.screen;
      const rows = () => contents.locator('form').innerText();
      // The configuration text as written: each element on its own.
      const written = () => pending(server).replace(/>\s+</g, '><');
      if (p.initially) {
        assert.match(await rows(), p.text, shown);
        contents = await moveRule(browser, contents, false);
        assert.doesNotMatch(await rows(), p.text, shown);
        assert.match(written(), p.removed, shown);
      } else {
        assert.doesNotMatch(await contents.locator('body').innerText(), p.text, shown);
        // A row no rule has is not offered as chosen.
        if (p.pick && !p.select) assert.equal(await contents.locator('input[name=rulevalue]:checked').count(), 0, shown);
      }
      if (p.pick) await contents.locator(p.pick).check();
      if (p.select) await contents.locator('#select').selectOption(p.select);
      contents = await moveRule(browser, contents, true);
      assert.match(await rows(), p.text, shown);
      assert.match(written(), p.file, shown);
      // The row that has the rule is the one chosen.
      if (p.pick && !p.select) assert.equal(await contents.locator(p.pick).isChecked(), true, shown);
      if (p.initially) continue;
      if (p.pick) await contents.locator(p.pick).check();
      if (p.select) await contents.locator('#select').selectOption(p.select);
      contents = await moveRule(browser, contents, false);
      assert.doesNotMatch(await rows(), p.text, shown);
    }
    // Removal leaves the attribute kinds at "NO" and takes the elements.
    const text = pending(server).replace(/>\s+</g, '><');
    assert.match(text, /COMPRESS="YES"/);
    assert.match(text, /SSLONLY="NO"/);
    assert.doesNotMatch(text, /HTTPERRORCACHINGRULE|MULTIVERSIONHEADERSRULE|PERSONALIZEDPAGESRULE/);
    assert.deepEqual(browser.errors, []);
  });
});

test('session caching policies: add, edit, associate and delete', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    withSampleRules(server, '<SESSIONDEF NAME="visitor" COOKIENAME="vid"/>');
    const { menu } = await browser.openFrameSet();
    let contents = await fromMenu(browser, menu, 'Session Caching Policy Association');
    assert.match(await contents.locator('#none').innerText(), /no session caching policies/);
    contents = await inPopup(browser, () => contents.locator('input[value="Create..."]').click(), async (p) => {
      await p.locator('#sessionname').selectOption('visitor');
      await p.locator('#withYes').check();
      await p.locator('#withoutNo').check();
      await p.locator('#derivedNo').check();
      await p.locator('input[value=Submit]').click();
    });
    assert.match(pending(server), /<SESSIONCACHINGRULE NAME="sc.0" CACHEWITH="YES" CACHEWITHOUT="NO" WITHOUTCANBEDERIVED="NO" SESSIONNAME="visitor"\/>/);
    assert.match(await contents.locator('#policies').innerText(), /visitor\s+Yes\s+No\s+No/);

    await contents.locator('#radiosc\\.0').check();
    contents = await inPopup(browser, () => contents.locator('input[value="Edit Selected..."]').click(), async (p) => {
      assert.equal(await p.locator('#session').innerText(), 'visitor');
      assert.equal(await p.locator('#withYes').isChecked(), true);
      await p.locator('#withoutYes').check();
      await p.locator('#derivedYes').check();
      await p.locator('input[value=Submit]').click();
    });
    assert.match(pending(server), /NAME="sc.0" CACHEWITH="YES" CACHEWITHOUT="YES" WITHOUTCANBEDERIVED="YES"/);

    await contents.locator('#radiosc\\.0').check();
    contents = await moveRule(browser, contents, true);
    assert.match(await contents.locator('#policies td.rules').innerText(), /GLOBAL, sample_pages/);
    assert.match(pending(server), /<SESSIONCACHINGREF SCREF="sc.0"\/>/);

    // The deletion takes the rule's reference along.
    await contents.locator('#radiosc\\.0').check();
    contents = await inPopup(browser, () => contents.locator('input[value="Delete Selected..."]').click(), async () => {});
    assert.match(await contents.locator('#none').innerText(), /no session caching policies/);
    assert.doesNotMatch(pending(server), /SESSIONCACHING/);
    assert.deepEqual(browser.errors, []);
  });
});

test('session binding: the list and the edit form', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    withSampleRules(server, '<SESSIONDEF NAME="visitor" COOKIENAME="vid"/>');
    const { menu } = await browser.openFrameSet();
    let contents = await fromMenu(browser, menu, 'Session Binding');
    assert.match(await contents.locator('#bindings').innerText(), /localhost:8080\s+Default Session Binding\s+n\/a/);
    await contents.locator('#site1').check();
    contents = await inPopup(browser, () => contents.getByRole('button', { name: 'Edit Selected...' }).click(), async (p) => {
      assert.equal(await p.locator('#typeGLOBAL').isChecked(), true);
      await p.locator('#typeCOOKIE').check();
      await p.locator('#sessionDef').selectOption('visitor');
      await p.locator('#sbMechanism').selectOption('SBTB');
      await p.locator('input[value=Submit]').click();
    });
    assert.match(await contents.locator('#bindings').innerText(), /localhost:8080\s+Internal-Tracking\s+visitor \(for All Sites\)/);
    assert.match(pending(server).replace(/>\s+</g, '><'),
      /<SITE NAME="localhost" PORT="8080"[^>]*><SESSIONS><ORIGINSERVERBINDING SBMECHANISM="SBTB" SESSIONNAME="visitor"\/><\/SESSIONS><\/SITE>/);
    // The default row offers no default to fall back to.
    await contents.locator('#site0').check();
    contents = await inPopup(browser, () => contents.getByRole('button', { name: 'Edit Selected...' }).click(), async (p) => {
      assert.equal(await p.locator('#typeGLOBAL').count(), 0);
      await p.locator('#typeANYSETCOOKIE').check();
      await p.locator('input[value=Submit]').click();
    });
    assert.match(await contents.locator('#bindings').innerText(), /Default Session Binding\s+Cookie based with any Set-Cookie/);
    assert.deepEqual(browser.errors, []);
  });
});

// The answers the administration port gives to requests the pages never
// send.
test('the association window and the policy form refuse what they cannot do', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    withSampleRules(server);
    const post = async (form) => {
      const r = await browser.context.request.post(server.url('/marlpostadmin'),
        { form, headers: { Origin: server.url('') } });
      return r.text();
    };
    const window = { SCREEN_ID: 'CGA.Site.CacheRules.URLAssociation', ACTION: 'Make Association', NonAssocList: '0' };
    assert.match(await post(window), /Missing referring screen information for URL Association window\./);
    assert.match(await post({ ...window, REFSCREEN_ID: 'CGA.Site.CacheRules.Other' }),
      /Invalid Screen Reference for URL Association window\./);
    assert.match(await post({ SCREEN_ID: 'CGA.Site.CacheRules.SessionCaching_Add', ACTION: 'Submit', cacheWith: 'YES',
      cacheWithout: 'NO', sessionname: 'visitor' }), /Specified session policy not found/);
    assert.match(await post({ SCREEN_ID: 'CGA_SessionBinding', ACTION: 'Show' }), /localhost:8080/);
    for (const screen of ['Compression', 'ESI', 'SSLONLY', 'HTTPErrorCaching', 'MVHeaders', 'PersonalizedPages']) {
      const page = await post({ SCREEN_ID: `CGA.Site.CacheRules.${screen}`, ACTION: 'Show' });
      assert.match(page, /Change Rule Association\.\.\./, screen);
    }
    assert.equal(fs.existsSync(`${server.home}/marlpost/.marlpost_tmp.xml`), false);
  });
});
