// The benchmark's reference page: the same boxes as the benchmark's world
// (a square grid of `n` boxes falling from rest under gravity `g`), made in
// memory and moved every frame, drawn with the page's own Drawing. Its
// frames per second are what the page would reach if receiving and
// decoding the scene cost nothing.
import { Drawing } from "../src/drawing.js";
import { SceneState, instanceArrays } from "../src/scene_state.js";
import { benchGrid } from "./grid.js";

const query = new URLSearchParams(location.search);
const grid = benchGrid(Number(query.get("n") ?? 1000));
const state = new SceneState();
const drawing = new Drawing(document.getElementById("view"));
const page = { frames: 0, updates: 0, elements: 0, drawing };
window.quorelPage = page;

const entities = grid.boxes.map((b, i) => ({
  id: `body-${i}`,
  cubes: [
    {
      pose: { position: { x: b.x, y: b.y, z: b.z }, orientation: { x: 0, y: 0, z: 0, w: 1 } },
      size: { x: grid.size, y: grid.size, z: grid.size },
      color: b.color,
    },
  ],
}));
const start = performance.now();

function frame() {
  const t = (performance.now() - start) / 1000;
  const drop = 0.5 * grid.gravity * t * t;
  entities.forEach((e, i) => (e.cubes[0].pose.position.z = grid.boxes[i].z - drop));
  state.apply({ entities });
  drawing.setArrays(instanceArrays(state.primitives()));
  page.elements = state.entities.size;
  if (drawing.render()) page.frames++;
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
