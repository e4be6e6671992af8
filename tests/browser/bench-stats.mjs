// Time from navigation to load in headless Chromium: marlposta's
// statistics screen, which asks the cache server over its statistics
// port, beside the cache server's own statistics-manager page loaded
// straight from that port, in alternate runs after the same traffic;
// prints the medians and spreads.
//   node tests/browser/bench-stats.mjs [runs]     (MARLPOST_BIN_DIR and
//   MARLPOST_HOME as for the tests)
import { chromium } from 'playwright-core';
import { AdminServer, CacheServer, Origin, chromiumPath, password, user } from './harness.mjs';

const runs = Number(process.argv[2] ?? 21);
const origin = await new Origin().start();
const cache = await new CacheServer().start(origin);
const admin = await new AdminServer().start({ cache });
for (let i = 0; i < 30; ++i) await cache.fetch(`/bench/${i % 5}`);

// Both sides get the credential up front, so neither pays for a challenge.
const authorization = 'Basic ' + Buffer.from(`${user}:${password}`).toString('base64');
const browser = await chromium.launch({ executablePath: chromiumPath(), args: ['--no-sandbox', '--disable-gpu'] });
const context = await browser.newContext({
  extraHTTPHeaders: { Authorization: authorization, 'Tavrin-Marlpost-Admin': '1' },
});
const page = await context.newPage();
const targets = {
  'marlposta statistics screen': admin.url('/marlpostadmin?SCREEN_ID=CGA.GlobalStats&ACTION=Show&TYPE=short&refresh=-1'),
  'marlpostd /stats_mgr': `http://127.0.0.1:${cache.statisticsPort}/stats_mgr`,
};
async function once(name) {
  const t0 = process.hrtime.bigint();
  const r = await page.goto(targets[name], { waitUntil: 'load' });
  const t = Number(process.hrtime.bigint() - t0) / 1e6;
  if (!r || r.status() !== 200) throw new Error(`${name}: HTTP ${r && r.status()}`);
  if (name.startsWith('marlposta') && !(await page.locator('#uptime').count())) throw new Error(`${name}: no figures`);
  return t;
}
const times = Object.fromEntries(Object.keys(targets).map((k) => [k, []]));
for (let i = 0; i < 3; ++i) for (const k of Object.keys(targets)) await once(k);
for (let i = 0; i < runs; ++i) for (const k of Object.keys(targets)) times[k].push(await once(k));
await browser.close();
await admin.stop();
await cache.stop();
await origin.stop();
cache.remove();
const med = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
console.log(`| page | median ms | lowest | highest | runs |\n|---|---|---|---|---|`);
for (const [k, v] of Object.entries(times))
  console.log(`| ${k} | ${med(v).toFixed(1)} | ${Math.min(...v).toFixed(1)} | ${Math.max(...v).toFixed(1)} | ${v.length} |`);
const [a, b] = Object.values(times).map(med);
console.log(`difference of medians: ${(a - b).toFixed(1)} ms`);
