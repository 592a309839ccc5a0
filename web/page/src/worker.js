// The page's worker: holds the connection and the scene state, so that
// decoding the updates (megabytes of JSON at thousands of elements) never
// holds up drawing. The page asks for a scene when it is ready to draw one;
// the worker then sends the instances of the latest scene as transferred
// typed arrays, once per change, however many updates came meanwhile.
//
// To the page: {type: "scene", arrays, elements, updates}, {type:
// "statistics", statistics}, {type: "connection", state}, {type:
// "control", available}, {type: "described", request, description}.
// From the page: {type: "ready"}, {type: "command", name}, {type:
// "describe", request, shape, index}.
import { Connection } from "./connection.js";
import { SceneState, describe, instanceArrays } from "./scene_state.js";

const state = new SceneState();
let updates = 0;
let ready = false;
let sentRevision = -1;
let sent = null; // the primitives last sent, for describe

function offer() {
  if (!ready || state.revision === sentRevision) return;
  ready = false;
  sentRevision = state.revision;
  sent = state.primitives();
  const arrays = instanceArrays(sent);
  const buffers = [arrays.lines.positions.buffer, arrays.lines.colours.buffer];
  for (const shape of ["cubes", "spheres", "cylinders"]) {
    const a = arrays[shape];
    buffers.push(a.matrices.buffer, a.colours.buffer, a.outline.buffer);
  }
  postMessage({ type: "scene", arrays, elements: state.entities.size, updates }, buffers);
}

const link = new Connection(`${self.location.protocol === "https:" ? "wss" : "ws"}://${self.location.host}/`, {
  onScene(update) {
    state.apply(update);
    updates++;
    offer();
  },
  onStatistics: (statistics) => postMessage({ type: "statistics", statistics }),
  onState: (s) => postMessage({ type: "connection", state: s }),
  onControl: (available) => postMessage({ type: "control", available }),
});

self.onmessage = ({ data }) => {
  if (data.type === "ready") {
    ready = true;
    offer();
  } else if (data.type === "command") {
    link.command(data.name);
  } else if (data.type === "describe") {
    const item = sent?.[data.shape]?.[data.index];
    const description = item ? describe(data.shape, item.id, item.primitive) : null;
    postMessage({ type: "described", request: data.request, description });
  }
};
