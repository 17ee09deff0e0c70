"""A device's live stream for the page: one trelvik.Client whose frames become fragmented MP4
for the browser's Media Source Extensions, sent to every page that watches it, with the link
state, the measured rate and the reconnections as they happen. For a stream the browser cannot
decode, a second client decodes pictures (only while a page asks for them) and sends them as
JPEG.

Threads: the clients' callbacks run on the library's threads and only hand their data to the
server's event loop (call_soon_threadsafe); everything else, the muxing and the fan-out
included, runs on that loop. A LiveStream lives as long as the server.
"""
import asyncio
import io
import json
import logging
import struct
import time

import trelvik
from trelvik import FrameKind, LinkState, Message, VideoCodec

from . import fmp4

log = logging.getLogger("trelvik.view")

# Binary messages to the page: kind, frame index, the server's wall clock in ms, then the body.
HEADER = struct.Struct(">BxxxId")
INIT, FRAGMENT, PICTURE = 0, 1, 2

QUEUE_LIMIT = 120  # messages waiting for a slow page before it skips to the next key frame
GOP_LIMIT = 600  # fragments kept since the last key frame for pages that join
PICTURE_INTERVAL_S = 0.1  # at most ten decoded pictures a second
STATUS_INTERVAL_S = 1.0

_LINK_TEXT = {LinkState.CONNECTED: "connected", LinkState.CONNECTING: "connecting",
              LinkState.RECONNECTING: "reconnecting", LinkState.FAILED: "given up"}
_EVENTS = {Message.LINK_OK: "connected", Message.LINK_CONNECTING: "connecting",
           Message.LINK_RECONNECT: "link lost, reconnecting",
           Message.LINK_FAILED: "link given up"}


class Watcher:
    """One page watching a stream: its messages go out in order through a bounded queue."""

    def __init__(self, ws):
        self.ws = ws
        self.queue = asyncio.Queue()
        self.wants_pictures = False
        self.skipping = False  # the queue overflowed: fragments wait for a key frame

    def offer(self, message, key=False, droppable=True):
        if droppable:
            if self.skipping and not key:
                return
            if self.queue.qsize() >= QUEUE_LIMIT:
                self.skipping = True
                return
            self.skipping = False
        self.queue.put_nowait(message)

    async def pump(self):
        while True:
            message = await self.queue.get()
            if message is None:
                return
            if isinstance(message, str):
                await self.ws.send_str(message)
            else:
                await self.ws.send_bytes(message)


class LiveStream:
    def __init__(self, loop, device, stream):
        self.loop = loop
        self.device = device
        self.stream = stream
        self.id = f"{device.id}-{stream}"
        self.label = device.name if device.url else f"{device.name}/{stream}"
        self.client = None
        self.watchers = set()
        self.status = {"type": "status", "link": "starting", "kbit": 0, "fps": 0, "reason": ""}
        self.events = []  # the last few link events, (wall time, text)
        self.format_message = None  # the codec description sent before the init segment
        self.init_message = None
        self._joiner = None
        self._writer = None
        self._parameter_sets = {}
        self._gop = []  # fragments since the last key frame
        self._index = 0  # video access units from the library so far
        self._timeline = fmp4.Timeline()
        self._pictures = None  # the decoding client, while a page wants pictures

    # ---- life ----

    def start(self):
        try:
            self.client = self._make_client(on_frame=self._frame_from_library,
                                            on_message=self._message_from_library)
        except trelvik.Error as e:
            self._event(f"cannot start: {e.text}")
            self.status = dict(self.status, link="failed", reason=e.text)

    def _make_client(self, **callbacks):
        d = self.device
        if d.url:
            return trelvik.Client(d.url, transport=d.transport, user=d.user,
                                  password=d.password, **callbacks)
        return trelvik.Client(login=d.login(self.stream), **callbacks)

    def stop(self):
        """Stops the clients (it blocks: call it on a worker thread, then close())."""
        for client in (self._pictures, self.client):
            if client is not None:
                client.stop()

    def close(self):
        """Ends every page's WebSocket (on the loop, after stop())."""
        self._pictures = self.client = None
        for watcher in self.watchers:
            watcher.queue.put_nowait(None)

    def describe(self):
        return {"id": self.id, "label": self.label, "device": self.device.id}

    # ---- from the library's threads ----

    def _frame_from_library(self, frame):
        if frame.kind == FrameKind.VIDEO:
            self.loop.call_soon_threadsafe(self._video, frame, time.monotonic())

    def _message_from_library(self, code, parameter):
        if code in _EVENTS:
            self.loop.call_soon_threadsafe(self._link_event, code)

    # ---- on the loop ----

    def _event(self, text):
        self.events = (self.events + [(time.time(), text)])[-20:]
        self._broadcast(json.dumps({"type": "event", "time": time.time(), "text": text}),
                        droppable=False)

    def _link_event(self, code):
        text = _EVENTS[code]
        if code in (Message.LINK_RECONNECT, Message.LINK_FAILED):
            reason = self._reason()
            if reason:
                text += f": {reason}"
        self._event(text)
        self.refresh_status()

    def _reason(self):
        client = self.client
        if client is None:
            return ""
        try:
            reason = client.last_reason
        except trelvik.Error:
            return ""
        return "" if reason == trelvik.Reason.NONE else trelvik.runtime.error_text(reason)

    def refresh_status(self):
        client = self.client
        if client is None:
            return
        try:
            link = client.link_state
            rate = client.bitrate
        except trelvik.Error:
            return
        status = {"type": "status", "link": _LINK_TEXT.get(link, str(link)),
                  "kbit": rate.kbit_per_second if rate else 0,
                  "fps": rate.frames_per_second if rate else 0,
                  "reason": self._reason() if link != LinkState.CONNECTED else ""}
        self.status = status
        self._broadcast(json.dumps(status), droppable=False)

    def _video(self, frame, arrival):
        codec = fmp4.H265 if frame.codec == VideoCodec.H265 else fmp4.H264
        if self._joiner is None or self._joiner.codec != codec:
            self._joiner = fmp4.AccessUnits(codec)
            self._parameter_sets = {}
        unit = self._joiner.add(frame.data)
        if unit is None:
            return
        self._index += 1
        self._parameter_sets.update(unit.parameter_sets)
        if unit.key and fmp4.StreamFormat.complete(codec, self._parameter_sets):
            try:
                stream_format = fmp4.StreamFormat(codec, self._parameter_sets)
            except ValueError as e:
                self._event(f"unreadable parameter sets: {e}")
                return
            if self._writer is None or self._writer.format != stream_format:
                self._new_format(stream_format)
        if self._writer is None:
            return  # waiting for the first key frame with its parameter sets
        sample = self._timeline.next(frame.presentation_time, arrival, frame.frame_rate)
        body = self._writer.fragment(unit, sample)
        message = HEADER.pack(FRAGMENT, self._index, time.time() * 1000) + body
        if unit.key:
            self._gop = []
        if len(self._gop) < GOP_LIMIT:
            self._gop.append(message)
        for watcher in self.watchers:
            if not watcher.wants_pictures:
                watcher.offer(message, key=unit.key)

    def _new_format(self, stream_format):
        self._writer = fmp4.Fmp4Writer(stream_format)
        self._gop = []
        self.format_message = json.dumps({
            "type": "format", "codec": stream_format.codec_string,
            "mime": f'video/mp4; codecs="{stream_format.codec_string}"',
            "width": stream_format.width, "height": stream_format.height,
            "name": "H.265" if stream_format.codec == fmp4.H265 else "H.264"})
        self.init_message = HEADER.pack(INIT, self._index, time.time() * 1000) + \
            self._writer.init_segment()
        for watcher in self.watchers:
            if not watcher.wants_pictures:
                watcher.offer(self.format_message, droppable=False)
                watcher.offer(self.init_message, droppable=False)

    def _broadcast(self, text, droppable=True):
        for watcher in self.watchers:
            watcher.offer(text, droppable=droppable)

    # ---- pages ----

    def add(self, watcher):
        """A page starts watching: what it needs to start at once, then the live messages."""
        self.watchers.add(watcher)
        watcher.offer(json.dumps(self.status), droppable=False)
        for when, text in self.events:
            watcher.offer(json.dumps({"type": "event", "time": when, "text": text}),
                          droppable=False)
        if self.init_message is not None:
            watcher.offer(self.format_message, droppable=False)
            watcher.offer(self.init_message, droppable=False)
            for message in self._gop:
                watcher.offer(message, droppable=False)

    def remove(self, watcher):
        self.watchers.discard(watcher)
        watcher.queue.put_nowait(None)
        self._update_pictures()

    def want_pictures(self, watcher):
        """The page cannot decode the stream: it gets decoded pictures instead."""
        watcher.wants_pictures = True
        self._update_pictures()

    def _update_pictures(self):
        wanted = any(w.wants_pictures for w in self.watchers)
        if wanted and self._pictures is None:
            last = [0.0]

            def on_picture(picture):
                now = time.monotonic()
                if now - last[0] < PICTURE_INTERVAL_S:
                    return
                last[0] = now
                jpeg = _jpeg(picture)
                self.loop.call_soon_threadsafe(self._picture, jpeg)

            try:
                self._pictures = self._make_client(on_picture=on_picture)
                self._event("decoding pictures on the server for this browser")
            except trelvik.Error as e:
                self._event(f"cannot decode pictures: {e.text}")
        elif not wanted and self._pictures is not None:
            pictures, self._pictures = self._pictures, None
            self.loop.run_in_executor(None, pictures.stop)

    def _picture(self, jpeg):
        message = HEADER.pack(PICTURE, self._index, time.time() * 1000) + jpeg
        for watcher in self.watchers:
            if watcher.wants_pictures:
                watcher.offer(message, key=True)


def _jpeg(picture):
    from PIL import Image  # python3-pil, needed only for decoded pictures

    out = io.BytesIO()
    Image.fromarray(picture.to_rgb()).save(out, "JPEG", quality=80)
    return out.getvalue()
