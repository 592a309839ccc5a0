// The page's side of the Foxglove WebSocket protocol: connects to the
// endpoint that served the page, subscribes to the scene and statistics
// channels, hands their JSON payloads on, publishes control commands when
// the server offers client publishing, and connects again by itself after
// the connection is lost.

const SUBPROTOCOLS = ["foxglove.sdk.v1", "foxglove.websocket.v1"];
const SCENE_TOPIC = "/scene";
const STATISTICS_TOPIC = "/statistics";
const CONTROL_TOPIC = "/control";
const CONTROL_CHANNEL = 1;
const OP_MESSAGE_DATA = 0x01;
// Waits between attempts to connect again: doubled after each failure, up
// to the last.
const RETRY_MS = [250, 500, 1000, 2000];

// Handlers (each optional):
//   onScene(update)       a parsed SceneUpdate
//   onStatistics(stats)   a parsed statistics object
//   onState(state)        "connecting" | "open" | "closed"
//   onControl(available)  whether pause/resume/step may be published
export class Connection {
  constructor(url, handlers) {
    this.url = url;
    this.handlers = handlers;
    this.socket = null;
    this.failures = 0;
    this.timer = null;
    this.decoder = new TextDecoder();
    this.connect();
  }

  connect() {
    this.timer = null;
    this.subscriptions = new Map(); // subscription id -> { topic, channelId }
    this.nextSubscription = 1;
    this.controlAdvertised = false;
    this.handlers.onState?.("connecting");
    let socket;
    try {
      socket = new WebSocket(this.url, SUBPROTOCOLS);
    } catch {
      this.retry();
      return;
    }
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      this.failures = 0;
      this.handlers.onState?.("open");
    };
    socket.onmessage = (event) => this.receive(event.data);
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.handlers.onControl?.(false);
      this.handlers.onState?.("closed");
      this.retry();
    };
    this.socket = socket;
  }

  retry() {
    const wait = RETRY_MS[Math.min(this.failures, RETRY_MS.length - 1)];
    this.failures++;
    this.timer = setTimeout(() => this.connect(), wait);
  }

  receive(data) {
    if (typeof data === "string") {
      let message;
      try {
        message = JSON.parse(data);
      } catch {
        return;
      }
      this.control(message);
      return;
    }
    const bytes = new DataView(data);
    if (bytes.byteLength < 13 || bytes.getUint8(0) !== OP_MESSAGE_DATA) return;
    const topic = this.subscriptions.get(bytes.getUint32(1, true))?.topic;
    if (topic === undefined) return;
    let payload;
    try {
      payload = JSON.parse(this.decoder.decode(new Uint8Array(data, 13)));
    } catch {
      return;
    }
    if (topic === SCENE_TOPIC) this.handlers.onScene?.(payload);
    else this.handlers.onStatistics?.(payload);
  }

  // The server's JSON messages: serverInfo, advertise, unadvertise; others
  // (status, ...) need nothing from the page.
  control(message) {
    if (message.op === "serverInfo") {
      const publish = Array.isArray(message.capabilities) && message.capabilities.includes("clientPublish");
      if (publish && !this.controlAdvertised) {
        this.send({
          op: "advertise",
          channels: [{ id: CONTROL_CHANNEL, topic: CONTROL_TOPIC, encoding: "json", schemaName: "quorel.Control" }],
        });
        this.controlAdvertised = true;
      }
      this.handlers.onControl?.(publish);
    } else if (message.op === "advertise" && Array.isArray(message.channels)) {
      const subscribe = [];
      for (const channel of message.channels) {
        if (channel?.topic !== SCENE_TOPIC && channel?.topic !== STATISTICS_TOPIC) continue;
        if ([...this.subscriptions.values()].some((s) => s.topic === channel.topic)) continue;
        const id = this.nextSubscription++;
        this.subscriptions.set(id, { topic: channel.topic, channelId: channel.id });
        subscribe.push({ id, channelId: channel.id });
      }
      if (subscribe.length > 0) this.send({ op: "subscribe", subscriptions: subscribe });
    } else if (message.op === "unadvertise" && Array.isArray(message.channelIds)) {
      // A channel's subscription ends with it; a new advertise of the topic
      // subscribes again.
      for (const [id, s] of this.subscriptions) {
        if (message.channelIds.includes(s.channelId)) this.subscriptions.delete(id);
      }
    }
  }

  // Publishes {"command": name} on the control channel; false when control
  // is not available now.
  command(name) {
    if (!this.controlAdvertised || this.socket?.readyState !== WebSocket.OPEN) return false;
    const payload = new TextEncoder().encode(JSON.stringify({ command: name }));
    const frame = new Uint8Array(5 + payload.length);
    frame[0] = OP_MESSAGE_DATA;
    new DataView(frame.buffer).setUint32(1, CONTROL_CHANNEL, true);
    frame.set(payload, 5);
    this.socket.send(frame);
    return true;
  }

  send(message) {
    if (this.socket?.readyState === WebSocket.OPEN) this.socket.send(JSON.stringify(message));
  }
}
