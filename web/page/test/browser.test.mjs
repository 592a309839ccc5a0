// The page in headless Chromium, served by quorel-serve --web on the demo
// scene: the cubes where the scene puts them, the camera on a drag, the
// statistics line, a click on a cube, the control buttons, and the
// recovery after the server restarts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startServer, openPage, screenshot, near } from "./support.mjs";

// The demo's colours (its world file's diffuse colours as our records
// hold them), the viewer's sky, and where the cubes start.
const RED = [214, 39, 40];
const BLUE = [31, 119, 180];
const SKY = [153, 191, 255];
const LOWER = [0, 0, 0.2];
const UPPER = [0, 0.4, 0.6];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Waits until the page has drawn the latest scene it was sent, of at
// least `elements` entities, after `updates` scene updates.
async function drawn(page, { updates = 0, elements = 1 } = {}) {
  await page.waitForFunction(
    ([u, n]) => {
      const p = window.quorelPage;
      return p && p.updates > u && p.elements >= n && !p.pending && p.frames > 0;
    },
    [updates, elements],
  );
}

const projected = (page, point) => page.evaluate((p) => window.quorelPage.drawing.project(...p), point);
const statisticsLine = (page) => page.textContent("#statistics");

test("the page shows the demo, turns on a drag, names a clicked cube and steps a paused server", async () => {
  const server = await startServer({ extra: ["--control", "--paused"] });
  try {
    const page = await openPage(browser, server.url);
    await drawn(page, { elements: 4 });

    const shot = await screenshot(page);
    const lower = await projected(page, LOWER);
    const upper = await projected(page, UPPER);
    assert.ok(near(shot.at(lower.x, lower.y), RED), `red cube at ${JSON.stringify(lower)}: ${shot.at(lower.x, lower.y)}`);
    assert.ok(near(shot.at(upper.x, upper.y), BLUE), `blue cube at ${JSON.stringify(upper)}: ${shot.at(upper.x, upper.y)}`);
    assert.ok(near(shot.at(300, 60), SKY), `sky above the ground: ${shot.at(300, 60)}`);
    // Black edges around the red cube: somewhere on the column through it,
    // between its centre and the ground below it.
    let black = false;
    for (let y = Math.round(lower.y); y < lower.y + 40 && !black; y++) black = near(shot.at(lower.x, y), [0, 0, 0], 40);
    assert.ok(black, "a black edge below the red cube's centre");

    // A click on the lower cube names it with its position and size, once
    // the worker has answered the page's question about it.
    await page.mouse.click(lower.x, lower.y);
    await page.waitForFunction(() => document.getElementById("picked").textContent !== "");
    assert.match(
      await page.textContent("#picked"),
      /^box body-\d+ at \(0\.000, 0\.000, 0\.200\), size 0\.400 × 0\.400 × 0\.400$/,
    );

    // Control is on: the buttons show; a step moves the simulated time.
    assert.equal(await page.isVisible("#controls"), true);
    await page.waitForFunction(() => /simulated 0\.00 s/.test(document.getElementById("statistics").textContent));
    assert.match(await statisticsLine(page), /paused/);
    await page.click("#step");
    await page.waitForFunction(() => /simulated 0\.01 s/.test(document.getElementById("statistics").textContent));
    await page.click("#pause"); // reads "Resume" while paused
    await page.waitForFunction(() => !/paused/.test(document.getElementById("statistics").textContent));
    const [, time] = /simulated ([\d.]+) s/.exec(await statisticsLine(page));
    await page.waitForFunction(
      (t) => Number(/simulated ([\d.]+) s/.exec(document.getElementById("statistics").textContent)?.[1]) > t,
      Number(time),
    );
    assert.match(await statisticsLine(page), /^\d+ fps · simulated [\d.]+ s · real time ×[\d.]+ · 4 elements$/);

    // A drag turns the camera: the cubes move on the picture.
    const frames = await page.evaluate(() => window.quorelPage.frames);
    await page.mouse.move(300, 450);
    await page.mouse.down();
    await page.mouse.move(360, 430, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction((f) => window.quorelPage.frames > f, frames);
    const turned = await projected(page, UPPER);
    assert.ok(Math.hypot(turned.x - upper.x, turned.y - upper.y) > 5, "the upper cube moved on the picture");
    const after = await screenshot(page);
    let changed = 0;
    for (let y = 40; y < 600; y += 4) for (let x = 0; x < 600; x += 4) if (!near(after.at(x, y), shot.at(x, y), 4)) changed++;
    assert.ok(changed > 50, `${changed} sampled pixels changed after the drag`);
    assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});

test("the page keeps its last picture while the server is away and recovers when it is back", async () => {
  let server = await startServer({ extra: ["--paused"] });
  const port = server.port;
  try {
    const page = await openPage(browser, server.url);
    await drawn(page, { elements: 4 });
    assert.equal(await page.isVisible("#controls"), false, "no control buttons without --control");
    const lower = await projected(page, LOWER);
    const before = await screenshot(page);
    assert.ok(near(before.at(lower.x, lower.y), RED));

    await server.stop();
    await page.waitForFunction(() => document.body.dataset.connection !== "open");
    await page.waitForFunction(() => /reconnecting|connecting/.test(document.getElementById("statistics").textContent));
    const away = await screenshot(page);
    assert.ok(near(away.at(lower.x, lower.y), RED), "the last picture stays while the server is away");

    const updates = await page.evaluate(() => window.quorelPage.updates);
    server = await startServer({ web: port, extra: ["--paused"] });
    await page.waitForFunction(() => document.body.dataset.connection === "open");
    await drawn(page, { updates, elements: 4 });
    const back = await screenshot(page);
    assert.ok(near(back.at(lower.x, lower.y), RED), "the scene again once the server is back");
    assert.doesNotMatch(await statisticsLine(page), /connecting/);
    assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});
