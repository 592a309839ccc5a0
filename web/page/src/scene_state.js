// The scene as foxglove.SceneUpdate messages build it: entities by id, each
// update applying its deletions first and then its entities, which replace
// any of the same id. Pure: no DOM, no three.js; Node's tests load it as is.

export const DELETE_MATCHING_ID = 0;
export const DELETE_ALL = 1;

// The primitive arrays of an entity that the page draws, by shape.
export const SHAPES = ["cubes", "spheres", "cylinders", "lines"];

export class SceneState {
  constructor() {
    this.entities = new Map();
    // Grows by one with every update that changed something, so that the
    // drawing can tell whether to rebuild its instances.
    this.revision = 0;
  }

  // Applies one SceneUpdate (the parsed JSON object). Returns whether the
  // scene changed. Deletions of an unknown type and entities without an id
  // are ignored, as is anything that is not an array where one is expected.
  apply(update) {
    let changed = false;
    const deletions = Array.isArray(update?.deletions) ? update.deletions : [];
    for (const d of deletions) {
      if (isDeletion(d?.type, DELETE_ALL, "ALL")) {
        if (this.entities.size > 0) changed = true;
        this.entities.clear();
      } else if (isDeletion(d?.type, DELETE_MATCHING_ID, "MATCHING_ID")) {
        if (this.entities.delete(String(d.id))) changed = true;
      }
    }
    const entities = Array.isArray(update?.entities) ? update.entities : [];
    for (const e of entities) {
      if (typeof e?.id !== "string") continue;
      this.entities.set(e.id, e);
      changed = true;
    }
    if (changed) this.revision++;
    return changed;
  }

  // Forgets every entity.
  clear() {
    if (this.entities.size === 0) return;
    this.entities.clear();
    this.revision++;
  }

  // The primitives to draw, by shape: for each, a list of { id, primitive }
  // in the entities' order of arrival.
  primitives() {
    const out = { cubes: [], spheres: [], cylinders: [], lines: [] };
    for (const [id, entity] of this.entities) {
      for (const shape of SHAPES) {
        const list = entity[shape];
        if (!Array.isArray(list)) continue;
        for (const primitive of list) out[shape].push({ id, primitive });
      }
    }
    return out;
  }
}

function isDeletion(type, number, name) {
  return type === number || type === name;
}

// The segments of a foxglove.LinePrimitive as pairs of point indices:
// type 0 is a strip, 1 a closed loop, 2 a list of pairs; `indices`, when
// given, picks and orders the points.
export function lineSegments(line) {
  const points = Array.isArray(line?.points) ? line.points : [];
  const order =
    Array.isArray(line?.indices) && line.indices.length > 0
      ? line.indices.filter((i) => Number.isInteger(i) && i >= 0 && i < points.length)
      : points.map((_, i) => i);
  const pairs = [];
  if (line?.type === 2) {
    for (let i = 0; i + 1 < order.length; i += 2) pairs.push([order[i], order[i + 1]]);
  } else {
    for (let i = 0; i + 1 < order.length; i++) pairs.push([order[i], order[i + 1]]);
    if (line?.type === 1 && order.length > 2) pairs.push([order[order.length - 1], order[0]]);
  }
  return pairs;
}

// What a click on a primitive tells: its shape, entity id, position and
// size, as a line of text and as values; `kind` is the id's prefix (body,
// plane, hinge).
export function describe(shape, id, primitive) {
  const p = primitive?.pose?.position ?? {};
  const s = primitive?.size ?? {};
  const kind = id.replace(/-\d+$/, "");
  const shapeName = { cubes: "box", spheres: "sphere", cylinders: "cylinder", lines: "line" }[shape] ?? shape;
  const num = (v) => (Number.isFinite(v) ? v : 0).toFixed(3);
  let size;
  if (shape === "spheres") size = `diameter ${num(s.x)}`;
  else if (shape === "cylinders") size = `diameter ${num(s.x)}, length ${num(s.z)}`;
  else size = `${num(s.x)} × ${num(s.y)} × ${num(s.z)}`;
  return {
    text: `${shapeName} ${id} at (${num(p.x)}, ${num(p.y)}, ${num(p.z)}), size ${size}`,
    kind,
    shape: shapeName,
    position: [p.x ?? 0, p.y ?? 0, p.z ?? 0],
    size: [s.x ?? 0, s.y ?? 0, s.z ?? 0],
  };
}

// The instances to draw, as the typed arrays the drawing uploads: for each
// solid shape its count, 4 x 4 column-major matrices (pose and size),
// RGB colours and outline flags (0 for the ground, which the viewer draws
// without edges); for the lines, the end points of every segment in world
// coordinates and their colours. Pure arithmetic, so that it can run
// where the updates are decoded, away from the drawing.
export function instanceArrays(primitives) {
  const out = {};
  for (const shape of ["cubes", "spheres", "cylinders"]) {
    const items = primitives[shape];
    const n = items.length;
    const matrices = new Float32Array(16 * n);
    const colours = new Float32Array(3 * n);
    const outline = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      const { id, primitive } = items[i];
      const s = primitive?.size ?? {};
      compose(primitive?.pose, s.x ?? 0, s.y ?? 0, s.z ?? 0, matrices, 16 * i);
      const c = primitive?.color ?? {};
      colours[3 * i] = c.r ?? 1;
      colours[3 * i + 1] = c.g ?? 1;
      colours[3 * i + 2] = c.b ?? 1;
      outline[i] = id.startsWith("plane-") ? 0 : 1;
    }
    out[shape] = { count: n, matrices, colours, outline };
  }
  const positions = [];
  const colours = [];
  const m = new Float32Array(16);
  for (const { primitive } of primitives.lines) {
    compose(primitive?.pose, 1, 1, 1, m, 0);
    const c = primitive?.color ?? {};
    for (const pair of lineSegments(primitive)) {
      for (const index of pair) {
        const p = primitive.points[index] ?? {};
        const [x, y, z] = [p.x ?? 0, p.y ?? 0, p.z ?? 0];
        positions.push(m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13], m[2] * x + m[6] * y + m[10] * z + m[14]);
        colours.push(c.r ?? 1, c.g ?? 1, c.b ?? 1);
      }
    }
  }
  out.lines = { positions: new Float32Array(positions), colours: new Float32Array(colours) };
  return out;
}

// Writes at out[at..at+15] the column-major matrix of `pose` (position,
// orientation x y z w, normalised here) scaled by (sx, sy, sz) along its
// own axes.
export function compose(pose, sx, sy, sz, out, at) {
  const p = pose?.position ?? {};
  const q = pose?.orientation ?? {};
  let [x, y, z, w] = [q.x ?? 0, q.y ?? 0, q.z ?? 0, q.w ?? 1];
  const norm = Math.hypot(x, y, z, w);
  if (norm > 0) [x, y, z, w] = [x / norm, y / norm, z / norm, w / norm];
  else [x, y, z, w] = [0, 0, 0, 1];
  const [x2, y2, z2] = [x + x, y + y, z + z];
  const [xx, xy, xz] = [x * x2, x * y2, x * z2];
  const [yy, yz, zz] = [y * y2, y * z2, z * z2];
  const [wx, wy, wz] = [w * x2, w * y2, w * z2];
  out[at] = (1 - (yy + zz)) * sx;
  out[at + 1] = (xy + wz) * sx;
  out[at + 2] = (xz - wy) * sx;
  out[at + 3] = 0;
  out[at + 4] = (xy - wz) * sy;
  out[at + 5] = (1 - (xx + zz)) * sy;
  out[at + 6] = (yz + wx) * sy;
  out[at + 7] = 0;
  out[at + 8] = (xz + wy) * sz;
  out[at + 9] = (yz - wx) * sz;
  out[at + 10] = (1 - (xx + yy)) * sz;
  out[at + 11] = 0;
  out[at + 12] = p.x ?? 0;
  out[at + 13] = p.y ?? 0;
  out[at + 14] = p.z ?? 0;
  out[at + 15] = 1;
}
