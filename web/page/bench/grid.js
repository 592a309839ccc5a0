// The benchmark's world: `n` boxes on a square grid 20 m across, 30 m up,
// falling from rest under a gravity of 1 m/s² (slow enough to stay in view
// for several seconds, fast enough that no body ever rests), coloured
// from a small palette. The world file and the reference page both come
// from here.
export function benchGrid(n) {
  const side = Math.ceil(Math.sqrt(n));
  const spacing = 20 / side;
  const palette = [
    { r: 0.839, g: 0.153, b: 0.157, a: 1 },
    { r: 0.122, g: 0.467, b: 0.706, a: 1 },
    { r: 0.173, g: 0.627, b: 0.173, a: 1 },
    { r: 1.0, g: 0.498, b: 0.055, a: 1 },
  ];
  const boxes = [];
  for (let i = 0; i < n; i++) {
    const x = (i % side) * spacing - 10 + spacing / 2;
    const y = Math.floor(i / side) * spacing - 10 + spacing / 2;
    boxes.push({ x, y, z: 30, color: palette[i % palette.length] });
  }
  return { boxes, size: spacing / 2, gravity: 1 };
}

// The world file of the grid, for quorel-serve.
export function benchWorld(n) {
  const grid = benchGrid(n);
  const s = grid.size;
  const links = grid.boxes
    .map((b, i) => {
      const c = b.color;
      return `<model name="m${i}"><link name="l"><pose>${b.x} ${b.y} ${b.z} 0 0 0</pose><inertial><mass>1</mass></inertial>` +
        `<collision name="c"><geometry><box><size>${s} ${s} ${s}</size></box></geometry></collision>` +
        `<visual name="v"><geometry><box><size>${s} ${s} ${s}</size></box></geometry>` +
        `<material><diffuse>${c.r} ${c.g} ${c.b} 1</diffuse></material></visual></link></model>`;
    })
    .join("\n");
  return `<?xml version="1.0"?>\n<sdf version="1.7"><world name="bench"><gravity>0 0 -${grid.gravity}</gravity>\n${links}\n</world></sdf>\n`;
}

// Where both pages look from: the grid's middle height, from the side and
// above, all of it in view.
export const BENCH_CAMERA = { position: [0, -34, 34], target: [0, 0, 20] };
