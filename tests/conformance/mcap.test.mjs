// Reads recordings we wrote with @mcap/core, the ecosystem's own reader:
// its indexed reader on the whole file (every message back, in order, on
// the right channel and schema; attachments and metadata), and its stream
// reader on the whole file and on copies cut off inside each chunk (every
// message of the chunks before the cut, and not done). zstd chunks are
// decompressed by @mcap/support's handlers.
//
// MCAP_FILE names the recording; FILE.expected.jsonl beside it says what it
// holds (see expected_manifest.h).
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { open } from "node:fs/promises";
import { McapIndexedReader, McapStreamReader } from "@mcap/core";
import { loadDecompressHandlers } from "@mcap/support";
import Ajv from "ajv";
import schemas from "@foxglove/schemas/jsonschema.js";

const file = process.env.MCAP_FILE;
const bytes = new Uint8Array(readFileSync(file));
const lines = readFileSync(`${file}.expected.jsonl`, "utf8")
  .trim()
  .split("\n")
  .map((l) => JSON.parse(l));
const expectedChannels = lines.filter((l) => "channel" in l);
const recording = lines.find((l) => "recording" in l)?.recording;
const expectedAttachments = lines.filter((l) => "attachment" in l);
const expectedMetadata = lines.filter((l) => "metadata" in l).map((l) => l.metadata);
const decompressHandlers = await loadDecompressHandlers();

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (data) => {
  let c = 0xffffffff;
  for (const b of data) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};

const sameMessage = (got, want, what) => {
  assert.equal(got.channelId, want.message, `${what}: channel`);
  assert.equal(got.sequence, want.sequence, `${what}: sequence`);
  assert.equal(got.logTime, BigInt(want.logTime), `${what}: log time`);
  assert.equal(got.data.length, want.size, `${what}: size`);
  assert.equal(crc32(got.data), want.crc, `${what}: data`);
};

const sameMessages = (got, want, what) => {
  assert.equal(got.length, want.length, `${what}: number of messages`);
  got.forEach((m, i) => sameMessage(m, want[i], `${what}, message ${i}`));
};

// Every record the stream reader gives for `data`, and whether it is done.
const streamRead = (data) => {
  const reader = new McapStreamReader({ decompressHandlers, validateCrcs: true });
  reader.append(data);
  const records = [];
  for (let r; (r = reader.nextRecord()); ) records.push(r);
  return { records, done: reader.done() };
};

// The messages to find: listed in the manifest, or, for a recording of
// ours, those the stream reader finds in the whole file (which the other
// tests then check against what the recording must hold).
const asExpected = (m) => ({
  message: m.channelId,
  sequence: m.sequence,
  logTime: String(m.logTime),
  size: m.data.length,
  crc: crc32(m.data),
});
const expectedMessages = recording
  ? streamRead(bytes)
      .records.filter((r) => r.type === "Message")
      .map(asExpected)
  : lines.filter((l) => "message" in l);

const readable = async () => {
  const handle = await open(file, "r");
  return {
    handle,
    readable: {
      size: async () => BigInt((await handle.stat()).size),
      read: async (offset, size) => {
        const out = new Uint8Array(Number(size));
        await handle.read(out, 0, Number(size), Number(offset));
        return out;
      },
    },
  };
};

test("the indexed reader finds every channel, schema, message, attachment and metadata record", async () => {
  const { handle, readable: r } = await readable();
  try {
    const reader = await McapIndexedReader.Initialize({ readable: r, decompressHandlers });
    assert.ok(reader.chunkIndexes.length > 0, "chunk indexes");
    for (const c of reader.chunkIndexes) assert.equal(c.compression, "zstd");
    assert.equal(reader.channelsById.size, expectedChannels.length);
    for (const want of expectedChannels) {
      const ch = reader.channelsById.get(want.channel);
      assert.ok(ch, `channel ${want.channel}`);
      assert.equal(ch.topic, want.topic);
      assert.equal(ch.messageEncoding, want.messageEncoding);
      const schema = reader.schemasById.get(ch.schemaId);
      assert.equal(schema?.name ?? "", want.schemaName, `schema of ${want.topic}`);
      assert.equal(schema?.encoding ?? "", want.schemaEncoding);
    }
    assert.equal(reader.statistics.messageCount, BigInt(expectedMessages.length));
    const messages = [];
    for await (const m of reader.readMessages({ validateCrcs: true })) messages.push(m);
    sameMessages(messages, expectedMessages, "indexed");

    const attachments = [];
    for await (const a of reader.readAttachments({ validateCrcs: true })) attachments.push(a);
    assert.deepEqual(
      attachments.map((a) => [a.name, a.data.length, crc32(a.data)]),
      expectedAttachments.map((a) => [a.attachment, a.size, a.crc]),
    );
    const metadata = [];
    for await (const m of reader.readMetadata()) metadata.push(m.name);
    assert.deepEqual(metadata, expectedMetadata);
  } finally {
    await handle.close();
  }
});

test("the stream reader reads the whole file to its end", () => {
  const { records, done } = streamRead(bytes);
  assert.ok(done, "done");
  sameMessages(
    records.filter((r) => r.type === "Message"),
    expectedMessages,
    "stream",
  );
  assert.equal(records.at(-1).type, "Footer");
});

// How many messages each chunk holds, in file order, from the stream
// reader's own walk with the chunk records included.
const messagesByChunk = () => {
  const reader = new McapStreamReader({ includeChunks: true, decompressHandlers });
  reader.append(bytes);
  const counts = [];
  for (let r; (r = reader.nextRecord()); ) {
    if (r.type === "Chunk") counts.push(0);
    else if (r.type === "Message") counts[counts.length - 1]++;
  }
  return counts;
};

test("a copy cut off inside any chunk gives every message of the chunks before it", async () => {
  const { handle, readable: r } = await readable();
  let chunks;
  try {
    chunks = (await McapIndexedReader.Initialize({ readable: r, decompressHandlers })).chunkIndexes;
  } finally {
    await handle.close();
  }
  const counts = messagesByChunk();
  assert.equal(counts.length, chunks.length);
  // At most 8 chunks, spread over the file, keep the test quick on long
  // recordings.
  const step = Math.max(1, Math.floor(chunks.length / 8));
  for (let i = 0; i < chunks.length; i += step) {
    const c = chunks[i];
    const before = counts.slice(0, i).reduce((a, b) => a + b, 0);
    // Inside this chunk's record: only the chunks before it are whole.
    for (const into of [1n, c.chunkLength / 2n, c.chunkLength - 1n]) {
      const cut = Number(c.chunkStartOffset + into);
      const { records, done } = streamRead(bytes.slice(0, cut));
      assert.equal(done, false, `cut at ${cut}`);
      sameMessages(
        records.filter((x) => x.type === "Message"),
        expectedMessages.slice(0, before),
        `cut at ${cut}`,
      );
    }
  }
});

test("a recording of ours: a frame a step, keyframe first, and SceneUpdate messages that meet the published schema", { skip: !recording }, () => {
  const messages = streamRead(bytes).records.filter((r) => r.type === "Message");
  const frames = messages.filter((m) => m.channelId === 1);
  assert.equal(frames.length, recording.frames);
  const view = (m) => new DataView(m.data.buffer, m.data.byteOffset, m.data.byteLength);
  // Our frame header: "qf", u8 version (2), u8 kind (1 keyframe, 2 delta),
  // u64 steps, f64 time.
  const kind = (m) => view(m).getUint8(3);
  assert.equal(view(frames[0]).getUint8(0), 0x71, "a frame begins with q");
  assert.equal(view(frames[0]).getUint8(1), 0x66, "then f");
  assert.equal(kind(frames[0]), 1, "the first frame is a keyframe");
  frames.forEach((m, i) => {
    assert.equal(view(m).getUint8(2), 2, `frame ${i}: version`);
    const steps = view(m).getBigUint64(4, true);
    assert.equal(steps, BigInt(recording.firstStep + i), `frame ${i}: steps`);
    const time = view(m).getFloat64(12, true);
    assert.equal(m.logTime, BigInt(Math.round(time * 1e9)), `frame ${i}: log time is the simulated time`);
  });
  assert.equal(view(frames.at(-1)).getBigUint64(4, true), BigInt(recording.lastStep));
  const keyframes = frames.filter((m) => kind(m) === 1).length;
  assert.ok(keyframes >= 3, `a keyframe a simulated second: ${keyframes}`);

  const ajv = new Ajv({ strict: false, allErrors: true });
  const validate = ajv.compile(schemas.SceneUpdate);
  const scene = messages.filter((m) => m.channelId === 2);
  assert.ok(scene.length > 0, "SceneUpdate messages");
  const decoder = new TextDecoder();
  for (const m of scene) {
    const update = JSON.parse(decoder.decode(m.data));
    assert.ok(validate(update), ajv.errorsText(validate.errors));
  }
  const first = JSON.parse(decoder.decode(scene[0].data));
  assert.deepEqual(first.deletions.map((d) => d.type), [1], "the first update clears the reader");
  assert.equal(new Set(first.entities.map((e) => e.id)).size, recording.elements, "every element, once");
});
