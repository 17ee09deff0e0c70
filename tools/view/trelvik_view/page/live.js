// Live tiles: one WebSocket per stream; fragmented MP4 into Media Source Extensions, or decoded
// pictures from the server when this browser cannot decode the stream. Counters for tests and
// benchmarks are kept in window.viewerStats.
"use strict";

const INIT = 0, FRAGMENT = 1, PICTURE = 2;
const HEADER_BYTES = 16;
const LIVE_EDGE_S = 0.5;      // further behind the newest picture than this: jump ahead
const KEEP_BUFFER_S = 20;     // buffered video kept behind the playing position
const RECONNECT_PAGE_MS = 2000;
const ARRIVALS_KEPT = 20000;

window.viewerStats = {};

class LiveTile {
  constructor(stream, parent) {
    this.stream = stream;
    this.stats = window.viewerStats[stream.id] =
        {fragments: 0, pictures: 0, mode: "waiting", arrivals: [], events: []};
    this.el = document.createElement("div");
    this.el.className = "tile";
    this.el.dataset.stream = stream.id;
    this.el.innerHTML = `<div class="screen"><video muted playsinline></video>
      <img class="hidden" alt="decoded picture"></div>
      <div class="caption"><b></b> <span class="state">starting</span>
      <span class="rate"></span></div><div class="note"></div><div class="event"></div>`;
    this.el.querySelector("b").textContent = stream.label;
    this.video = this.el.querySelector("video");
    this.image = this.el.querySelector("img");
    this.stateText = this.el.querySelector(".state");
    this.rateText = this.el.querySelector(".rate");
    this.note = this.el.querySelector(".note");
    this.eventText = this.el.querySelector(".event");
    parent.appendChild(this.el);
    this.queue = [];
    this.open();
  }

  open() {
    const ws = new WebSocket(`ws://${location.host}/ws/live/${this.stream.id}`);
    ws.binaryType = "arraybuffer";
    ws.onmessage = (m) => typeof m.data === "string" ? this.text(JSON.parse(m.data))
                                                     : this.binary(m.data);
    ws.onclose = () => {
      this.showState("server connection lost", "bad");
      setTimeout(() => this.open(), RECONNECT_PAGE_MS);
    };
    this.ws = ws;
  }

  text(message) {
    if (message.type === "status") {
      const bad = message.link !== "connected";
      this.showState(message.link + (message.reason ? `: ${message.reason}` : ""),
                     bad ? "bad" : "good");
      // The library measures over a window of seconds: until then it reports nothing.
      const measured = message.kbit > 0 || message.fps > 0;
      this.rateText.textContent = bad ? "" :
          measured ? `${message.kbit} kbit/s, ${message.fps} fps` : "rate: measuring";
      this.stats.link = message.link;
      this.stats.reason = message.reason;
    } else if (message.type === "event") {
      const when = new Date(message.time * 1000).toLocaleTimeString();
      this.eventText.textContent = `${when} ${message.text}`;
      this.stats.events.push(message.text);
    } else if (message.type === "format") {
      this.format = message;
      if (window.MediaSource && MediaSource.isTypeSupported(message.mime)) {
        this.stats.mode = "video";
        this.note.textContent = "";
      } else {
        this.stats.mode = "pictures";
        this.note.textContent = `${message.name} (${message.codec}): this browser cannot ` +
            "decode it; showing pictures decoded by the server";
        this.video.classList.add("hidden");
        this.image.classList.remove("hidden");
        this.ws.send(JSON.stringify({want: "pictures"}));
      }
    }
  }

  showState(text, kind) {
    this.stateText.textContent = text;
    this.stateText.className = `state ${kind}`;
  }

  binary(data) {
    const view = new DataView(data);
    const kind = view.getUint8(0);
    const body = data.slice(HEADER_BYTES);
    if (kind === PICTURE) {
      this.stats.pictures++;
      const old = this.image.src;
      this.image.src = URL.createObjectURL(new Blob([body], {type: "image/jpeg"}));
      if (old) URL.revokeObjectURL(old);
      return;
    }
    if (this.stats.mode !== "video") return;
    if (kind === INIT) {
      this.startSource(body);
      return;
    }
    this.stats.fragments++;
    if (this.stats.arrivals.length < ARRIVALS_KEPT) {
      this.stats.arrivals.push([view.getUint32(4), performance.timeOrigin + performance.now()]);
    }
    this.queue.push(body);
    this.pump();
  }

  // A new initialization segment (first start, or new parameter sets after a reconnection)
  // gets a fresh MediaSource, so that nothing of the old stream's timeline stays.
  startSource(init) {
    this.queue = [init];
    this.buffer = null;
    const source = new MediaSource();
    const oldUrl = this.video.src;
    this.video.src = URL.createObjectURL(source);
    if (oldUrl) URL.revokeObjectURL(oldUrl);
    source.addEventListener("sourceopen", () => {
      const buffer = source.addSourceBuffer(this.format.mime);
      buffer.mode = "segments";
      buffer.addEventListener("updateend", () => { this.chase(); this.pump(); });
      buffer.addEventListener("error", () => { this.note.textContent = "the video could not be decoded"; });
      this.buffer = buffer;
      this.pump();
    });
  }

  pump() {
    const buffer = this.buffer;
    if (!buffer || buffer.updating || this.queue.length === 0) return;
    try {
      buffer.appendBuffer(this.queue.shift());
    } catch (e) {
      if (e.name === "QuotaExceededError") this.trim(true);
      else this.note.textContent = `video: ${e.message}`;
    }
  }

  // Low delay: the video plays at the newest picture, never far behind it.
  chase() {
    const ranges = this.buffer.buffered;
    if (ranges.length === 0) return;
    const end = ranges.end(ranges.length - 1);
    const start = ranges.start(ranges.length - 1);
    if (end - this.video.currentTime > LIVE_EDGE_S || this.video.currentTime < start) {
      this.video.currentTime = Math.max(start, end - 0.05);
    }
    if (this.video.paused) this.video.play().catch(() => {});
    this.trim(false);
  }

  trim(now) {
    const ranges = this.buffer.buffered;
    if (ranges.length === 0 || this.buffer.updating) return;
    const keepFrom = this.video.currentTime - KEEP_BUFFER_S;
    if (ranges.start(0) < keepFrom - (now ? 0 : KEEP_BUFFER_S)) {
      this.buffer.remove(0, keepFrom);
    }
  }
}

function startLive(streams) {
  const grid = document.getElementById("grid");
  grid.style.setProperty("--columns", Math.ceil(Math.sqrt(streams.length)));
  return streams.map((s) => new LiveTile(s, grid));
}
