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

const file = process.env.MCAP_FILE;
const bytes = new Uint8Array(readFileSync(file));
const lines = readFileSync(`${file}.expected.jsonl`, "utf8")
  .trim()
  .split("\n")
  .map((l) => JSON.parse(l));
const expectedChannels = lines.filter((l) => "channel" in l);
const expectedMessages = lines.filter((l) => "message" in l);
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

test("a copy cut off inside any chunk gives every message of the chunks before it", async () => {
  const { handle, readable: r } = await readable();
  let chunks;
  try {
    chunks = (await McapIndexedReader.Initialize({ readable: r, decompressHandlers })).chunkIndexes;
  } finally {
    await handle.close();
  }
  // At most 20 chunks, spread over the file, keep the test quick on long
  // recordings.
  const step = Math.max(1, Math.floor(chunks.length / 20));
  for (let i = 0; i < chunks.length; i += step) {
    const c = chunks[i];
    // Inside this chunk's record: only the chunks before it are whole.
    for (const into of [1n, c.chunkLength / 2n, c.chunkLength - 1n]) {
      const cut = Number(c.chunkStartOffset + into);
      const { records, done } = streamRead(bytes.slice(0, cut));
      assert.equal(done, false, `cut at ${cut}`);
      const want = i === 0 ? [] : expectedMessages.filter((m) => BigInt(m.logTime) <= chunks[i - 1].messageEndTime);
      sameMessages(
        records.filter((x) => x.type === "Message"),
        want,
        `cut at ${cut}`,
      );
    }
  }
});
