// Cookies are not kept apart by port: a page served on another port of
// the administration host's name can plant any cookie, and the browser
// sends it with every request of the interface.  Such cookies are no
// parameters of the interface: the entry URL the administrator opens
// shows the frame set, and neither the pending nor the live
// configuration file changes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';
import { missing, withAdmin } from './harness.mjs';

const skip = missing() || false;

test('cookies planted from another port choose no screen and change nothing', { skip }, async (t) => {
  await withAdmin(t, async (server, browser) => {
    const pending = path.join(server.home, 'marlpost', '.marlpost_tmp.xml');
    const live = fs.readFileSync(server.config, 'utf8');
    // An edit of the cluster's name, then the apply that would make it live.
    const sets = [
      ['SCREEN_ID=CGA.Cluster.General_Edit', 'ACTION=Submit', 'cluster_name=planted'],
      ['SCREEN_ID=CGA.ConfigTree', 'ACTION=Apply Changes'],
    ];
    const other = http.createServer((req, res) => {
      const set = sets[Number(req.url.slice(1))] ?? [];
      res.writeHead(200, { 'Content-Type': 'text/html', 'Set-Cookie': set.map((c) => `${c}; Path=/`) });
      res.end('<!DOCTYPE html><html><body><p id="planted">another port</p></body></html>');
    });
    await new Promise((r) => other.listen(0, '127.0.0.1', r));
    try {
      for (let n = 0; n < sets.length; ++n) {
        const page = await browser.context.newPage();
        await page.goto(`http://127.0.0.1:${other.address().port}/${n}`);
        assert.equal(await page.locator('#planted').innerText(), 'another port');
        await page.close();
        // The browser holds them for the interface's requests too.
        const held = (await browser.context.cookies(server.url('/marlpostadmin'))).map((c) => `${c.name}=${c.value}`);
        for (const c of sets[n]) assert.ok(held.includes(c), `${c} not among ${held}`);
        const { banner, menu, contents } = await browser.openFrameSet();
        assert.match(banner.url(), /SCREEN_ID=CGA\.TopFrame&ACTION=Show$/);
        assert.match(menu.url(), /SCREEN_ID=CGA_Menu&ACTION=Show$/);
        assert.match(contents.url(), /SCREEN_ID=CGA&ACTION=Show$/);
        assert.match(await contents.locator('body').innerText(), /Cache Operations/);
        assert.equal(fs.existsSync(pending), false, `set ${n} wrote the pending file`);
        assert.equal(fs.readFileSync(server.config, 'utf8'), live, `set ${n} changed the live file`);
        await browser.page.close();
      }
    } finally {
      other.close();
    }
  });
});
