// The harness of the administration screens' browser tests: a real
// marlposta in a temporary product home on free loopback ports, with an
// administrator's password, and Debian's Chromium driven by
// playwright-core, logged in with HTTP credentials.  A test gets the
// frame set's three frames and the pop-up windows the screens open;
// a failing test leaves a screenshot in the shots folder.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const binDir = process.env.MARLPOST_BIN_DIR ?? '';
export const productHome = process.env.MARLPOST_HOME ?? '';
export const shotDir = process.env.MARLPOST_SHOT_DIR ?? path.join(os.tmpdir(), 'marlpost-browser-shots');
export const user = 'administrator';
export const password = 'browser-pass-7';

// The browser on PATH, or '' when the machine has none.
export function chromiumPath() {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {}
    }
  }
  return '';
}

// Why the tests cannot run here, or '' when they can.
export function missing() {
  if (!chromiumPath()) return 'chromium is not installed';
  if (!binDir || !fs.existsSync(path.join(binDir, 'marlposta'))) return 'MARLPOST_BIN_DIR names no marlposta';
  return '';
}

async function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A running marlposta; stop() ends it and removes its home.
export class AdminServer {
  // security: elements added inside the configuration's SECURITY.
  async start({ security = '' } = {}) {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'marlpost-browser-'));
    const dir = path.join(this.home, 'marlpost');
    for (const d of ['', 'bin', 'mesg', 'logs']) fs.mkdirSync(path.join(dir, d), { recursive: true });
    fs.copyFileSync(path.join(productHome, 'marlpost/mesg/zerur.cat'), path.join(dir, 'mesg/zerur.cat'));
    for (let attempt = 0; ; ++attempt) {
      let text = fs.readFileSync(path.join(productHome, 'marlpost/marlpost.xml'), 'utf8');
      text = text.replace(`TAVRINHOME="${productHome}"`, `TAVRINHOME="${this.home}"`);
      for (const p of ['8080', '8081', '8082', '8083']) text = text.replace(`PORT="${p}"`, `PORT="${await freePort()}"`);
      const hash = createHash('sha1').update(password).digest('hex');
      text = text.replace('<SECURITY/>', `<SECURITY><USER TYPE="MONITORING" PASSWORDHASH="${hash}"/>${security}</SECURITY>`);
      const at = text.indexOf('PORTTYPE="ADMINISTRATION"');
      const portAt = text.lastIndexOf('PORT="', at) + 6;
      this.port = Number(text.slice(portAt, text.indexOf('"', portAt)));
      // The interface reads the configuration in the administration
      // configuration directory, where the server is started from.
      this.config = path.join(dir, 'marlpost.xml');
      fs.writeFileSync(this.config, text);
      // The server's output goes to a file: the background server it
      // leaves keeps its descriptors, and a pipe would not end with the
      // starting process.
      const out = path.join(this.home, 'start.out');
      const fd = fs.openSync(out, 'w');
      const r = spawnSync(path.join(binDir, 'marlposta'), ['-T', '-N', '-C', this.config], {
        env: { PATH: process.env.PATH, TAVRIN_HOME: this.home, TMPDIR: this.home },
        stdio: ['ignore', fd, fd],
      });
      fs.closeSync(fd);
      r.stdout = fs.readFileSync(out, 'utf8');
      r.stderr = '';
      const m = /running as process (\d+)/.exec(r.stdout);
      if (r.status === 0 && m) {
        this.pid = Number(m[1]);
        return this;
      }
      const log = this.eventLog();
      if (attempt >= 2 || !log.includes('Address already in use'))
        throw new Error(`marlposta did not start: ${r.stdout}${r.stderr}${log}`);
      fs.rmSync(path.join(dir, 'logs/event_log'), { force: true });
    }
  }
  url(p) {
    return `http://127.0.0.1:${this.port}${p}`;
  }
  eventLog() {
    try {
      return fs.readFileSync(path.join(this.home, 'marlpost/logs/event_log'), 'utf8');
    } catch {
      return '';
    }
  }
  async stop() {
    if (this.pid) {
      try {
        process.kill(this.pid, 'SIGTERM');
      } catch {}
      // Gone, or a zombie that no parent may ever reap here.
      const alive = () => {
        try {
          process.kill(this.pid, 0);
        } catch {
          return false;
        }
        try {
          const stat = fs.readFileSync(`/proc/${this.pid}/stat`, 'utf8');
          return !/^[ZX]/.test(stat.slice(stat.lastIndexOf(')') + 2));
        } catch {
          return false;
        }
      };
      for (let i = 0; i < 600 && alive(); ++i) await new Promise((r) => setTimeout(r, 50));
      this.pid = 0;
    }
    if (this.home) fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// The browser with a context that holds the administrator's credentials;
// every page error and failed request is collected in errors.
export class Browser {
  async start(server, extraArgs = []) {
    this.browser = await chromium.launch({
      executablePath: chromiumPath(),
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', ...extraArgs],
    });
    this.context = await this.browser.newContext({ httpCredentials: { username: user, password } });
    this.errors = [];
    this.context.on('page', (p) => this.watch(p));
    this.server = server;
    return this;
  }
  watch(page) {
    page.on('pageerror', (e) => this.errors.push(`${page.url()}: ${e.message}`));
    page.on('response', (r) => {
      if (r.status() >= 400 && !r.url().endsWith('/favicon.ico')) this.errors.push(`${r.url()}: HTTP ${r.status()}`);
    });
  }
  // Opens the interface and waits until its three frames have loaded.
  async openFrameSet() {
    this.page = await this.context.newPage();
    await this.page.goto(this.server.url('/marlpostadmin'));
    const frames = await this.frames();
    for (const f of Object.values(frames)) await f.waitForLoadState('load');
    return frames;
  }
  async frames() {
    const page = this.page;
    const named = async (name) => {
      for (;;) {
        const f = page.frame({ name });
        if (f && f.url() !== 'about:blank' && f.url() !== '') return f;
        await page.waitForEvent('framenavigated');
      }
    };
    return { banner: await named('Banner'), menu: await named('NavigationTree'), contents: await named('Contents') };
  }
  // Runs action, which opens a pop-up window, and gives that window.
  async popup(action) {
    const [p] = await Promise.all([this.context.waitForEvent('page'), action()]);
    await p.waitForLoadState('load');
    return p;
  }
  // Keeps a screenshot of every open page under the test's name.
  async shoot(name) {
    fs.mkdirSync(shotDir, { recursive: true });
    const base = name.replace(/[^A-Za-z0-9_.-]+/g, '_');
    let i = 0;
    for (const p of this.context.pages()) {
      try {
        await p.screenshot({ path: path.join(shotDir, `${base}-${i++}.png`), fullPage: true });
      } catch {}
    }
  }
  async stop() {
    if (this.browser) await this.browser.close();
  }
}

// Runs body(server, browser) with a fresh server and browser; a failure
// leaves screenshots behind before it is reported.
export async function withAdmin(t, body, extraArgs = [], serverOptions = {}) {
  const server = await new AdminServer().start(serverOptions);
  const browser = await new Browser().start(server, extraArgs);
  try {
    await body(server, browser);
  } catch (e) {
    await browser.shoot(t.name);
    throw e;
  } finally {
    await browser.stop();
    await server.stop();
  }
}
