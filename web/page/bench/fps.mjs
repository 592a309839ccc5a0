// Frames per second of a page in headless Chromium on SwiftShader, for the
// benchmark's page row (bench/run.py). Usage:
//   node fps.mjs page URL N SECONDS       our page, served at URL with N boxes
//   node fps.mjs reference FILE N SECONDS the reference page (FILE: its .html)
// The last two print "frames_per_second F updates_per_second U".
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { BENCH_CAMERA } from "./grid.js";

const [mode, where, count, seconds] = process.argv.slice(2);
const n = Number(count);
if ((mode !== "page" && mode !== "reference") || !(n > 0) || !(Number(seconds) > 0)) {
  console.error("usage: fps.mjs page URL N SECONDS | reference FILE N SECONDS");
  process.exit(2);
}

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--use-angle=swiftshader", "--enable-unsafe-swiftshader"],
});
try {
  const page = await browser.newPage({ viewport: { width: 600, height: 600 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const url = mode === "page" ? where : `${pathToFileURL(where).href}?n=${n}`;
  await page.goto(url);
  // The whole grid received and drawn once, then seen from the benchmark's
  // camera for three frames before the window opens.
  await page.waitForFunction((k) => window.quorelPage?.elements >= k && window.quorelPage.frames > 0, n, {
    timeout: 120000,
  });
  await page.evaluate((c) => {
    const d = window.quorelPage.drawing;
    d.camera.position.set(...c.position);
    d.controls.target.set(...c.target);
    d.controls.update();
    d.dirty = true;
  }, BENCH_CAMERA);
  const f0 = await page.evaluate(() => window.quorelPage.frames);
  await page.waitForFunction((f) => window.quorelPage.frames >= f + 3, f0, { timeout: 120000 });
  const figures = await page.evaluate(async (s) => {
    const p = window.quorelPage;
    const [frames, updates, t0] = [p.frames, p.updates ?? 0, performance.now()];
    await new Promise((resolve) => setTimeout(resolve, s * 1000));
    const t = (performance.now() - t0) / 1000;
    return { fps: (p.frames - frames) / t, ups: ((p.updates ?? 0) - updates) / t };
  }, Number(seconds));
  if (errors.length > 0) throw new Error(`the page failed: ${errors.join("; ")}`);
  console.log(`frames_per_second ${figures.fps.toFixed(3)} updates_per_second ${figures.ups.toFixed(3)}`);
} finally {
  await browser.close();
}
