// Recordings (month, day bar, playback, download), pictures and device settings. Every time
// is shown in the browser's own zone; the server speaks seconds since 1970.
"use strict";

const DAY_S = 86400;
const TYPE_COLOURS = ["#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#edc948",
                      "#b07aa1", "#ff9da7", "#9c755f", "#bab0ac"];
const FETCH_POLL_MS = 200;

async function api(path, body) {
  const options = body === undefined ? {} :
      {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)};
  const response = await fetch(path, options);
  const type = response.headers.get("Content-Type") || "";
  const answer = type.includes("json") ? await response.json() : {error: await response.text()};
  if (!response.ok) throw new Error(answer.error || `${response.status} ${response.statusText}`);
  return answer;
}

function seconds(date) { return Math.floor(date.getTime() / 1000); }
function clock(s) { return new Date(s * 1000).toLocaleTimeString([], {hour12: false}); }
function colourOf(type, types) {
  if (!types.includes(type)) types.push(type);
  return TYPE_COLOURS[types.indexOf(type) % TYPE_COLOURS.length];
}

class Recordings {
  constructor() {
    this.deviceSelect = document.querySelector("#recordings .device-select");
    this.channel = document.getElementById("rec-channel");
    const now = new Date();
    this.month = new Date(now.getFullYear(), now.getMonth(), 1);
    this.error = document.getElementById("rec-error");
    this.types = [];
    document.getElementById("month-prev").onclick = () => this.moveMonth(-1);
    document.getElementById("month-next").onclick = () => this.moveMonth(1);
    this.deviceSelect.onchange = this.channel.onchange = () => this.showMonth();
    this.video = document.getElementById("playback");
    this.setUpPlayer();
    document.getElementById("download").onclick = () => this.download();
  }

  device() { return this.deviceSelect.value; }
  fail(e) { this.error.textContent = e.message; }

  moveMonth(step) {
    this.month = new Date(this.month.getFullYear(), this.month.getMonth() + step, 1);
    this.showMonth();
  }

  async showMonth(openDay) {
    const first = this.month;
    const next = new Date(first.getFullYear(), first.getMonth() + 1, 1);
    document.getElementById("month-title").textContent =
        first.toLocaleDateString([], {year: "numeric", month: "long"});
    const grid = document.getElementById("month");
    grid.innerHTML = "";
    this.error.textContent = "";
    if (this.device() === "") return;
    let days = [];
    try {
      days = (await api(`/api/device/${this.device()}/month?channel=${this.channel.value}` +
                        `&from=${seconds(first)}&to=${seconds(next) - 1}`));
    } catch (e) { this.fail(e); }
    const count = Math.round((next - first) / (DAY_S * 1000));
    for (let i = 0; i < first.getDay(); i++) grid.appendChild(document.createElement("span"));
    for (let i = 0; i < count; i++) {
      const cell = document.createElement("button");
      cell.className = "day";
      cell.textContent = i + 1;
      const entry = days[i];
      if (entry && entry.has) cell.classList.add("recorded");
      if (entry && entry.has === null) cell.classList.add("unknown");
      cell.dataset.day = i + 1;
      cell.onclick = () => this.showDay(new Date(first.getFullYear(), first.getMonth(), i + 1));
      grid.appendChild(cell);
    }
    if (openDay) this.showDay(openDay);
  }

  async showDay(day) {
    const start = seconds(day);
    const end = seconds(new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1));
    document.getElementById("day-title").textContent = day.toLocaleDateString();
    const bar = document.getElementById("day-stretches");
    bar.innerHTML = "";
    this.error.textContent = "";
    const hours = document.getElementById("day-hours");
    hours.innerHTML = "";
    for (let h = 0; h < 24; h += 3) {
      const tick = document.createElement("span");
      tick.style.left = `${(h / 24) * 100}%`;
      tick.textContent = `${String(h).padStart(2, "0")}:00`;
      hours.appendChild(tick);
    }
    let answer;
    try {
      answer = await api(`/api/device/${this.device()}/day?channel=${this.channel.value}` +
                         `&from=${start}&to=${end - 1}`);
    } catch (e) { this.fail(e); return; }
    this.dayRecordings = answer.recordings;
    this.drawStretches(bar, answer.recordings, start, end);
    for (let h = 0; h < 24; h++) {
      const hour = document.createElement("button");
      hour.className = "hour";
      hour.style.left = `${(h / 24) * 100}%`;
      hour.title = `${String(h).padStart(2, "0")}:00 to ${String(h + 1).padStart(2, "0")}:00 below`;
      hour.onclick = () => this.showHour(day, h);
      hours.appendChild(hour);
    }
    const last = answer.recordings[answer.recordings.length - 1];
    this.showHour(day, last ? new Date(Math.max(last.start, start) * 1000).getHours() : 0);
    if (answer.total > answer.recordings.length) {
      this.error.textContent = `the device holds ${answer.total} recordings that day; ` +
          `${answer.recordings.length} are shown`;
    }
    document.getElementById("legend").innerHTML = this.types.map((t) =>
        `<span><i style="background:${colourOf(t, this.types)}"></i>type ${t}</span>`).join("");
  }

  // One hour of the day, drawn wide enough to pick a single recording.
  showHour(day, hour) {
    const start = seconds(new Date(day.getFullYear(), day.getMonth(), day.getDate(), hour));
    const end = start + 3600;
    document.getElementById("hour-title").textContent =
        `${String(hour).padStart(2, "0")}:00 to ${String(hour + 1).padStart(2, "0")}:00`;
    const bar = document.getElementById("hour-stretches");
    bar.innerHTML = "";
    this.drawStretches(bar, this.dayRecordings.filter((r) => r.end > start && r.start < end),
                       start, end);
  }

  drawStretches(bar, recordings, start, end) {
    const span = end - start;
    for (const r of recordings) {
      const from = Math.max(r.start, start), to = Math.min(r.end, end);
      const stretch = document.createElement("div");
      stretch.className = "stretch";
      stretch.style.left = `${((from - start) / span) * 100}%`;
      stretch.style.width = `${Math.max(((to - from) / span) * 100, 0.02)}%`;
      stretch.style.background = colourOf(r.type, this.types);
      stretch.dataset.start = r.start;
      stretch.dataset.end = r.end;
      stretch.dataset.name = r.name;
      stretch.title = `${clock(r.start)} to ${clock(r.end)}, type ${r.type}`;
      stretch.onclick = () => this.play(r);
      bar.appendChild(stretch);
    }
  }

  // Fetches a recording from the device into the server; calls progress(percent).
  async fetchRecording(r, progress) {
    let state = await api(`/api/device/${this.device()}/fetch`,
                          {channel: Number(this.channel.value), name: r.name});
    while (!state.done && !state.error) {
      progress(state.percent);
      await new Promise((resolve) => setTimeout(resolve, FETCH_POLL_MS));
      state = await api(`/api/fetch/${state.id}`);
    }
    if (state.error) throw new Error(state.error);
    progress(100);
    return state;
  }

  async play(r) {
    this.selected = r;
    document.getElementById("selected").classList.remove("hidden");
    document.getElementById("selected-text").textContent =
        `${r.name}: ${clock(r.start)} to ${clock(r.end)}`;
    document.getElementById("player").classList.remove("hidden");
    const bar = document.getElementById("fetch-progress");
    bar.classList.remove("hidden");
    this.error.textContent = "";
    try {
      const state = await this.fetchRecording(r, (p) => { bar.value = p; });
      if (this.selected !== r) return;
      bar.classList.add("hidden");
      this.video.src = `/media/${state.id}.mp4`;
      this.video.playbackRate = Number(document.getElementById("speed").value);
      await this.video.play();
    } catch (e) { this.fail(e); }
  }

  setUpPlayer() {
    const video = this.video, seek = document.getElementById("seek");
    const button = document.getElementById("play-pause");
    button.onclick = () => video.paused ? video.play() : video.pause();
    video.onplay = () => { button.textContent = "Pause"; };
    video.onpause = () => { button.textContent = "Play"; };
    document.getElementById("speed").onchange = (e) => { video.playbackRate = Number(e.target.value); };
    video.onloadedmetadata = () => { seek.max = video.duration; };
    seek.oninput = () => { video.currentTime = Number(seek.value); };
    video.ontimeupdate = () => {
      seek.value = video.currentTime;
      if (this.selected) {
        document.getElementById("play-time").textContent =
            clock(this.selected.start + video.currentTime);
      }
    };
  }

  async download() {
    const r = this.selected;
    const bar = document.getElementById("download-progress");
    const text = document.getElementById("download-text");
    bar.classList.remove("hidden");
    text.textContent = "fetching from the device";
    try {
      const state = await this.fetchRecording(r, (p) => { bar.value = p; text.textContent = `${p} %`; });
      const link = document.createElement("a");
      link.href = `/media/${state.id}.mp4?save=1`;
      link.download = `${r.name}.mp4`;
      document.body.appendChild(link);
      link.click();
      link.remove();
      text.textContent = "saved";
    } catch (e) { text.textContent = ""; this.fail(e); }
  }
}

class Pictures {
  constructor() {
    this.deviceSelect = document.querySelector("#pictures .device-select");
    const day = document.getElementById("pic-day");
    day.valueAsDate = new Date(Date.UTC(new Date().getFullYear(), new Date().getMonth(),
                                        new Date().getDate()));
    document.getElementById("pic-search").onclick = () => this.search();
    const full = document.getElementById("full");
    full.onclick = () => full.classList.add("hidden");
  }

  async search() {
    const [y, m, d] = document.getElementById("pic-day").value.split("-").map(Number);
    const start = seconds(new Date(y, m - 1, d)), end = seconds(new Date(y, m - 1, d + 1)) - 1;
    const thumbs = document.getElementById("thumbs"), error = document.getElementById("pic-error");
    thumbs.innerHTML = "";
    error.textContent = "";
    let answer;
    try {
      answer = await api(`/api/device/${this.deviceSelect.value}/pictures?channel=` +
          `${document.getElementById("pic-channel").value}&from=${start}&to=${end}`);
    } catch (e) { error.textContent = e.message; return; }
    document.getElementById("pic-count").textContent = `${answer.pictures.length} pictures`;
    for (const p of answer.pictures) {
      const figure = document.createElement("figure");
      figure.className = "thumb";
      const image = document.createElement("img");
      image.loading = "lazy";
      image.src = `/api/picture/${answer.token}/${p.index}`;
      image.alt = `picture ${p.index}`;
      const caption = document.createElement("figcaption");
      caption.textContent = `${clock(p.time)} ch ${p.channel}`;
      figure.append(image, caption);
      figure.onclick = () => {
        document.getElementById("full-image").src = image.src;
        document.getElementById("full-text").textContent =
            `${new Date(p.time * 1000).toLocaleString()}, channel ${p.channel}, ${p.size} bytes`;
        document.getElementById("full").classList.remove("hidden");
      };
      thumbs.appendChild(figure);
    }
  }
}

const IMAGE_NAMES = ["brightness", "contrast", "saturation", "sharpness"];

class DeviceView {
  constructor() {
    this.deviceSelect = document.querySelector("#device .device-select");
    document.getElementById("info-read").onclick = () => this.read();
    this.deviceSelect.onchange = () => this.read();
    const sliders = document.getElementById("sliders");
    this.sliders = {};
    for (const name of IMAGE_NAMES) {
      const row = document.createElement("label");
      row.className = "slider";
      row.innerHTML = `<span>${name}</span><input type="range" min="0" max="255" value="128">` +
                      `<output>128</output>`;
      const input = row.querySelector("input"), output = row.querySelector("output");
      input.oninput = () => { output.textContent = input.value; };
      input.onchange = () => this.send(false);
      this.sliders[name] = input;
      sliders.appendChild(row);
    }
    document.getElementById("image-defaults").onclick = () => this.send(true);
  }

  async read() {
    const table = document.getElementById("info"), error = document.getElementById("info-error");
    table.innerHTML = "";
    error.textContent = "";
    let answer;
    try { answer = await api(`/api/device/${this.deviceSelect.value}/info`); } catch (e) {
      error.textContent = e.message;
      return;
    }
    if (answer.info_error) error.textContent = answer.info_error;
    const rows = Object.entries(answer.info || {});
    for (const [key, value] of rows) {
      const row = table.insertRow();
      row.insertCell().textContent = key.replace(/_/g, " ");
      row.insertCell().textContent = value;
    }
    const state = document.getElementById("image-state");
    const image = answer.image;
    if (!image) {
      state.textContent = answer.image_error || "no live stream of this device to ask";
    } else if (Object.values(image).every((v) => v === null)) {
      state.textContent = "the library holds no image parameters of this device yet";
    } else {
      state.textContent = "the library holds: " + IMAGE_NAMES.map((n) =>
          `${n} ${image[n] === null ? "-" : JSON.stringify(image[n])}`).join(", ");
    }
  }

  async send(defaults) {
    const values = {defaults};
    for (const name of IMAGE_NAMES) values[name] = Number(this.sliders[name].value);
    const error = document.getElementById("image-error");
    error.textContent = "";
    try {
      await api(`/api/device/${this.deviceSelect.value}/image`, values);
      document.getElementById("image-state").textContent =
          defaults ? "the device's defaults are set" : "set";
    } catch (e) { error.textContent = e.message; }
  }
}
