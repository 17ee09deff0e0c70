"""The library-wide settings and the device controls from Python: alarm polling, the key that
decrypts stream keys, image parameters, the library's diagnostic lines through logging."""
import base64
import logging
import os
import time
import urllib.request

import pytest

import trelvik
from trelvik import Message
from conftest import SIM_PASSWORD, SIM_USER, wait_until

DEFAULT_KEK = "40127364"


def http_get(sim, query):
    request = urllib.request.Request(f"http://127.0.0.1:{sim.http_port}/vb.htm?{query}")
    token = base64.b64encode(f"{SIM_USER}:{SIM_PASSWORD}".encode()).decode()
    request.add_header("Authorization", f"Basic {token}")
    with urllib.request.urlopen(request, timeout=10) as answer:
        return dict(line.split("=", 1) for line in answer.read().decode().split())


def test_alarm_polling_reports_the_devices_alarm(simulator_factory):
    sim = simulator_factory("--alarm")
    messages = []
    trelvik.set_alarm(True, 200)
    try:
        with trelvik.Client(login=sim.login(1), on_message=lambda c, p: messages.append(c)):
            assert wait_until(lambda: messages.count(Message.ALARM) >= 2, 10), messages
            trelvik.set_alarm(False)
            quiet_from = len(messages)
            # Polling off: no alarm after the one that may already be on its way.
            time.sleep(1.0)
            assert messages[quiet_from:].count(Message.ALARM) <= 1
    finally:
        trelvik.set_alarm()


def clip_nals(name):
    with open(os.path.join(os.environ["TRELVIK_CLIP_DIR"], name), "rb") as f:
        return trelvik.nal_units(f.read())


def first_video_nals(sim, count=25):
    with trelvik.Client(login=sim.login(1), frames=True, queue_size=200) as client:
        video = []
        for frame in client.frames(timeout=10):
            if frame.kind == trelvik.FrameKind.VIDEO:
                video.append(frame)
            if len(video) == count:
                break
    return [n for f in video for n in trelvik.nal_units(f.data)]


def test_the_key_encryption_key_decides_whether_the_stream_descrambles(simulator_factory):
    sim = simulator_factory("--kek", "K3y-4711")
    expected = clip_nals("h264_640x360.h264")
    try:
        wrong = first_video_nals(sim)
        assert wrong and wrong != expected[:len(wrong)]
        trelvik.set_key_encryption_key("K3y-4711")
        right = first_video_nals(sim)
        assert right == expected[:len(right)]
    finally:
        trelvik.set_key_encryption_key(DEFAULT_KEK)
    with pytest.raises(ValueError):
        trelvik.set_key_encryption_key("short")


def test_image_parameters_reach_the_device(sim):
    with trelvik.Client(login=sim.login(1)) as client:
        client.wait_connected(10)
        client.set_image_params(11, 22, 33, 44)
        assert http_get(sim, "getbrightness&getcontrast&getsaturation&getsharpness") == {
            "getbrightness": "11", "getcontrast": "22", "getsaturation": "33",
            "getsharpness": "44"}
        # Reading back gives what the library's own table holds: it never asks the device.
        held = client.image_params
        assert sorted(held) == ["brightness", "contrast", "saturation", "sharpness"]
        assert all(value is None or len(value) == 1 for value in held.values())
    with pytest.raises(trelvik.Error):
        client.image_params  # a stopped client has no handle


def test_library_lines_reach_logging(sim, caplog):
    caplog.set_level(logging.DEBUG, logger="trelvik.library")
    trelvik.log_to_python(trelvik.LogLevel.INFO)
    try:
        with trelvik.Client(login=sim.login(1)) as client:
            client.wait_connected(10)
    finally:
        trelvik.log_to_stderr()
    lines = [r for r in caplog.records if r.name == "trelvik.library"]
    assert lines, "no diagnostic line came through logging"
    assert all(r.levelno in (logging.INFO, logging.ERROR) for r in lines)
    assert all(SIM_PASSWORD not in r.getMessage() for r in lines)
