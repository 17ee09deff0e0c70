"""Headless Chromium (Debian's chromium) driven over the DevTools protocol, for the viewer's
tests and benchmark: one page, JavaScript evaluation, clicks, screenshots and downloads.

The protocol runs on aiohttp's WebSocket client in a thread of its own; the methods here block
until the browser answered (each bounded by a time-out).
"""
import asyncio
import base64
import itertools
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

import aiohttp

CALL_TIMEOUT_S = 30
START_TIMEOUT_S = 30


def chromium_path():
    return shutil.which("chromium") or shutil.which("chromium-browser")


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self, width=1280, height=900):
        path = chromium_path()
        if path is None:
            raise BrowserError("no chromium on PATH")
        self.profile = tempfile.mkdtemp(prefix="trelvik-view-chromium-")
        self.downloads = os.path.join(self.profile, "downloads")
        os.makedirs(self.downloads)
        command = [path, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--autoplay-policy=no-user-gesture-required",
                   f"--user-data-dir={self.profile}", "--remote-debugging-port=0",
                   "--remote-debugging-address=127.0.0.1", f"--window-size={width},{height}",
                   "about:blank"]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")
        # A sanitizer's run-time preloaded for the library under test stays out of the browser.
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, env=env)
        endpoint = self._endpoint()
        self._ids = itertools.count(1)
        self._pending = {}
        self.events = []  # (method, params) of every event, for waits on them
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()
        self._run(self._connect(endpoint))
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]
        for domain in ("Page.enable", "Runtime.enable"):
            self.call(domain, session=True)
        self.call("Browser.setDownloadBehavior", behavior="allowAndName", downloadPath=self.downloads,
                  eventsEnabled=True)

    def _endpoint(self):
        """The DevTools address chromium prints; BrowserError when it prints none in time."""
        found, lines = [], []
        printed = threading.Event()

        def read():
            for line in self.process.stderr:
                lines.append(line)
                match = re.search(r"DevTools listening on (ws://\S+)", line)
                if match and not found:
                    found.append(match.group(1))
                    printed.set()
            printed.set()

        threading.Thread(target=read, daemon=True).start()
        if not printed.wait(START_TIMEOUT_S) or not found:
            self.close()
            raise BrowserError("chromium did not start: " + "".join(lines[-10:]))
        return found[0]

    def _run(self, coroutine, timeout=CALL_TIMEOUT_S):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(timeout)

    async def _connect(self, endpoint):
        self._http = aiohttp.ClientSession()
        self._ws = await self._http.ws_connect(endpoint, max_msg_size=0)
        self._reader = asyncio.ensure_future(self._read())

    async def _read(self):
        async for message in self._ws:
            data = json.loads(message.data)
            if "id" in data:
                future = self._pending.pop(data["id"], None)
                if future is not None and not future.done():
                    future.set_result(data)
            else:
                self.events.append((data.get("method"), data.get("params", {})))

    async def _call(self, method, params, session):
        number = next(self._ids)
        message = {"id": number, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        future = self._loop.create_future()
        self._pending[number] = future
        await self._ws.send_str(json.dumps(message))
        return await future

    def call(self, method, session=False, **params):
        answer = self._run(self._call(method, params, session))
        if "error" in answer:
            raise BrowserError(f"{method}: {answer['error']}")
        return answer.get("result", {})

    # ---- the page ----

    def open(self, url):
        self.call("Page.navigate", session=True, url=url)
        self.wait_for("document.readyState === 'complete'", 20)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", session=True, expression=expression,
                           awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise BrowserError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout):
        """Waits until the expression is truthy; its value. BrowserError after `timeout` s."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() >= deadline:
                raise BrowserError(f"not within {timeout} s: {expression}")
            time.sleep(0.1)

    def click(self, selector):
        box = self.evaluate(f"""(() => {{ const e = document.querySelector({json.dumps(selector)});
            e.scrollIntoView({{block: 'center'}}); const r = e.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2]; }})()""")
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", session=True, type=kind, x=box[0], y=box[1],
                      button="left", clickCount=1)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", session=True, format="png")["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        return path

    def rect(self, selector):
        """The element's box in CSS pixels: left, top, width, height."""
        return self.evaluate(f"""(() => {{ const r = document.querySelector(
            {json.dumps(selector)}).getBoundingClientRect();
            return [r.left, r.top, r.width, r.height]; }})()""")

    def wait_download(self, timeout):
        """The path of the next completed download."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for method, params in list(self.events):
                if method == "Browser.downloadProgress" and params.get("state") == "completed":
                    guid = params["guid"]
                    path = os.path.join(self.downloads, guid)
                    if os.path.exists(path):
                        return path
            time.sleep(0.1)
        raise BrowserError(f"no download completed within {timeout} s")

    def close(self):
        if getattr(self, "_loop", None) is not None:
            async def finish():
                await self._ws.close()
                await self._http.close()
            try:
                self._run(finish(), 5)
            except Exception:  # the browser may be gone already
                pass
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(5)
            self._loop = None
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
