// Checks the SceneUpdate messages our mapping makes against the published
// foxglove schemas (@foxglove/schemas, validated with ajv), and what each
// record becomes. The messages come from the scene_update_cases program,
// whose path is in SCENE_UPDATE_CASES.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import Ajv from "ajv";
import schemas from "@foxglove/schemas/jsonschema.js";

const lines = execFileSync(process.env.SCENE_UPDATE_CASES, { encoding: "utf8", maxBuffer: 1 << 26 })
  .trim()
  .split("\n")
  .map((l) => JSON.parse(l));
const ourSchema = lines[0].schema;
const cases = lines.slice(1);
const byName = (name, step = 0) => cases.find((c) => c.case === name && c.step === step).message;

const ajv = new Ajv({ strict: false, allErrors: true });
const published = ajv.compile(schemas.SceneUpdate);

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-12, `${what}: ${a} is not ${b}`);
const nearVec = (v, [x, y, z], what) => {
  near(v.x, x, `${what}.x`);
  near(v.y, y, `${what}.y`);
  near(v.z, z, `${what}.z`);
};
const nearQuat = (q, [x, y, z, w], what) => {
  const s = Math.sign(q.w || 1) * Math.sign(w || 1);
  near(q.x * s, x, `${what}.x`);
  near(q.y * s, y, `${what}.y`);
  near(q.z * s, z, `${what}.z`);
  near(q.w * s, w, `${what}.w`);
};
const H = Math.SQRT1_2;
const ORANGE = { r: 1, g: 0.2, b: 0, a: 1 };
const counts = (e) => [e.cubes.length, e.spheres.length, e.cylinders.length, e.lines.length];

test("every message validates against the published foxglove.SceneUpdate schema", () => {
  for (const c of cases) {
    if (c.message === null) continue;
    assert.ok(published(c.message), `${c.case}/${c.step}: ${ajv.errorsText(published.errors)}`);
  }
});

test("our own schema is an object schema named foxglove.SceneUpdate that the messages meet", () => {
  assert.equal(ourSchema.title, "foxglove.SceneUpdate");
  assert.equal(ourSchema.type, "object");
  const ours = ajv.compile(ourSchema);
  for (const c of cases) {
    if (c.message === null) continue;
    assert.ok(ours(c.message), `${c.case}/${c.step}: ${ajv.errorsText(ours.errors)}`);
  }
});

test("each record type becomes the primitives of the mapping table", () => {
  const table = [
    // name, id, [cubes, spheres, cylinders, lines]
    ["box", "body-0", [1, 0, 0, 0]],
    ["sphere", "body-0", [0, 1, 0, 0]],
    ["cylinder", "body-0", [0, 0, 1, 0]],
    ["capsule", "body-0", [0, 2, 1, 0]],
    ["plane-ground", "plane-0", [1, 0, 0, 0]],
    ["plane-none", "plane-0", [0, 0, 0, 0]],
    ["hinge", "hinge-0", [1, 0, 0, 1]],
    ["unknown-type", "body-0", [0, 0, 0, 0]],
  ];
  for (const [name, id, expected] of table) {
    const m = byName(name);
    assert.equal(m.entities.length, 1, name);
    const e = m.entities[0];
    assert.equal(e.id, id, name);
    assert.equal(e.frame_id, "world", name);
    assert.deepEqual(e.timestamp, { sec: 1, nsec: 500000000 }, name);
    assert.deepEqual(counts(e), expected, name);
    for (const p of [...e.cubes, ...e.spheres, ...e.cylinders, ...e.lines]) assert.deepEqual(p.color, ORANGE, name);
  }
});

test("sizes, poses and orientations follow the records", () => {
  const box = byName("box").entities[0].cubes[0];
  nearVec(box.size, [0.4, 0.6, 0.8], "box size (full extents)");
  nearVec(box.pose.position, [1, 2, 3], "box position");
  nearQuat(box.pose.orientation, [0, 0, 0, 1], "box orientation");
  // A quarter turn about x.
  nearQuat(byName("box-turned").entities[0].cubes[0].pose.orientation, [H, 0, 0, H], "turned box");

  nearVec(byName("sphere").entities[0].spheres[0].size, [0.6, 0.6, 0.6], "sphere size (diameter)");

  const cyl = byName("cylinder").entities[0].cylinders[0];
  nearVec(cyl.size, [0.5, 0.5, 1.5], "cylinder size");
  assert.equal(cyl.bottom_scale, 1);
  assert.equal(cyl.top_scale, 1);

  // The capsule is turned a quarter about x: its z axis lies along world -y.
  const cap = byName("capsule").entities[0];
  nearVec(cap.cylinders[0].size, [0.5, 0.5, 1.5], "capsule cylinder");
  const ends = cap.spheres.map((s) => s.pose.position).sort((a, b) => a.y - b.y);
  nearVec(ends[0], [1, 1.25, 3], "capsule end");
  nearVec(ends[1], [1, 2.75, 3], "capsule other end");
  for (const s of cap.spheres) nearVec(s.size, [0.5, 0.5, 0.5], "capsule end size");
});

test("a plane is a flat 8 x 8 cube where the viewer draws its square", () => {
  const table = [
    // name, centre, orientation (z onto the normal)
    ["plane-ground", [0, 0, 0], [0, 0, 0, 1]],
    ["plane-raised", [0, 0, 0.5], [0, 0, 0, 1]],
    ["plane-tilted", [0, 0, 0], [-Math.sin(Math.PI / 8), 0, 0, Math.cos(Math.PI / 8)]],
    ["plane-wall", [1.5, 0, 0], [0, H, 0, H]],
  ];
  for (const [name, centre, orientation] of table) {
    const cube = byName(name).entities[0].cubes[0];
    nearVec(cube.pose.position, centre, name);
    nearQuat(cube.pose.orientation, orientation, name);
    assert.equal(cube.size.x, 8, name);
    assert.equal(cube.size.y, 8, name);
    assert.ok(cube.size.z > 0 && cube.size.z < 0.1, name);
  }
});

test("a hinge is a line from its anchor along its drawn axis and a small cube at the anchor", () => {
  const e = byName("hinge").entities[0];
  const line = e.lines[0];
  assert.equal(line.type, 2);
  assert.equal(line.points.length, 2);
  nearVec(line.points[0], [0.5, -0.5, 0.25], "line start");
  nearVec(line.points[1], [0.5, 0, 0.25], "line end");
  nearVec(line.pose.position, [1, 2, 3], "line frame");
  // The anchor in the element's frame, placed in the world.
  nearVec(e.cubes[0].pose.position, [1.5, 1.5, 3.25], "anchor cube");
  nearVec(e.cubes[0].size, [0.1, 0.1, 0.1], "anchor cube size");
});

test("every other joint is a cube on its anchor and a line along each of its axes", () => {
  const table = [
    ["ball", [[0, 0, -0.5]]],
    ["ball-without-cone", []],
    ["prismatic", [[0.5, 0, 0]]],
    ["universal", [[0.5, 0, 0], [0, 0.5, 0]]],
    ["revolute2", [[0, 0, 0.5], [0, 0.5, 0]]],
  ];
  for (const [name, axes] of table) {
    const e = byName(name).entities[0];
    assert.equal(e.id, "hinge-0", name);
    nearVec(e.cubes[0].pose.position, [1, 2, 3], `${name} anchor cube`);
    nearVec(e.cubes[0].size, [0.1, 0.1, 0.1], `${name} anchor cube size`);
    assert.equal(e.lines.length, axes.length, name);
    axes.forEach((axis, i) => {
      nearVec(e.lines[i].pose.position, [1, 2, 3], `${name} line frame`);
      nearVec(e.lines[i].points[0], [0, 0, 0], `${name} line start`);
      nearVec(e.lines[i].points[1], axis, `${name} line end`);
    });
  }
});

test("updates carry what changed, deletions by id, and everything again after a reload", () => {
  const first = byName("changing", 0);
  assert.deepEqual(first.deletions.map((d) => d.type), [1], "the first update clears the reader");
  assert.deepEqual(
    first.entities.map((e) => e.id).sort(),
    ["body-0", "body-1", "body-2", "hinge-0", "plane-0"],
  );

  const moved = byName("changing", 1);
  assert.deepEqual(moved.deletions, []);
  const ids = moved.entities.map((e) => e.id);
  assert.ok(ids.includes("body-2"), "the falling sphere is sent");
  assert.ok(!ids.includes("plane-0"), "the plane did not change and is not sent again");

  const removed = byName("changing", 2);
  assert.deepEqual(
    removed.deletions.map((d) => [d.type, d.id]),
    [[0, "body-2"]],
  );
  assert.ok(!removed.entities.some((e) => e.id === "body-2"));

  assert.equal(byName("changing", 3), null, "nothing changed: no message");

  for (const step of [4, 5]) {
    const whole = byName("changing", step);
    assert.deepEqual(whole.deletions.map((d) => d.type), [1], `step ${step}`);
    assert.deepEqual(whole.entities.map((e) => e.id).sort(), ["body-0", "body-1", "hinge-0", "plane-0"]);
  }
});

test("a mesh is one entity of triangle lists, a piece each, in its own colour or the element's", () => {
  const m = byName("mesh");
  assert.equal(m.entities.length, 1);
  const e = m.entities[0];
  assert.equal(e.id, "mesh-00c0ffee12345678");
  assert.deepEqual(counts(e), [0, 0, 0, 0]);
  assert.equal(e.triangles.length, 2);
  const [a, b] = e.triangles;
  nearVec(a.pose.position, [0, 0, 0], "pose");
  nearQuat(a.pose.orientation, [0, 0, 0, 1], "orientation");
  assert.equal(a.points.length, 4);
  nearVec(a.points[3], [0, 0, 1], "point 3");
  assert.deepEqual(a.indices, [0, 2, 1, 0, 1, 3]);
  near(a.color.r, 1, "own colour r");
  near(a.color.g, 128 / 255, "own colour g");
  near(a.color.b, 0, "own colour b");
  near(b.color.r, 51 / 255, "element's colour r");
  near(b.color.b, 204 / 255, "element's colour b");
  assert.deepEqual(b.indices, [0, 2, 1, 3, 1, 2]);
  for (const t of e.triangles) for (const i of t.indices) assert.ok(i < t.points.length);
});
