// The page: tabs, the device lists, and the start of each view.
"use strict";

async function main() {
  const {devices, streams} = await api("/api/devices");
  for (const select of document.querySelectorAll(".device-select")) {
    for (const d of devices) {
      if (select.dataset.need === "recordings" && !d.recordings) continue;
      const option = document.createElement("option");
      option.value = d.id;
      option.textContent = d.name;
      select.appendChild(option);
    }
  }
  window.viewer = {
    live: startLive(streams),
    recordings: new Recordings(),
    pictures: new Pictures(),
    device: new DeviceView(),
  };
  const shown = {};
  const show = (name) => {
    for (const tab of document.querySelectorAll(".tab")) {
      tab.classList.toggle("active", tab.dataset.view === name);
    }
    for (const view of document.querySelectorAll(".view")) {
      view.classList.toggle("active", view.id === name);
    }
    if (!shown[name]) {
      shown[name] = true;
      if (name === "recordings") window.viewer.recordings.showMonth();
      if (name === "device") window.viewer.device.read();
    }
  };
  for (const tab of document.querySelectorAll(".tab")) tab.onclick = () => show(tab.dataset.view);
  window.viewer.show = show;
}

main().catch((e) => { document.body.insertAdjacentHTML("afterbegin",
    `<p class="error">the server did not answer: ${e.message}</p>`); });
