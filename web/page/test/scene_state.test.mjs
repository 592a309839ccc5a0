// The scene state as SceneUpdate messages build it, and what a click shows.
import { test } from "node:test";
import assert from "node:assert/strict";
import { SceneState, lineSegments, describe } from "../src/scene_state.js";

const cube = (x, y, z, size = 0.4) => ({
  pose: { position: { x, y, z }, orientation: { x: 0, y: 0, z: 0, w: 1 } },
  size: { x: size, y: size, z: size },
  color: { r: 1, g: 0, b: 0, a: 1 },
});
const entity = (id, primitives) => ({ id, frame_id: "world", cubes: [], spheres: [], cylinders: [], lines: [], ...primitives });
const ids = (state) => [...state.entities.keys()];

test("updates add and replace entities by id, and a deletion of all empties the scene", () => {
  const s = new SceneState();
  assert.equal(s.apply({ deletions: [{ type: 1, id: "" }], entities: [entity("plane-0", {}), entity("body-0", { cubes: [cube(0, 0, 0.2)] })] }), true);
  assert.deepEqual(ids(s), ["plane-0", "body-0"]);
  s.apply({ deletions: [], entities: [entity("body-0", { cubes: [cube(1, 2, 3)] }), entity("body-1", {})] });
  assert.deepEqual(ids(s), ["plane-0", "body-0", "body-1"]);
  assert.equal(s.entities.get("body-0").cubes[0].pose.position.x, 1);
  // A keyframe after a reload: the deletion of all comes before its entities.
  s.apply({ deletions: [{ type: 1, id: "" }], entities: [entity("body-7", {})] });
  assert.deepEqual(ids(s), ["body-7"]);
});

test("deletions by id remove only that entity and come before the update's entities", () => {
  const s = new SceneState();
  s.apply({ entities: [entity("body-0", {}), entity("body-1", {}), entity("body-2", {})] });
  s.apply({ deletions: [{ type: 0, id: "body-1" }, { type: 0, id: "body-9" }] });
  assert.deepEqual(ids(s), ["body-0", "body-2"]);
  // Deleted and sent again in the same update: it stays.
  s.apply({ deletions: [{ type: 0, id: "body-2" }], entities: [entity("body-2", { cubes: [cube(5, 5, 5)] })] });
  assert.deepEqual(ids(s), ["body-0", "body-2"]);
  assert.equal(s.entities.get("body-2").cubes[0].pose.position.x, 5);
  // Enum names as well as numbers.
  s.apply({ deletions: [{ type: "MATCHING_ID", id: "body-0" }] });
  assert.deepEqual(ids(s), ["body-2"]);
  s.apply({ deletions: [{ type: "ALL" }] });
  assert.deepEqual(ids(s), []);
});

test("the revision moves only when something changed; malformed parts are ignored", () => {
  const s = new SceneState();
  const cases = [
    [{}, false],
    [{ deletions: "no", entities: 3 }, false],
    [{ deletions: [{ type: 0, id: "none" }] }, false],
    [{ deletions: [{ type: 7, id: "x" }], entities: [{ cubes: [] }, null, { id: 5 }] }, false],
    [{ entities: [entity("body-0", {})] }, true],
    [{ deletions: [{ type: 1 }] }, true],
    [{ deletions: [{ type: 1 }] }, false],
  ];
  for (const [update, changed] of cases) {
    const before = s.revision;
    assert.equal(s.apply(update), changed, JSON.stringify(update));
    assert.equal(s.revision, before + (changed ? 1 : 0));
  }
  assert.equal(s.apply(null), false);
});

test("primitives are gathered by shape with their entity's id", () => {
  const s = new SceneState();
  const capsule = entity("body-1", {
    spheres: [cube(0, 0, 1), cube(0, 0, 2)],
    cylinders: [cube(0, 0, 1.5)],
  });
  const hinge = entity("hinge-0", { cubes: [cube(0, 0, 0, 0.1)], lines: [{ type: 2, points: [{ x: 0, y: 0, z: 0 }, { x: 1, y: 0, z: 0 }] }] });
  s.apply({ entities: [entity("body-0", { cubes: [cube(0, 0, 0.2)] }), capsule, hinge, { id: "odd", cubes: "x" }] });
  const p = s.primitives();
  assert.deepEqual(p.cubes.map((c) => c.id), ["body-0", "hinge-0"]);
  assert.deepEqual(p.spheres.map((c) => c.id), ["body-1", "body-1"]);
  assert.deepEqual(p.cylinders.map((c) => c.id), ["body-1"]);
  assert.deepEqual(p.lines.map((c) => c.id), ["hinge-0"]);
  assert.equal(p.spheres[1].primitive.pose.position.z, 2);
});

test("line primitives give their segments as strips, loops and lists", () => {
  const points = [0, 1, 2, 3].map((x) => ({ x, y: 0, z: 0 }));
  const cases = [
    [{ type: 0, points }, [[0, 1], [1, 2], [2, 3]]],
    [{ type: 1, points }, [[0, 1], [1, 2], [2, 3], [3, 0]]],
    [{ type: 2, points }, [[0, 1], [2, 3]]],
    [{ type: 2, points: points.slice(0, 3) }, [[0, 1]]],
    [{ type: 2, points, indices: [3, 0, 9, 1, 2] }, [[3, 0], [1, 2]]],
    [{ type: 0, points: [] }, []],
    [{}, []],
  ];
  for (const [line, segments] of cases) assert.deepEqual(lineSegments(line), segments, JSON.stringify(line));
});

test("a click describes the shape, id, position and size", () => {
  assert.equal(describe("cubes", "body-0", cube(0, 0, 0.2)).text, "box body-0 at (0.000, 0.000, 0.200), size 0.400 × 0.400 × 0.400");
  const ball = { pose: { position: { x: 1, y: -2, z: 3 } }, size: { x: 0.6, y: 0.6, z: 0.6 } };
  assert.equal(describe("spheres", "body-3", ball).text, "sphere body-3 at (1.000, -2.000, 3.000), size diameter 0.600");
  const rod = { pose: { position: { x: 0, y: 0, z: 0 } }, size: { x: 0.5, y: 0.5, z: 1.5 } };
  const d = describe("cylinders", "body-4", rod);
  assert.equal(d.text, "cylinder body-4 at (0.000, 0.000, 0.000), size diameter 0.500, length 1.500");
  assert.equal(d.kind, "body");
  assert.deepEqual(describe("cubes", "plane-0", {}).position, [0, 0, 0]);
});

test("instances are laid out as column-major matrices of pose and size, with colours and outline flags", async () => {
  const { instanceArrays, compose } = await import("../src/scene_state.js");
  const half = Math.SQRT1_2;
  const cases = [
    // pose, size, expected matrix (columns)
    [{ position: { x: 1, y: 2, z: 3 }, orientation: { x: 0, y: 0, z: 0, w: 1 } }, [0.4, 0.6, 0.8],
      [0.4, 0, 0, 0, 0, 0.6, 0, 0, 0, 0, 0.8, 0, 1, 2, 3, 1]],
    // A quarter turn about x: the box's y goes to the world's z.
    [{ position: { x: 0, y: 0, z: 0 }, orientation: { x: half, y: 0, z: 0, w: half } }, [1, 2, 3],
      [1, 0, 0, 0, 0, 0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 1]],
    // Not normalised, or all zero: normalised, or the identity.
    [{ position: {}, orientation: { x: 0, y: 0, z: 2, w: 0 } }, [1, 1, 1], [-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]],
    [{ orientation: { x: 0, y: 0, z: 0, w: 0 } }, [1, 1, 1], [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]],
    [undefined, [2, 2, 2], [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1]],
  ];
  for (const [pose, [sx, sy, sz], expected] of cases) {
    const out = new Float64Array(16);
    compose(pose, sx, sy, sz, out, 0);
    expected.forEach((v, i) => assert.ok(Math.abs(out[i] - v) < 1e-12, `${JSON.stringify(pose)}[${i}]: ${out[i]} != ${v}`));
  }

  const s = new SceneState();
  s.apply({
    entities: [
      entity("plane-0", { cubes: [cube(0, 0, -0.005, 8)] }),
      entity("body-0", { cubes: [cube(1, 2, 3)] }),
      entity("hinge-0", { lines: [{ type: 0, pose: { position: { x: 0, y: 0, z: 1 } }, points: [{ x: 0, y: 0, z: 0 }, { x: 1, y: 0, z: 0 }, { x: 1, y: 1, z: 0 }], color: { r: 1, g: 1, b: 0 } }] }),
    ],
  });
  const a = instanceArrays(s.primitives());
  assert.equal(a.cubes.count, 2);
  assert.deepEqual([...a.cubes.outline], [0, 1]);
  assert.deepEqual([...a.cubes.matrices.subarray(28, 31)], [1, 2, 3]);
  assert.deepEqual([...a.cubes.colours.subarray(3, 6)], [1, 0, 0]);
  assert.equal(a.spheres.count, 0);
  assert.deepEqual([...a.lines.positions], [0, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1]);
  assert.deepEqual([...a.lines.colours], [1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0]);
});
