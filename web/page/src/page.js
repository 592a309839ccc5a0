// The page: draws what the worker (worker.js: the connection and the scene
// state) sends, and keeps the statistics line, the picked element and the
// control buttons.

import { Drawing } from "./drawing.js";

const canvas = document.getElementById("view");
const statsLine = document.getElementById("statistics");
const picked = document.getElementById("picked");
const controls = document.getElementById("controls");
const pauseButton = document.getElementById("pause");
const stepButton = document.getElementById("step");

const drawing = new Drawing(canvas);
const worker = new Worker(new URL("worker.js", import.meta.url), { type: "module" });
let statistics = null;
let connection = "connecting";
let pending = null; // the scene received and not drawn yet
let framesInSecond = 0;
let fps = 0;
let secondStart = performance.now();
let requests = 0;

// What tests and the benchmark read from outside: frames drawn, and with
// the scene last drawn, its element count and the updates applied up to it.
const page = { frames: 0, updates: 0, elements: 0, statisticsUpdates: 0, pending: false, drawing, picked: null };
window.quorelPage = page;

worker.onmessage = ({ data }) => {
  if (data.type === "scene") {
    pending = data;
    page.pending = true;
  } else if (data.type === "statistics") {
    statistics = data.statistics;
    page.statisticsUpdates++;
    pauseButton.textContent = statistics.paused ? "Resume" : "Pause";
    stepButton.disabled = !statistics.paused;
    showStatistics();
  } else if (data.type === "connection") {
    connection = data.state;
    document.body.dataset.connection = data.state;
    showStatistics();
  } else if (data.type === "control") {
    controls.hidden = !data.available;
  } else if (data.type === "described" && data.request === requests) {
    page.picked = data.description;
    picked.textContent = data.description ? data.description.text : "";
    picked.hidden = !data.description;
  }
};
worker.postMessage({ type: "ready" });

pauseButton.addEventListener("click", () =>
  worker.postMessage({ type: "command", name: statistics?.paused ? "resume" : "pause" }),
);
stepButton.addEventListener("click", () => worker.postMessage({ type: "command", name: "step" }));

// A click (a press and release without a drag) names what is under it.
let pressedAt = null;
canvas.addEventListener("pointerdown", (e) => (pressedAt = { x: e.clientX, y: e.clientY }));
canvas.addEventListener("pointerup", (e) => {
  if (!pressedAt || Math.hypot(e.clientX - pressedAt.x, e.clientY - pressedAt.y) > 4) return;
  const rect = canvas.getBoundingClientRect();
  const hit = drawing.pick(e.clientX - rect.left, e.clientY - rect.top);
  requests++;
  if (hit) {
    worker.postMessage({ type: "describe", request: requests, shape: hit.shape, index: hit.index });
  } else {
    page.picked = null;
    picked.hidden = true;
  }
});

new ResizeObserver(() => drawing.resize()).observe(canvas);

function showStatistics() {
  const parts = [`${fps} fps`];
  if (statistics) {
    const time = Number(statistics.simulatedTime);
    const factor = Number(statistics.realTimeFactor);
    parts.push(`simulated ${Number.isFinite(time) ? time.toFixed(2) : "?"} s`);
    parts.push(`real time ×${Number.isFinite(factor) ? factor.toFixed(2) : "?"}`);
  }
  parts.push(`${page.elements} elements`);
  if (statistics?.paused) parts.push("paused");
  if (statistics?.source) parts.push(`source ${statistics.source}`);
  if (connection !== "open") parts.push(connection === "closed" ? "disconnected, reconnecting" : "connecting");
  statsLine.textContent = parts.join(" · ");
}

function frame(now) {
  if (pending) {
    drawing.setArrays(pending.arrays);
    page.elements = pending.elements;
    page.updates = pending.updates;
    pending = null;
    worker.postMessage({ type: "ready" });
  }
  if (drawing.render()) {
    page.frames++;
    framesInSecond++;
  }
  page.pending = pending !== null;
  if (now - secondStart >= 1000) {
    fps = Math.round((framesInSecond * 1000) / (now - secondStart));
    framesInSecond = 0;
    secondStart = now;
    showStatistics();
  }
  requestAnimationFrame(frame);
}
showStatistics();
requestAnimationFrame(frame);
