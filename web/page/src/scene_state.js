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
