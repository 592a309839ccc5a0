// Draws the scene with three.js the way our viewer does: flat colours with
// no lighting, black edges on every solid, a light-blue sky, the world axes
// at the origin, z up and the viewer's starting view. One instanced mesh a
// shape: boxes, spheres, cylinders; lines as one batch of wide segments.

import * as THREE from "three";
import { OrbitControls } from "three/addons/controls/OrbitControls.js";
import { LineSegments2 } from "three/addons/lines/LineSegments2.js";
import { LineSegmentsGeometry } from "three/addons/lines/LineSegmentsGeometry.js";
import { LineMaterial } from "three/addons/lines/LineMaterial.js";

// Colours are drawn as given, as glColor3f does: no colour management.
THREE.ColorManagement.enabled = false;

const SKY = new THREE.Color(0.6, 0.75, 1.0);
const AXIS_LENGTH = 0.3;
const AXIS_PIXELS = 2;
const LINE_PIXELS = 4; // a hinge's line, as the viewer draws it
// The viewer's view: 53.13 degrees high (its frustum is 2 wide at 2 away),
// from 8 away, azimuth 0, tilted 30 degrees down.
const FOV = 2 * Math.atan(0.5) * (180 / Math.PI);
const START_DISTANCE = 8;
const START_TILT = (30 * Math.PI) / 180;

// The edges of each shape, as lines of its texture coordinates: a box's
// face borders, the viewer's 4 x 4 wire sphere, a cylinder's 16 sides and
// its end rings.
const EDGE_GRID = {
  cubes: new THREE.Vector2(1, 1),
  spheres: new THREE.Vector2(4, 4),
  cylinders: new THREE.Vector2(16, 1),
};

// A flat material in the instance colour, black within a pixel of the
// geometry's edge lines (where the instance's `outline` attribute is 1).
function edgedMaterial(grid) {
  const material = new THREE.MeshBasicMaterial({ color: 0xffffff });
  material.onBeforeCompile = (shader) => {
    shader.uniforms.edgeGrid = { value: grid };
    shader.vertexShader = shader.vertexShader
      .replace(
        "#include <common>",
        "#include <common>\nattribute float outline;\nvarying vec2 vEdgeUv;\nvarying float vOutline;",
      )
      .replace("#include <begin_vertex>", "#include <begin_vertex>\nvEdgeUv = uv;\nvOutline = outline;");
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", "#include <common>\nuniform vec2 edgeGrid;\nvarying vec2 vEdgeUv;\nvarying float vOutline;")
      .replace(
        "#include <color_fragment>",
        `#include <color_fragment>
        vec2 g = vEdgeUv * edgeGrid;
        vec2 d = abs(fract(g - 0.5) - 0.5) / max(fwidth(g), vec2(1e-6));
        if (vOutline > 0.5 && min(d.x, d.y) < 1.0) diffuseColor.rgb = vec3(0.0);`,
      );
  };
  return material;
}

function geometryOf(shape) {
  if (shape === "cubes") return new THREE.BoxGeometry(1, 1, 1);
  if (shape === "spheres") return new THREE.SphereGeometry(0.5, 16, 16);
  // Along z, as foxglove.CylinderPrimitive is; three.js builds it along y.
  return new THREE.CylinderGeometry(0.5, 0.5, 1, 16, 1).rotateX(Math.PI / 2);
}

function materialOf(shape) {
  const edged = edgedMaterial(EDGE_GRID[shape]);
  // A cylinder's geometry groups are its side and its two ends; the ends'
  // rings are drawn by the side's border, so the ends have no edge lines.
  if (shape === "cylinders") return [edged, new THREE.MeshBasicMaterial({ color: 0xffffff })];
  return edged;
}

// One shape's instanced mesh, grown by doubling when the scene outgrows it.
class ShapeBatch {
  constructor(shape, scene) {
    this.shape = shape;
    this.scene = scene;
    this.geometry = geometryOf(shape);
    this.material = materialOf(shape);
    this.mesh = null;
    this.reserve(16);
  }

  reserve(capacity) {
    if (this.mesh && this.mesh.instanceMatrix.count >= capacity) return;
    let size = this.mesh ? this.mesh.instanceMatrix.count : 16;
    while (size < capacity) size *= 2;
    if (this.mesh) {
      this.scene.remove(this.mesh);
      this.mesh.dispose();
    }
    this.outline = new THREE.InstancedBufferAttribute(new Float32Array(size), 1);
    this.geometry.setAttribute("outline", this.outline);
    this.mesh = new THREE.InstancedMesh(this.geometry, this.material, size);
    this.mesh.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
    this.mesh.setColorAt(0, SKY); // allocates the colour buffer
    this.mesh.instanceColor.setUsage(THREE.DynamicDrawUsage);
    this.mesh.frustumCulled = false;
    this.mesh.count = 0;
    this.scene.add(this.mesh);
  }

  // Takes one shape's arrays as instanceArrays() makes them.
  set({ count, matrices, colours, outline }) {
    this.reserve(count);
    this.mesh.instanceMatrix.array.set(matrices);
    this.mesh.instanceColor.array.set(colours);
    this.outline.array.set(outline);
    this.mesh.count = count;
    this.mesh.instanceMatrix.needsUpdate = true;
    this.mesh.instanceColor.needsUpdate = true;
    this.outline.needsUpdate = true;
  }
}

// Wide line segments in world coordinates, with one colour a segment.
class LineBatch {
  constructor(scene, pixels, resolution) {
    this.material = new LineMaterial({ linewidth: pixels, vertexColors: true, worldUnits: false });
    this.material.resolution = resolution;
    this.lines = new LineSegments2(new LineSegmentsGeometry(), this.material);
    this.lines.frustumCulled = false;
    scene.add(this.lines);
  }

  // positions and colours: flat arrays of 6 numbers a segment.
  set(positions, colours) {
    const geometry = new LineSegmentsGeometry();
    if (positions.length > 0) {
      geometry.setPositions(positions);
      geometry.setColors(colours);
    }
    this.lines.geometry.dispose();
    this.lines.geometry = geometry;
    this.lines.visible = positions.length > 0;
  }
}

export class Drawing {
  constructor(canvas) {
    this.canvas = canvas;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
    this.renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
    this.renderer.setPixelRatio(1);
    this.scene = new THREE.Scene();
    this.scene.background = SKY;
    this.camera = new THREE.PerspectiveCamera(FOV, 1, 0.05, 500);
    this.camera.up.set(0, 0, 1);
    this.camera.position.set(0, -START_DISTANCE * Math.sin(START_TILT), START_DISTANCE * Math.cos(START_TILT));
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.target.set(0, 0, 0);
    this.controls.enableDamping = false;
    this.controls.addEventListener("change", () => (this.dirty = true));
    this.controls.update();
    this.resolution = new THREE.Vector2(1, 1);
    this.batches = {};
    for (const shape of Object.keys(EDGE_GRID)) this.batches[shape] = new ShapeBatch(shape, this.scene);
    this.lines = new LineBatch(this.scene, LINE_PIXELS, this.resolution);
    const axes = new LineBatch(this.scene, AXIS_PIXELS, this.resolution);
    const a = AXIS_LENGTH;
    axes.set([0, 0, 0, a, 0, 0, 0, 0, 0, 0, a, 0, 0, 0, 0, 0, 0, a], [1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1]);
    this.raycaster = new THREE.Raycaster();
    this.dirty = true;
    this.resize();
  }

  resize() {
    const width = Math.max(1, this.canvas.clientWidth);
    const height = Math.max(1, this.canvas.clientHeight);
    this.renderer.setSize(width, height, false);
    this.camera.aspect = width / height;
    this.camera.updateProjectionMatrix();
    this.resolution.set(width, height);
    this.dirty = true;
  }

  // Takes the instances to draw, as instanceArrays() makes them.
  setArrays(arrays) {
    for (const shape of Object.keys(this.batches)) this.batches[shape].set(arrays[shape]);
    this.lines.set(arrays.lines.positions, arrays.lines.colours);
    this.dirty = true;
  }

  // Draws a frame if anything changed since the last one; returns whether
  // it drew.
  render() {
    if (!this.dirty) return false;
    this.renderer.render(this.scene, this.camera);
    this.dirty = false;
    return true;
  }

  // The instance under the canvas point (x, y) in CSS pixels, as
  // { shape, index } (its place in the arrays last given), or null.
  pick(x, y) {
    const pointer = new THREE.Vector2((x / this.canvas.clientWidth) * 2 - 1, 1 - (y / this.canvas.clientHeight) * 2);
    this.raycaster.setFromCamera(pointer, this.camera);
    let best = null;
    for (const [shape, batch] of Object.entries(this.batches)) {
      if (batch.mesh.count === 0) continue;
      batch.mesh.computeBoundingSphere();
      for (const hit of this.raycaster.intersectObject(batch.mesh, false)) {
        if (hit.instanceId === undefined || hit.instanceId >= batch.mesh.count) continue;
        if (!best || hit.distance < best.distance) best = { distance: hit.distance, shape, index: hit.instanceId };
        break;
      }
    }
    return best;
  }

  // Where the world point (x, y, z) is on the canvas, in CSS pixels.
  project(x, y, z) {
    const v = new THREE.Vector3(x, y, z).project(this.camera);
    return { x: ((v.x + 1) / 2) * this.canvas.clientWidth, y: ((1 - v.y) / 2) * this.canvas.clientHeight };
  }
}
