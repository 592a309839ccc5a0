// What the page's browser tests share: Debian's Chromium through
// playwright-core, quorel-serve started on ephemeral ports, and the pixels
// of a screenshot.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { inflateSync } from "node:zlib";
import { chromium } from "playwright-core";

export const CHROMIUM = "/usr/bin/chromium";

export async function launchBrowser() {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: scripts/setup installs Debian's chromium`);
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ["--use-angle=swiftshader", "--enable-unsafe-swiftshader"],
  });
}

// Starts quorel-serve (QUOREL_SERVE) on the demo scene (QUOREL_DEMO_SCENE)
// with the TCP viewers' port chosen by the system, and the web port too
// unless `web` is given; resolves once it prints "web port N" (or, on a
// given web port, which it does not print, its "port N" line).
export function startServer({ web = 0, extra = [] } = {}) {
  const exe = process.env.QUOREL_SERVE;
  const scene = process.env.QUOREL_DEMO_SCENE;
  if (!exe || !scene) throw new Error("QUOREL_SERVE and QUOREL_DEMO_SCENE must name quorel-serve and the demo scene");
  const argv = [scene, "--port", "0", "--web", String(web), ...extra];
  const child = spawn(exe, argv, { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return new Promise((resolve, reject) => {
    let text = "";
    const line = web === 0 ? /^web port (\d+)$/m : /^port \d+$/m;
    const timer = setTimeout(() => fail(new Error(`quorel-serve printed no ${line} in 30 s: ${text}`)), 30000);
    const fail = (e) => {
      clearTimeout(timer);
      child.kill("SIGKILL");
      reject(e);
    };
    const early = (code) => fail(new Error(`quorel-serve ${argv.join(" ")} exited (${code}): ${text}`));
    child.once("exit", early);
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const m = line.exec(text);
      if (!m) return;
      const port = web === 0 ? Number(m[1]) : web;
      clearTimeout(timer);
      child.off("exit", early);
      child.stdout.resume();
      resolve({
        port,
        url: `http://127.0.0.1:${port}/`,
        // Stops it with SIGTERM and waits until it has exited.
        async stop() {
          if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
          await exited;
        },
      });
    });
  });
}

// A page of 600 x 600 CSS pixels, like the viewer's window, whose errors
// fail the test.
export async function openPage(browser, url) {
  const page = await browser.newPage({ viewport: { width: 600, height: 600 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(url);
  page.errors = errors;
  return page;
}

// The screenshot of `page` as pixels: { width, height, at(x, y) -> [r, g, b] }.
export async function screenshot(page) {
  return decodePng(await page.screenshot());
}

// Decodes an 8-bit RGB or RGBA, non-interlaced PNG (what Chromium writes).
export function decodePng(png) {
  if (png.readUInt32BE(0) !== 0x89504e47) throw new Error("not a PNG");
  let offset = 8;
  let width = 0, height = 0, channels = 0;
  const idat = [];
  while (offset + 8 <= png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString("latin1", offset + 4, offset + 8);
    const data = png.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const [depth, colour, , , interlace] = data.subarray(8, 13);
      if (depth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0) throw new Error("unsupported PNG");
      channels = colour === 6 ? 4 : 3;
    } else if (type === "IDAT") idat.push(data);
    else if (type === "IEND") break;
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[y * stride + i - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= channels ? out[(y - 1) * stride + i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + i] = v & 0xff;
    }
  }
  return {
    width,
    height,
    at(x, y) {
      const i = Math.round(y) * stride + Math.round(x) * channels;
      return [out[i], out[i + 1], out[i + 2]];
    },
  };
}

// Whether two colours are within `tolerance` on every channel.
export function near(actual, expected, tolerance = 12) {
  return actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}
