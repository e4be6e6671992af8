// The harness of the administration screens' browser tests: a real
// marlposta in a temporary product home on free loopback ports, with an
// administrator's password, and Debian's Chromium driven by
// playwright-core, logged in with HTTP credentials.  A test gets the
// frame set's three frames and the pop-up windows the screens open;
// a failing test leaves a screenshot in the shots folder.  The
// monitoring screens' tests also run a real marlpostd in front of an
// origin that counts its requests, with the same administrator, and
// marlposta on that cache server's configuration.
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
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

// Why the tests with a cache server cannot run here, or '' when they can.
export function missingCache() {
  const m = missing();
  if (m) return m;
  if (!fs.existsSync(path.join(binDir, 'marlpostd'))) return 'MARLPOST_BIN_DIR names no marlpostd';
  return '';
}

function passwordHash() {
  return createHash('sha1').update(password).digest('hex');
}

// Resolves once check() holds, testing it now and on every change in the
// watched folder; rejects when the process ends first or after timeoutMs.
function waitForFile(dir, check, proc, timeoutMs, what) {
  return new Promise((resolve, reject) => {
    let done = false;
    const watcher = fs.watch(dir, () => test());
    const timer = setTimeout(() => finish(new Error(`${what}: not within ${timeoutMs} ms`)), timeoutMs);
    const ended = () => finish(check() ? null : new Error(`${what}: the process ended`));
    proc.once('exit', ended);
    function finish(err) {
      if (done) return;
      done = true;
      watcher.close();
      clearTimeout(timer);
      proc.off('exit', ended);
      if (err) reject(err);
      else resolve();
    }
    function test() {
      if (!done && check()) finish(null);
    }
    if (proc.exitCode !== null || proc.signalCode !== null) ended();
    else test();
  });
}

// An origin on a free loopback port whose pages may be kept for ten
// minutes; requests(target) counts what reached it for the target.
export class Origin {
  async start() {
    this.counts = new Map();
    this.server = http.createServer((req, res) => {
      this.counts.set(req.url, this.requests(req.url) + 1);
      req.resume();
      req.on('end', () => {
        const body = `<html><body>page ${req.url}</body></html>`;
        res.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'max-age=600', 'Content-Length': Buffer.byteLength(body) });
        res.end(body);
      });
    });
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
    return this;
  }
  requests(target) {
    return this.counts.get(target) ?? 0;
  }
  async stop() {
    if (!this.server) return;
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

// A running marlpostd on the sample site's configuration, moved to free
// ports in front of the origin, with the administrator's password; its
// memory manager accounts for every block, and stop() gives how it ended.
export class CacheServer {
  async start(origin) {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'marlpost-cache-'));
    const dir = path.join(this.home, 'marlpost');
    for (const d of ['', 'mesg', 'logs']) fs.mkdirSync(path.join(dir, d), { recursive: true });
    fs.copyFileSync(path.join(productHome, 'marlpost/mesg/zerur.cat'), path.join(dir, 'mesg/zerur.cat'));
    for (let attempt = 0; ; ++attempt) {
      let text = fs.readFileSync(path.join(productHome, 'marlpost/marlpost-site.xml'), 'utf8');
      text = text.replace(`TAVRINHOME="${productHome}"`, `TAVRINHOME="${this.home}"`);
      // The site, its alias and its host map name the client port too.
      this.ports = {};
      for (const p of ['8080', '8081', '8082', '8083']) {
        this.ports[p] = await freePort();
        text = text.replaceAll(`PORT="${p}"`, `PORT="${this.ports[p]}"`);
      }
      this.clientPort = this.ports['8080'];
      this.statisticsPort = this.ports['8081'];
      text = text.replace('PORT="8888"', `PORT="${origin.port}"`);
      text = text.replace('<SECURITY/>', `<SECURITY><USER TYPE="MONITORING" PASSWORDHASH="${passwordHash()}"/></SECURITY>`);
      this.text = text;
      this.config = path.join(this.home, 'marlpost.xml');
      fs.writeFileSync(this.config, text);
      const out = fs.openSync(path.join(this.home, 'stdout'), 'w');
      const err = fs.openSync(path.join(this.home, 'stderr'), 'w');
      const env = { PATH: process.env.PATH, TAVRIN_HOME: this.home, TMPDIR: this.home, MARLPOST_MM_LEAKCHECK: '1' };
      for (const name of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS', 'TSAN_OPTIONS'])
        if (process.env[name]) env[name] = process.env[name];
      this.proc = spawn(path.join(binDir, 'marlpostd'), ['-F', this.config], { env, stdio: ['ignore', out, err] });
      fs.closeSync(out);
      fs.closeSync(err);
      this.ended = new Promise((resolve) => this.proc.once('exit', (code, signal) => resolve({ code, signal })));
      // Up once the pid file lists the threads, which start after the
      // configuration was read and checked.
      const pidFile = path.join(dir, 'marlpost.pid');
      const up = () => {
        try {
          return fs.readFileSync(pidFile, 'utf8').split('\n').length > 2;
        } catch {
          return false;
        }
      };
      try {
        await waitForFile(dir, up, this.proc, 120000, 'marlpostd start');
        return this;
      } catch (e) {
        const said = this.output();
        if (this.proc.exitCode === null) await this.stop();
        if (attempt >= 2 || !/Address already in use|Cannot listen on port/.test(said))
          throw new Error(`${e.message}\n${said}`);
        fs.rmSync(path.join(dir, 'logs/event_log'), { force: true });
      }
    }
  }
  // What the server wrote: its standard output and error and event log.
  output() {
    const read = (p) => {
      try {
        return fs.readFileSync(p, 'utf8');
      } catch {
        return '';
      }
    };
    return read(path.join(this.home, 'stdout')) + read(path.join(this.home, 'stderr')) +
      read(path.join(this.home, 'marlpost/logs/event_log'));
  }
  stderr() {
    try {
      return fs.readFileSync(path.join(this.home, 'stderr'), 'utf8');
    } catch {
      return '';
    }
  }
  // One GET through the client port; resolves with the status.
  fetch(target) {
    return new Promise((resolve, reject) => {
      const req = http.get({ host: '127.0.0.1', port: this.clientPort, path: target, agent: false }, (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      });
      req.setTimeout(60000, () => req.destroy(new Error(`GET ${target}: no answer`)));
      req.on('error', reject);
    });
  }
  // Ends the server; { code, signal } of its exit.
  async stop() {
    if (!this.proc) return { code: null, signal: null };
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => {
        this.proc.kill('SIGKILL');
        resolve({ code: null, signal: 'SIGKILL' });
      }, 120000);
    });
    const r = await Promise.race([this.ended, late]);
    clearTimeout(timer);
    this.proc = null;
    return r;
  }
  remove() {
    if (this.home) fs.rmSync(this.home, { recursive: true, force: true });
  }
}

export async function freePort() {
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
  // security: elements added inside the configuration's SECURITY; cache:
  // a CacheServer whose configuration the interface manages.
  async start({ security = '', cache = null } = {}) {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'marlpost-browser-'));
    const dir = path.join(this.home, 'marlpost');
    for (const d of ['', 'bin', 'mesg', 'logs']) fs.mkdirSync(path.join(dir, d), { recursive: true });
    fs.copyFileSync(path.join(productHome, 'marlpost/mesg/zerur.cat'), path.join(dir, 'mesg/zerur.cat'));
    // The document root with the images the pages show.
    fs.cpSync(path.join(productHome, 'docs'), path.join(this.home, 'docs'), { recursive: true });
    for (let attempt = 0; ; ++attempt) {
      let text;
      if (cache) {
        // The interface finds its cache element by its own home.  The
        // cache server does not listen on the administration port, so
        // only that port moves when it was taken.
        text = cache.text.replace(`TAVRINHOME="${cache.home}"`, `TAVRINHOME="${this.home}"`);
        if (attempt > 0) {
          const at = text.indexOf('PORTTYPE="ADMINISTRATION"');
          const portAt = text.lastIndexOf('PORT="', at) + 6;
          text = text.slice(0, portAt) + (await freePort()) + text.slice(text.indexOf('"', portAt));
        }
      } else {
        text = fs.readFileSync(path.join(productHome, 'marlpost/marlpost.xml'), 'utf8');
        text = text.replace(`TAVRINHOME="${productHome}"`, `TAVRINHOME="${this.home}"`);
        for (const p of ['8080', '8081', '8082', '8083']) text = text.replace(`PORT="${p}"`, `PORT="${await freePort()}"`);
        text = text.replace('<SECURITY/>', `<SECURITY><USER TYPE="MONITORING" PASSWORDHASH="${passwordHash()}"/>${security}</SECURITY>`);
      }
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
      fs.rmSync(path.join(dir, 'logs/admin_event_log'), { force: true });
    }
  }
  url(p) {
    return `http://127.0.0.1:${this.port}${p}`;
  }
  eventLog() {
    try {
      return fs.readFileSync(path.join(this.home, 'marlpost/logs/admin_event_log'), 'utf8');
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
    // Closing a page has no time-out of its own, and on a loaded machine
    // one close has waited until the test's watchdog: a close that has
    // not ended after 60 s is reported and left behind, the page with it.
    const close = page.close.bind(page);
    page.close = (options) => {
      let timer;
      const late = new Promise((resolve) => {
        timer = setTimeout(() => {
          process.stderr.write(`browser: closing ${page.url()} did not end within 60 s\n`);
          resolve();
        }, 60000);
      });
      return Promise.race([close(options), late]).finally(() => clearTimeout(timer));
    };
    page.on('pageerror', (e) => this.errors.push(`${page.url()}: ${e.message}`));
    page.on('response', (r) => {
      if (r.status() >= 400) this.errors.push(`${r.url()}: HTTP ${r.status()}`);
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
    // Other frames may navigate again and again (a page that refreshes),
    // so the wait for one frame has a deadline of its own.
    const deadline = Date.now() + 120000;
    const named = async (name) => {
      for (;;) {
        const f = page.frame({ name });
        if (f && f.url() !== 'about:blank' && f.url() !== '') return f;
        const left = deadline - Date.now();
        if (left <= 0) {
          const seen = page.frames().map((x) => `${x.name()}=${x.url()}`).join(', ');
          throw new Error(`frame ${name} not loaded within 120 s; frames: ${seen}`);
        }
        await page.waitForEvent('framenavigated', { timeout: left });
      }
    };
    return { banner: await named('Banner'), menu: await named('NavigationTree'), contents: await named('Contents') };
  }
  // Runs action, which opens a pop-up window, and gives that window.
  async popup(action) {
    const [p] = await Promise.all([this.context.waitForEvent('page'), action()]);
    // A pop-up that does its work on load and closes itself may be gone
    // before its load is seen: that is the pop-up done, not a failure.
    await p.waitForLoadState('load').catch((e) => {
      if (!p.isClosed()) throw e;
    });
    return p;
  }
  // Resolves once the page has closed, at once when it already has (a
  // pop-up may close before its caller looks), and fails after 120 s.
  closed(page, what = 'pop-up') {
    if (page.isClosed()) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${what} ${page.url()} not closed within 120 s`)), 120000);
      page.once('close', () => {
        clearTimeout(timer);
        resolve();
      });
    });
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
  // Where each open page is, for a report of a test that did not end.
  where() {
    if (!this.context) return '';
    return this.context.pages().map((p) => `${p.url()} [${p.frames().map((f) => f.url()).join(' ')}]`).join('; ');
  }
  async stop() {
    if (!this.browser) return;
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => {
        process.stderr.write('browser: close did not end within 60 s\n');
        resolve();
      }, 60000);
    });
    await Promise.race([this.browser.close(), late]);
    clearTimeout(timer);
  }
}

// Runs a test's body with a watchdog: a body that has not ended after
// ten minutes (each of its waits has its own, shorter time-out) fails
// with where the pages were, and the caller's clean-up still runs, so
// one stuck step cannot hold the whole run until its outer time-out.
async function bounded(body, browser) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`the test did not end within 600 s; pages: ${browser.where()}`)), 600000);
  });
  try {
    return await Promise.race([body(), late]);
  } finally {
    clearTimeout(timer);
  }
}

// Runs body(server, browser) with a fresh server and browser; a failure
// leaves screenshots behind before it is reported.
export async function withAdmin(t, body, extraArgs = [], serverOptions = {}) {
  const server = await new AdminServer().start(serverOptions);
  const browser = await new Browser().start(server, extraArgs);
  try {
    await bounded(() => body(server, browser), browser);
  } catch (e) {
    await browser.shoot(t.name);
    throw e;
  } finally {
    await browser.stop();
    await server.stop();
  }
}

// Runs body(server, browser, cache, origin) with a fresh origin, a
// marlpostd in front of it and a marlposta managing that cache server;
// the cache server must end cleanly with nothing left in use.
export async function withCache(t, body, extraArgs = []) {
  const origin = await new Origin().start();
  const cache = new CacheServer();
  let server, browser, failed = true;
  try {
    await cache.start(origin);
    server = await new AdminServer().start({ cache });
    browser = await new Browser().start(server, extraArgs);
    // Each screen asks the cache server in turn, which on a loaded
    // machine under the sanitizers takes more than the usual half minute.
    browser.context.setDefaultTimeout(120000);
    browser.context.setDefaultNavigationTimeout(120000);
    try {
      await bounded(() => body(server, browser, cache, origin), browser);
    } catch (e) {
      await browser.shoot(t.name);
      throw e;
    }
    failed = false;
  } finally {
    if (browser) await browser.stop();
    if (server) await server.stop();
    const ended = await cache.stop();
    const err = cache.stderr();
    await origin.stop();
    cache.remove();
    // A failure of the test itself is the one reported.
    if (!failed && (ended.code !== 0 || err.includes('Memory manager: ')))
      throw new Error(`marlpostd ended with ${JSON.stringify(ended)}:\n${err}`);
  }
}
