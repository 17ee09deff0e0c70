"""The web server of `trelvik view` (aiohttp): the page, one WebSocket per watched live stream,
and JSON requests for recordings, pictures and device settings.

Safety: the server has no log-in of its own, so it listens on loopback unless told otherwise.
Requests whose Host is not the address it serves (a foreign name pointing at loopback) and
requests or WebSockets from another page's origin are refused, so that no other web site a
browser opens can drive the devices. The device credentials never leave the server.
"""
import asyncio
import ipaddress
import json
import logging
import os
import shutil
import tempfile

from aiohttp import WSMsgType, web

from .archive import Archive, ArchiveError
from .live import STATUS_INTERVAL_S, LiveStream, Watcher

log = logging.getLogger("trelvik.view")

PAGE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page")
LOOPBACK_NAMES = ("localhost", "127.0.0.1", "[::1]", "::1")


def is_loopback(host):
    if host in LOOPBACK_NAMES:
        return True
    try:
        return ipaddress.ip_address(host.strip("[]")).is_loopback
    except ValueError:
        return False


class Viewer:
    def __init__(self, devices, host, port):
        self.devices = devices
        self.host, self.port = host, port
        self.streams = {}
        self.cache_dir = tempfile.mkdtemp(prefix="trelvik-view-")
        self.archive = Archive(devices, self.cache_dir, self._live_client)
        self._tasks = []

    def _live_client(self, device_id):
        for stream in self.streams.values():
            if stream.device.id == device_id and stream.client is not None:
                return stream.client
        return None

    # ---- checks of every request ----

    @web.middleware
    async def _guard(self, request, handler):
        host = request.host.rsplit(":", 1)[0] if not request.host.endswith("]") else request.host
        if is_loopback(self.host) and not is_loopback(host):
            return web.Response(status=403, text="this server answers only loopback names")
        origin = request.headers.get("Origin")
        if origin is not None and origin != f"http://{request.host}":
            return web.Response(status=403, text="requests from another origin are refused")
        response = await handler(request)
        response.headers.setdefault("Cache-Control", "no-store")
        response.headers.setdefault("X-Content-Type-Options", "nosniff")
        return response

    def app(self):
        app = web.Application(middlewares=[self._guard])
        app.router.add_get("/", self._index)
        app.router.add_static("/page/", PAGE_DIR)
        app.router.add_get("/api/devices", self._devices)
        app.router.add_get("/ws/live/{stream}", self._live)
        app.router.add_get("/api/device/{device}/month", self._month)
        app.router.add_get("/api/device/{device}/day", self._day)
        app.router.add_post("/api/device/{device}/fetch", self._fetch)
        app.router.add_get("/api/fetch/{fetch}", self._fetch_state)
        app.router.add_get("/media/{fetch}.mp4", self._media)
        app.router.add_get("/api/device/{device}/pictures", self._pictures)
        app.router.add_get("/api/picture/{token}/{index}", self._picture)
        app.router.add_get("/api/device/{device}/info", self._info)
        app.router.add_post("/api/device/{device}/image", self._image)
        app.on_startup.append(self._start)
        app.on_cleanup.append(self._stop)
        return app

    async def _start(self, app):
        loop = asyncio.get_running_loop()
        for device in self.devices:
            for stream in (device.streams if not device.url else (0,)):
                live = LiveStream(loop, device, stream)
                self.streams[live.id] = live
                await loop.run_in_executor(None, live.start)
        self._tasks.append(asyncio.create_task(self._refresh()))

    async def _stop(self, app):
        for task in self._tasks:
            task.cancel()
        loop = asyncio.get_running_loop()
        for live in self.streams.values():
            await loop.run_in_executor(None, live.stop)
            live.close()
        shutil.rmtree(self.cache_dir, ignore_errors=True)

    async def _refresh(self):
        while True:
            await asyncio.sleep(STATUS_INTERVAL_S)
            for live in self.streams.values():
                live.refresh_status()

    # ---- page and live ----

    async def _index(self, request):
        return web.FileResponse(os.path.join(PAGE_DIR, "index.html"))

    async def _devices(self, request):
        return web.json_response({
            "devices": [d.describe() for d in self.devices],
            "streams": [s.describe() for s in self.streams.values()]})

    async def _live(self, request):
        live = self.streams.get(request.match_info["stream"])
        if live is None:
            raise web.HTTPNotFound(text="no such stream")
        ws = web.WebSocketResponse(heartbeat=20)
        await ws.prepare(request)
        watcher = Watcher(ws)
        live.add(watcher)
        pump = asyncio.create_task(watcher.pump())
        try:
            async for message in ws:
                if message.type == WSMsgType.TEXT:
                    try:
                        asked = json.loads(message.data)
                    except ValueError:
                        continue
                    if asked.get("want") == "pictures":
                        live.want_pictures(watcher)
                elif message.type == WSMsgType.ERROR:
                    break
        finally:
            live.remove(watcher)
            pump.cancel()
        return ws

    # ---- archive ----

    async def _call(self, function, *arguments):
        """A blocking archive call on the pool; its failure as a JSON error with the reason."""
        try:
            result = await asyncio.get_running_loop().run_in_executor(None, function, *arguments)
        except ArchiveError as e:
            return web.json_response({"error": str(e)}, status=502)
        return web.json_response(result)

    @staticmethod
    def _numbers(request, *names):
        try:
            return [int(request.query[n]) for n in names]
        except (KeyError, ValueError):
            raise web.HTTPBadRequest(text=f"needs the numbers {', '.join(names)}")

    @staticmethod
    def _device_id(request):
        try:
            return int(request.match_info["device"])
        except ValueError:
            raise web.HTTPNotFound(text="no such device")

    async def _month(self, request):
        channel, start, end = self._numbers(request, "channel", "from", "to")
        return await self._call(self.archive.month, self._device_id(request), channel, start, end)

    async def _day(self, request):
        channel, start, end = self._numbers(request, "channel", "from", "to")
        return await self._call(self.archive.day, self._device_id(request), channel, start, end)

    async def _fetch(self, request):
        try:
            body = await request.json()
            channel, name = int(body["channel"]), str(body["name"])
        except (ValueError, KeyError, TypeError):
            raise web.HTTPBadRequest(text="needs channel and name")
        device = self._device_id(request)
        try:
            fetch = self.archive.fetch(device, channel, name)
        except ArchiveError as e:
            return web.json_response({"error": str(e)}, status=502)
        return web.json_response(fetch.describe())

    async def _fetch_state(self, request):
        try:
            return web.json_response(self.archive.fetch_by_id(request.match_info["fetch"])
                                     .describe())
        except ArchiveError as e:
            return web.json_response({"error": str(e)}, status=404)

    async def _media(self, request):
        try:
            fetch = self.archive.fetch_by_id(request.match_info["fetch"])
        except ArchiveError:
            raise web.HTTPNotFound()
        if not fetch.done:
            raise web.HTTPConflict(text=fetch.error or "the recording is still being fetched")
        response = web.FileResponse(fetch.path, headers={"Content-Type": "video/mp4"})
        if "save" in request.query:
            safe = "".join(c if c.isalnum() or c in "-_" else "_" for c in fetch.name)
            response.headers["Content-Disposition"] = f'attachment; filename="{safe}.mp4"'
        return response

    async def _pictures(self, request):
        channel, start, end = self._numbers(request, "channel", "from", "to")
        return await self._call(self.archive.pictures, self._device_id(request), channel, start,
                                end)

    async def _picture(self, request):
        try:
            index = int(request.match_info["index"])
        except ValueError:
            raise web.HTTPNotFound()
        try:
            data = await asyncio.get_running_loop().run_in_executor(
                None, self.archive.picture, request.match_info["token"], index)
        except ArchiveError as e:
            return web.Response(status=502, text=str(e))
        return web.Response(body=data, content_type="image/jpeg")

    async def _info(self, request):
        return await self._call(self.archive.info, self._device_id(request))

    async def _image(self, request):
        try:
            body = await request.json()
        except ValueError:
            raise web.HTTPBadRequest(text="needs a JSON body")
        if not isinstance(body, dict):
            raise web.HTTPBadRequest(text="needs a JSON object")
        return await self._call(self.archive.set_image, self._device_id(request), body,
                                bool(body.get("defaults")))
