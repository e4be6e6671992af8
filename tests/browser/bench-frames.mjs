// Time to a loaded frame set (all three frames) in headless Chromium:
// marlposta's interface beside the same four pages saved as files and
// served by nginx, in alternate runs; prints the medians and spreads.
//   node tests/browser/bench-frames.mjs [runs]     (MARLPOST_BIN_DIR and
//   MARLPOST_HOME as for the tests; nginx on PATH or in /usr/sbin)
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { AdminServer, chromiumPath, password, user } from './harness.mjs';

const runs = Number(process.argv[2] ?? 21);
const nginx = ['/usr/sbin/nginx', '/usr/bin/nginx'].find((p) => fs.existsSync(p));
if (!nginx) throw new Error('no nginx');

const server = await new AdminServer().start();
const auth = 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64');
const pages = { frameset: '', 'CGA.TopFrame': 'SCREEN_ID=CGA.TopFrame&ACTION=Show',
  CGA_Menu: 'SCREEN_ID=CGA_Menu&ACTION=Show', CGA: 'SCREEN_ID=CGA&ACTION=Show' };
const root = fs.mkdtempSync(path.join(os.tmpdir(), 'marlpost-bench-'));
for (const [name, q] of Object.entries(pages)) {
  const r = await fetch(server.url('/marlpostadmin' + (q ? '?' + q : '')), { headers: { Authorization: auth } });
  fs.writeFileSync(path.join(root, name + '.html'), await r.text());
}
const port = server.port + 1000 > 65000 ? server.port - 1000 : server.port + 1000;
fs.writeFileSync(path.join(root, 'nginx.conf'), `daemon off; worker_processes 1; pid ${root}/nginx.pid;
error_log ${root}/error.log; events { worker_connections 256; }
http { access_log off; default_type text/html; sendfile on; keepalive_timeout 65;
  client_body_temp_path ${root}; proxy_temp_path ${root}; fastcgi_temp_path ${root}; uwsgi_temp_path ${root}; scgi_temp_path ${root};
  server { listen 127.0.0.1:${port}; root ${root};
    location = /marlpostadmin { try_files /$arg_SCREEN_ID.html /frameset.html; } } }`);
const ng = spawn(nginx, ['-c', path.join(root, 'nginx.conf'), '-p', root], { stdio: 'ignore' });
for (let i = 0; i < 100; ++i) {
  try { await fetch(`http://127.0.0.1:${port}/marlpostadmin`); break; } catch { await new Promise((r) => setTimeout(r, 50)); }
}

const browser = await chromium.launch({ executablePath: chromiumPath(), args: ['--no-sandbox', '--disable-gpu'] });
async function once(base) {
  const context = await browser.newContext({ httpCredentials: { username: user, password } });
  const page = await context.newPage();
  const t0 = process.hrtime.bigint();
  await page.goto(base + '/marlpostadmin', { waitUntil: 'load' });
  const t = Number(process.hrtime.bigint() - t0) / 1e6;
  if (page.frames().length !== 4) throw new Error(`${base}: ${page.frames().length} frames`);
  await context.close();
  return t;
}
const times = { marlposta: [], nginx: [] };
for (let i = 0; i < 3; ++i) { await once(server.url('')); await once(`http://127.0.0.1:${port}`); }
for (let i = 0; i < runs; ++i) {
  times.marlposta.push(await once(server.url('')));
  times.nginx.push(await once(`http://127.0.0.1:${port}`));
}
await browser.close();
ng.kill('SIGTERM');
await server.stop();
spawnSync('rm', ['-rf', root]);
const med = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
console.log(`| server | median ms | lowest | highest | runs |\n|---|---|---|---|---|`);
for (const [k, v] of Object.entries(times))
  console.log(`| ${k} | ${med(v).toFixed(1)} | ${Math.min(...v).toFixed(1)} | ${Math.max(...v).toFixed(1)} | ${v.length} |`);
console.log(`ratio of medians: ${(med(times.marlposta) / med(times.nginx)).toFixed(2)}`);
