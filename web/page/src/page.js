// The page: wires the connection to the scene state and the drawing, and
// keeps the statistics line, the picked element and the control buttons.

import { Connection } from "./connection.js";
import { Drawing } from "./drawing.js";
import { SceneState, describe } from "./scene_state.js";

const canvas = document.getElementById("view");
const statsLine = document.getElementById("statistics");
const picked = document.getElementById("picked");
const controls = document.getElementById("controls");
const pauseButton = document.getElementById("pause");
const stepButton = document.getElementById("step");

const state = new SceneState();
const drawing = new Drawing(canvas);
let drawnRevision = -1;
let statistics = null;
let connection = "connecting";
let framesInSecond = 0;
let fps = 0;
let secondStart = performance.now();

// What tests and the benchmark read from outside: frames drawn, updates
// applied, the scene and the drawing.
const page = { frames: 0, updates: 0, statisticsUpdates: 0, drawnRevision: -1, state, drawing, picked: null };
window.quorelPage = page;

const link = new Connection(`${location.protocol === "https:" ? "wss" : "ws"}://${location.host}/`, {
  onScene(update) {
    state.apply(update);
    page.updates++;
  },
  onStatistics(s) {
    statistics = s;
    page.statisticsUpdates++;
    pauseButton.textContent = s.paused ? "Resume" : "Pause";
    stepButton.disabled = !s.paused;
    showStatistics();
  },
  onState(s) {
    connection = s;
    document.body.dataset.connection = s;
    showStatistics();
  },
  onControl(available) {
    controls.hidden = !available;
  },
});

pauseButton.addEventListener("click", () => link.command(statistics?.paused ? "resume" : "pause"));
stepButton.addEventListener("click", () => link.command("step"));

// A click (a press and release without a drag) names what is under it.
let pressedAt = null;
canvas.addEventListener("pointerdown", (e) => (pressedAt = { x: e.clientX, y: e.clientY }));
canvas.addEventListener("pointerup", (e) => {
  if (!pressedAt || Math.hypot(e.clientX - pressedAt.x, e.clientY - pressedAt.y) > 4) return;
  const rect = canvas.getBoundingClientRect();
  const hit = drawing.pick(e.clientX - rect.left, e.clientY - rect.top);
  page.picked = hit ? describe(hit.shape, hit.id, hit.primitive) : null;
  picked.textContent = page.picked ? page.picked.text : "";
  picked.hidden = !page.picked;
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
  parts.push(`${state.entities.size} elements`);
  if (statistics?.paused) parts.push("paused");
  if (connection !== "open") parts.push(connection === "closed" ? "disconnected, reconnecting" : "connecting");
  statsLine.textContent = parts.join(" · ");
}

function frame(now) {
  if (state.revision !== drawnRevision) {
    drawing.setPrimitives(state.primitives());
    drawnRevision = state.revision;
    page.drawnRevision = drawnRevision;
  }
  if (drawing.render()) {
    page.frames++;
    framesInSecond++;
  }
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
