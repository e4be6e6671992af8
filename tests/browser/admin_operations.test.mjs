// The cluster operations page in Chromium, on three members that each run
// their own marlposta on loopback with a product home of their own and
// share one configuration: one row per member, a stop of member 2 sent
// from the page into a window of its own, and a propagation to member 2
// that asks for confirmation first.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { binDir, Browser, freePort, missing, password, productHome } from './harness.mjs';

const skip = missing() || false;

// The sample's CACHE element.
function sampleCache() {
  const text = fs.readFileSync(path.join(productHome, 'marlpost/marlpost.xml'), 'utf8');
  const s = text.indexOf('  <CACHE ');
  return { text, start: s, end: text.indexOf('</CACHE>', s) + 8 };
}

class Member {
  constructor(n) {
    this.name = `member${n}`;
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'marlpost-ops-'));
    this.dir = path.join(this.home, 'marlpost');
    for (const d of ['', 'bin', 'mesg', 'logs']) fs.mkdirSync(path.join(this.dir, d), { recursive: true });
    fs.copyFileSync(path.join(productHome, 'marlpost/mesg/zerur.cat'), path.join(this.dir, 'mesg/zerur.cat'));
    // The document root with the stylesheet and images the pages load.
    fs.cpSync(path.join(productHome, 'docs'), path.join(this.home, 'docs'), { recursive: true });
    this.config = path.join(this.dir, 'marlpost.xml');
  }
  async ports() {
    const { text, start, end } = sampleCache();
    let c = text.slice(start, end).replace(/NAME="[^"]*"/, `NAME="${this.name}"`);
    c = c.replace(/TAVRINHOME="[^"]*"/, `TAVRINHOME="${this.home}"`);
    for (const p of ['8080', '8081', '8082', '8083']) {
      const port = p === '8083' && this.pid ? this.port : await freePort();
      if (p === '8083') this.port = port;
      c = c.replace(`PORT="${p}"`, `PORT="${port}"`);
    }
    this.cache = c;
  }
  eventLog() {
    try {
      return fs.readFileSync(path.join(this.dir, 'logs/event_log'), 'utf8');
    } catch {
      return '';
    }
  }
  url(p) {
    return `http://127.0.0.1:${this.port}${p}`;
  }
  stop() {
    if (this.pid) {
      try {
        process.kill(this.pid, 'SIGTERM');
      } catch {}
    }
  }
}

// Stops the members' servers, waits until each is gone and removes the
// members' homes.
async function stopAll(members) {
  for (const m of members) m.stop();
  for (const m of members) {
    for (let i = 0; m.pid && i < 600; ++i) {
      try {
        process.kill(m.pid, 0);
      } catch {
        break;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    fs.rmSync(m.home, { recursive: true, force: true });
  }
}

// Three members sharing one configuration, each one's server started;
// a port found free and taken meanwhile is replaced and the start tried
// again.  A start that fails stops what started and leaves no home.
async function startCluster(n) {
  const members = [];
  try {
    return await startMembers(n, members);
  } catch (e) {
    await stopAll(members);
    throw e;
  }
}

async function startMembers(n, members) {
  for (let i = 1; i <= n; ++i) {
    const m = new Member(i);
    members.push(m);
    await m.ports();
  }
  const hash = createHash('sha1').update(password).digest('hex');
  const text = () => {
    const { text: t, start, end } = sampleCache();
    return (t.slice(0, start) + members.map((m) => m.cache).join('\n') + t.slice(end)).replace(
      '<SECURITY/>', `<SECURITY><USER TYPE="MONITORING" PASSWORDHASH="${hash}"/></SECURITY>`);
  };
  const writeAll = () => {
    for (const m of members) fs.writeFileSync(m.config, text());
  };
  for (const m of members) {
    for (let attempt = 0; ; ++attempt) {
      writeAll();
      const out = path.join(m.home, 'start.out');
      const fd = fs.openSync(out, 'w');
      const r = spawnSync(path.join(binDir, 'marlposta'), ['-T', '-N', '-C', m.config], {
        env: { PATH: process.env.PATH, TAVRIN_HOME: m.home, TMPDIR: m.home },
        stdio: ['ignore', fd, fd],
      });
      fs.closeSync(fd);
      const said = fs.readFileSync(out, 'utf8');
      const started = /running as process (\d+)/.exec(said);
      if (r.status === 0 && started) {
        m.pid = Number(started[1]);
        break;
      }
      if (attempt >= 2 || !m.eventLog().includes('Address already in use'))
        throw new Error(`marlposta did not start: ${said}${m.eventLog()}`);
      fs.rmSync(path.join(m.dir, 'logs/event_log'), { force: true });
      await m.ports();
    }
  }
  writeAll();
  return { members, text };
}

// OK on a result window: it calls back its opener and closes itself,
// which may end the click before the click has finished.
async function closeWithOk(win) {
  await Promise.all([win.waitForEvent('close'), win.locator('#ok').click({ noWaitAfter: true }).catch(() => {})]);
}

test('the operations page stops member 2 and propagates to it after confirmation', { skip }, async (t) => {
  const { members } = await startCluster(3);
  const [one, two] = members;
  const browser = await new Browser().start(one);
  browser.context.setDefaultTimeout(120000);
  browser.context.setDefaultNavigationTimeout(120000);
  try {
    const page = await browser.context.newPage();
    browser.page = page;
    await page.goto(one.url('/marlpostadmin?SCREEN_ID=CGA&ACTION=Show'));
    assert.equal(await page.locator('#operations tr[id^="row_"]').count(), 3);
    for (const m of members) assert.match(await page.locator('#operations').innerText(), new RegExp(m.name));
    assert.match(await page.locator('p.closing').innerText(), /The source cache for configuration propagation is member1\./);

    // Stop of member 2: choosing the member switches the scope to it; the
    // result opens in a window of its own with member 2's own text.
    await page.locator('#cache_2').check();
    assert.equal(await page.locator('#operate_selected').isChecked(), true);
    const stopped = await browser.popup(() => page.locator('#op_stop').click());
    await stopped.locator('#result').filter({ hasText: /member2:/ }).waitFor();
    assert.match(await stopped.locator('#result').innerText(), /member2:\s*The cache server is already stopped/);
    assert.match(await stopped.locator('h2').innerText(), /Success/);
    // OK refreshes the page that opened the window; the next navigation
    // waits for that refresh, which would otherwise interrupt it.
    const refreshed = page.waitForEvent('load');
    await closeWithOk(stopped);
    await refreshed;

    // Member 2's file differs: its row asks for propagation.
    fs.writeFileSync(two.config, fs.readFileSync(one.config, 'utf8').replace('PINGINTERVAL="10"', 'PINGINTERVAL="11"'));
    await page.goto(one.url('/marlpostadmin?SCREEN_ID=CGA&ACTION=Show&cache_id=2'));
    assert.match(await page.locator('#row_2 td.operation').innerText(), /Propagate configuration/);
    assert.equal(await page.locator('#cache_2').isChecked(), true, 'the member asked for is preselected');

    // A refused confirmation sends nothing; an accepted one propagates.
    const dialogs = [];
    page.once('dialog', (d) => {
      dialogs.push(d.message());
      d.dismiss();
    });
    await page.locator('#op_propagate').click();
    assert.equal(dialogs.length, 1);
    assert.match(dialogs[0], /Propagate this cache's configuration to the selected cache\?/);
    assert.match(fs.readFileSync(two.config, 'utf8'), /PINGINTERVAL="11"/);
    page.once('dialog', (d) => d.accept());
    const sent = await browser.popup(() => page.locator('#op_propagate').click());
    await sent.locator('#result').filter({ hasText: /Configuration updated\./ }).waitFor();
    assert.equal(fs.readFileSync(two.config, 'utf8'), fs.readFileSync(one.config, 'utf8'));
    assert.match(fs.readFileSync(`${two.config}.bak`, 'utf8'), /PINGINTERVAL="11"/);
    // OK refreshes the page that opened the window: member 2 is current.
    await closeWithOk(sent);
    await page.locator('#row_2 td.operation').filter({ hasNotText: /Propagate/ }).waitFor();
    assert.deepEqual(browser.errors, []);
  } catch (e) {
    await browser.shoot(t.name);
    throw e;
  } finally {
    await browser.stop();
    await stopAll(members);
  }
});
