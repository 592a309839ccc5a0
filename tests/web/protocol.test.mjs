// Speaks to quorel-serve's web endpoint with the ecosystem's own client of
// the Foxglove WebSocket protocol (@foxglove/ws-protocol over ws), on
// ephemeral ports of 127.0.0.1: handshakes, channels, the scene sent whole
// then by change, bad and slow clients, and control. The program's path is
// in QUOREL_SERVE, the scene files' folder in QUOREL_SCENES.
import { describe, test, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import Ajv from "ajv";
import schemas from "@foxglove/schemas/jsonschema.js";

const require = createRequire(import.meta.url);
const { FoxgloveClient } = require("@foxglove/ws-protocol");
const { WebSocket } = require("ws");

const SDK = "foxglove.sdk.v1";
const LEGACY = "foxglove.websocket.v1";
const DEMO = path.join(process.env.QUOREL_SCENES, "demo.sdf");
const PILE = path.join(process.env.QUOREL_SCENES, "pile.sdf");
// Bound on any one wait: a failure, never a figure under test (longer in the
// sanitizer builds, which the build says through QUOREL_WEB_WAIT_MS).
const WAIT_MS = Number(process.env.QUOREL_WEB_WAIT_MS || 20000);

const ajv = new Ajv({ strict: false, allErrors: true });
const sceneUpdate = ajv.compile(schemas.SceneUpdate);
const decoder = new TextDecoder();

const servers = [];
const sockets = [];
after(() => {
  sockets.forEach((ws) => ws.terminate());
  servers.forEach((s) => s.proc.kill("SIGTERM"));
});

// Starts quorel-serve on FILE with free ports; resolves once it prints its
// web port.
function startServer(file, args = []) {
  const proc = spawn(process.env.QUOREL_SERVE, [file, "--port", "0", "--web", "0", ...args], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const server = { proc, out: "" };
  servers.push(server);
  return new Promise((resolve, reject) => {
    proc.stdout.on("data", (d) => {
      server.out += d;
      const m = /^web port (\d+)$/m.exec(server.out);
      if (m && !server.port) {
        server.port = Number(m[1]);
        resolve(server);
      }
    });
    proc.on("exit", (code) => reject(new Error(`quorel-serve ended with ${code}: ${server.out}`)));
  });
}

function within(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${WAIT_MS} ms`)), WAIT_MS);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// A client connected to `port` offering `protocols`; resolves with its
// server info and channels once both came.
function connect(port, { protocols = [LEGACY], origin } = {}) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}`, protocols, origin ? { origin } : {});
  sockets.push(ws);
  const client = new FoxgloveClient({ ws });
  const c = { ws, client, messages: [], statuses: [], closed: false };
  client.on("message", (m) => c.messages.push({ ...m, json: JSON.parse(decoder.decode(m.data)) }));
  client.on("status", (s) => c.statuses.push(s));
  client.on("close", () => (c.closed = true));
  client.on("error", () => {});
  return within(
    new Promise((resolve, reject) => {
      ws.on("unexpected-response", (_req, res) => reject(new Error(`refused with ${res.statusCode}`)));
      client.on("serverInfo", (info) => (c.info = info));
      client.on("advertise", (channels) => {
        c.channels = Object.fromEntries(channels.map((ch) => [ch.topic, ch]));
        resolve(c);
      });
    }),
    "advertisement",
  );
}

// Resolves with what `found()` returns once it is not undefined, looking
// every 10 ms; rejects after WAIT_MS.
function poll(found, what) {
  const deadline = Date.now() + WAIT_MS;
  return new Promise((resolve, reject) => {
    const look = () => {
      const value = found();
      if (value !== undefined) return resolve(value);
      if (Date.now() > deadline) return reject(new Error(`no ${what} within ${WAIT_MS} ms`));
      setTimeout(look, 10);
    };
    look();
  });
}

// Resolves once `c` holds a message that `pred` accepts (from index `from`).
function waitFor(c, pred, what, from = 0) {
  return poll(() => c.messages.slice(from).find(pred), what);
}

function waitForStatus(c, what) {
  const before = c.statuses.length;
  return poll(() => c.statuses[before], what);
}

const ids = (update) => update.entities.map((e) => e.id).sort();
const isScene = (sub) => (m) => m.subscriptionId === sub && "entities" in m.json;
const isStats = (sub, pred = () => true) => (m) => m.subscriptionId === sub && "steps" in m.json && pred(m.json);

describe("the web endpoint", { concurrency: true }, () => {
  let demo;
  const demoServer = () => (demo ??= startServer(DEMO));
  // Each test that commands the simulation has a server of its own.
  const pausedServer = () => startServer(PILE, ["--paused", "--control"]);

  test("accepts either subprotocol and answers with the one offered", async () => {
    const { port } = await demoServer();
    for (const offered of [[SDK], [LEGACY], [SDK, LEGACY], ["other", LEGACY]]) {
      const c = await connect(port, { protocols: offered });
      assert.equal(c.ws.protocol, offered.find((p) => p === SDK || p === LEGACY));
      assert.equal(c.info.op, "serverInfo");
      c.client.close();
    }
    await assert.rejects(connect(port, { protocols: ["other"] }), /refused with 400/);
  });

  test("advertises the scene and statistics channels with their schemas", async () => {
    const { port } = await demoServer();
    const c = await connect(port);
    assert.deepEqual(c.info.capabilities, []);
    const scene = c.channels["/scene"];
    assert.equal(scene.schemaName, "foxglove.SceneUpdate");
    assert.equal(scene.encoding, "json");
    assert.equal(scene.schemaEncoding, "jsonschema");
    assert.equal(JSON.parse(scene.schema).type, "object");
    const stats = c.channels["/statistics"];
    assert.equal(stats.schemaName, "quorel.Statistics");
    assert.equal(stats.encoding, "json");
    const statsSchema = ajv.compile(JSON.parse(stats.schema));
    const sub = c.client.subscribe(stats.id);
    const m = await waitFor(c, isStats(sub), "statistics");
    assert.ok(statsSchema(m.json), ajv.errorsText(statsSchema.errors));
    assert.equal(m.json.control, false);
    assert.ok(m.json.webClients >= 1);
    c.client.close();
  });

  test("a subscriber gets the demo whole first, valid against the published schema", async () => {
    const { port } = await demoServer();
    const c = await connect(port, { protocols: [SDK] });
    const sub = c.client.subscribe(c.channels["/scene"].id);
    const first = await waitFor(c, isScene(sub), "scene");
    assert.ok(sceneUpdate(first.json), ajv.errorsText(sceneUpdate.errors));
    assert.deepEqual(ids(first.json), ["body-0", "body-1", "hinge-0", "plane-0"]);
    assert.deepEqual(first.json.deletions.map((d) => d.type), [1]);  // ALL: a reader starts from this scene
    c.client.close();
  });

  test("later updates hold only what changed, and unsubscribing stops them", async () => {
    const { port } = await pausedServer();
    const c = await connect(port);
    assert.deepEqual(c.info.capabilities, ["clientPublish"]);
    const sceneSub = c.client.subscribe(c.channels["/scene"].id);
    const statsSub = c.client.subscribe(c.channels["/statistics"].id);
    const first = await waitFor(c, isScene(sceneSub), "scene");
    assert.ok(ids(first.json).includes("plane-0"));
    const control = c.client.advertise({ topic: "/control", encoding: "json", schemaName: "quorel.Control" });
    const command = (name) => c.client.sendMessage(control, new TextEncoder().encode(JSON.stringify({ command: name })));
    const steps = (await waitFor(c, isStats(statsSub), "statistics")).json.steps;

    const from = c.messages.length;
    command("step");
    const next = await waitFor(c, (m) => isScene(sceneSub)(m) && m !== first, "update after a step", from);
    assert.ok(sceneUpdate(next.json), ajv.errorsText(sceneUpdate.errors));
    assert.ok(next.json.entities.length > 0);
    assert.ok(!ids(next.json).includes("plane-0"), "the ground did not change");
    assert.deepEqual(next.json.deletions, []);
    await waitFor(c, isStats(statsSub, (s) => s.steps === steps + 1 && s.paused), "one step more", from);

    c.client.unsubscribe(sceneSub);
    const quiet = c.messages.length;
    command("step");
    await waitFor(c, isStats(statsSub, (s) => s.steps === steps + 2), "the second step", quiet);
    // Statistics come after the step's snapshot is taken at the next tick:
    // two more of them leave time for any scene update to have come.
    await waitFor(c, isStats(statsSub), "statistics", c.messages.length);
    await waitFor(c, isStats(statsSub), "statistics", c.messages.length);
    assert.ok(!c.messages.slice(quiet).some(isScene(sceneSub)), "no scene update after unsubscribing");
    c.client.close();
  });

  test("control pauses, resumes and steps with --control", async () => {
    const { port } = await pausedServer();
    const c = await connect(port);
    const statsSub = c.client.subscribe(c.channels["/statistics"].id);
    const control = c.client.advertise({ topic: "/control", encoding: "json", schemaName: "quorel.Control" });
    const command = (name) => c.client.sendMessage(control, new TextEncoder().encode(JSON.stringify({ command: name })));
    await waitFor(c, isStats(statsSub, (s) => s.paused && s.control), "paused statistics");
    command("resume");
    const running = await waitFor(c, isStats(statsSub, (s) => !s.paused), "running");
    await waitFor(c, isStats(statsSub, (s) => s.steps > running.json.steps), "steps going on");
    command("pause");
    await waitFor(c, isStats(statsSub, (s) => s.paused), "paused again", c.messages.length);
    command("jump");
    assert.match((await waitForStatus(c, "refusal")).message, /unknown command/);
    c.client.close();
  });

  test("without --control, publishing is refused with a status and nothing moves", async () => {
    const server = await startServer(PILE, ["--paused"]);
    const c = await connect(server.port);
    assert.deepEqual(c.info.capabilities, []);
    const statsSub = c.client.subscribe(c.channels["/statistics"].id);
    const before = (await waitFor(c, isStats(statsSub), "statistics")).json;
    c.ws.send(JSON.stringify({ op: "advertise", channels: [{ id: 1, topic: "/control", encoding: "json", schemaName: "x" }] }));
    assert.match((await waitForStatus(c, "refused advertisement")).message, /control is off/);
    c.client.sendMessage(1, new TextEncoder().encode('{"command":"resume"}'));
    const refusal = await waitForStatus(c, "refused message");
    assert.equal(refusal.level, 2);
    assert.match(refusal.message, /control is off/);
    const later = await waitFor(c, isStats(statsSub), "statistics", c.messages.length);
    assert.equal(later.json.steps, before.steps);
    assert.equal(later.json.paused, true);
    c.client.close();
  });

  test("bad requests get a status and the connection goes on", async () => {
    const { port } = await demoServer();
    const c = await connect(port);
    const table = [
      ["garbage text", "}{ not json", /not JSON/],
      ["unknown op", JSON.stringify({ op: "fly" }), /unknown op "fly"/],
      ["no such channel", JSON.stringify({ op: "subscribe", subscriptions: [{ id: 5, channelId: 99 }] }), /no channel 99/],
      ["mistyped field", JSON.stringify({ op: "subscribe", subscriptions: [{ id: -1, channelId: 1 }] }), /whole numbers/],
      ["no such subscription", JSON.stringify({ op: "unsubscribe", subscriptionIds: [42] }), /no subscription 42/],
    ];
    for (const [what, text, expected] of table) {
      c.ws.send(text);
      const s = await waitForStatus(c, what);
      assert.equal(s.level, 2, what);
      assert.match(s.message, expected, what);
    }
    c.ws.send(Buffer.from([0xff, 1, 2]));
    assert.match((await waitForStatus(c, "garbage binary")).message, /shorter than its header/);
    const sub = c.client.subscribe(c.channels["/scene"].id);
    await waitFor(c, isScene(sub), "scene after the bad requests");
    c.client.close();
  });

  test("a client that breaks the framing is closed, and others go on", async () => {
    const { port } = await demoServer();
    const bad = await connect(port);
    const good = await connect(port);
    const closed = new Promise((resolve) => bad.ws.on("close", resolve));
    bad.ws._socket.write(Buffer.from("this is no WebSocket frame at all\r\n"));
    await within(closed, "close of the bad client");
    const sub = good.client.subscribe(good.channels["/statistics"].id);
    await waitFor(good, isStats(sub), "statistics for the good client");
    good.client.close();
  });

  test("a foreign Origin is refused; the page's own and allowed ones are not", async () => {
    const server = await startServer(DEMO, ["--web-allow-origin", "http://viewer.example:8000"]);
    await assert.rejects(connect(server.port, { origin: "http://evil.example" }), /refused with 403/);
    for (const origin of [`http://127.0.0.1:${server.port}`, "http://viewer.example:8000"]) {
      const c = await connect(server.port, { origin });
      c.client.close();
    }
  });

  test("100 clients at once each get the whole scene", async () => {
    const { port } = await demoServer();
    const clients = await Promise.all(Array.from({ length: 100 }, () => connect(port)));
    await Promise.all(
      clients.map(async (c) => {
        const sub = c.client.subscribe(c.channels["/scene"].id);
        const first = await waitFor(c, isScene(sub), "scene");
        assert.equal(first.json.entities.length, 4);
      }),
    );
    clients.forEach((c) => c.client.close());
  });

  test("clients beyond --web-max-clients are refused", async () => {
    const server = await startServer(DEMO, ["--web-max-clients", "2"]);
    const a = await connect(server.port);
    const b = await connect(server.port);
    await assert.rejects(connect(server.port), /refused with 503/);
    a.client.close();
    b.client.close();
  });

  test("a client that never reads is closed, and another one is served all along", async () => {
    // Boxes far apart falling freely: every update holds each of them.
    const dir = mkdtempSync(path.join(tmpdir(), "quorel-web-"));
    const file = path.join(dir, "rain.sdf");
    const models = Array.from({ length: 300 }, (_, i) => {
      const x = (i % 20) * 3, y = Math.floor(i / 20) * 3;
      return `<model name="b${i}"><pose>${x} ${y} 500 0 0 0</pose><link name="l"><inertial><mass>1</mass></inertial>` +
        `<collision name="c"><geometry><box><size>1 1 1</size></box></geometry></collision></link></model>`;
    });
    writeFileSync(file, `<?xml version="1.0"?><sdf version="1.10"><world name="rain">${models.join("")}</world></sdf>`);
    const server = await startServer(file, ["--web-rate", "100"]);
    const reader = await connect(server.port);
    const stalled = await connect(server.port);
    const readerStats = reader.client.subscribe(reader.channels["/statistics"].id);
    const readerScene = reader.client.subscribe(reader.channels["/scene"].id);
    await waitFor(reader, isStats(readerStats, (s) => s.webClients === 2), "two clients");
    stalled.ws.pause();
    stalled.client.subscribe(stalled.channels["/scene"].id);
    await waitFor(reader, isStats(readerStats, (s) => s.webClients === 1), "the stalled client closed");
    const from = reader.messages.length;
    await waitFor(reader, isScene(readerScene), "scene updates after it", from);
    reader.client.close();
  });
});
