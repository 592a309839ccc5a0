// The benchmark's world: `n` boxes on a square grid 20 m across, 30 m up,
// falling from rest under a gravity of 1 m/s² with nothing to land on (slow
// enough to stay in view for several seconds, fast enough that no body ever
// rests), coloured from a small palette. bench/web_server.cpp builds the
// same world for the page; the reference page makes it from here.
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

// Where both pages look from: the grid's middle height, from the side and
// above, all of it in view.
export const BENCH_CAMERA = { position: [0, -34, 34], target: [0, 0, 20] };
