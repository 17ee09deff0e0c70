"""The callback contract from Python: a stop from inside a callback, a callback that raises,
nothing left after `with`, many clients at once."""
import ctypes
import logging
import threading
import time

import pytest

import trelvik
from trelvik import FrameKind
from trelvik._library import lib
from conftest import Later, collect, wait_until


def test_stop_from_inside_a_callback(sim):
    frames = []
    holder = Later()
    stopped_inside = []

    def on_frame(frame):
        frames.append(frame)
        if len(frames) == 5:
            holder.get().stop()
            stopped_inside.append(not holder.get().running)

    client = holder.set(trelvik.Client(login=sim.login(0), on_frame=on_frame, frames=True))
    handle = client.handle
    # The callback goes on after the stop cleared the handle: wait for what it saw.
    assert wait_until(lambda: not client.running and stopped_inside, 15) == [True]
    # The frames iterator ends, the handle is gone, no frame comes after the stop.
    assert len(list(client.frames(timeout=5))) <= 5  # what was kept, then the end
    time.sleep(0.5)
    assert len(frames) == 5
    assert lib.NET_GetClientParam(handle, ctypes.byref(trelvik.records.ClientParam())) == 0


@pytest.mark.parametrize("callback", ["on_frame", "on_message", "on_picture"])
def test_a_callback_that_raises_is_logged_and_the_stream_goes_on(sim, caplog, callback):
    calls = []

    def raising(*arguments):
        calls.append(arguments)
        raise ValueError(f"host fault {len(calls)}")

    caplog.set_level(logging.ERROR, logger="trelvik")
    with trelvik.Client(login=sim.login(0), frames=True, queue_size=1000,
                        **{callback: raising}) as client:
        video, _ = collect(client, 50, 0)
    assert len(video) >= 50  # the stream went on after the first exception
    assert calls
    faults = [r for r in caplog.records if r.name == "trelvik" and r.exc_info]
    assert faults, "the exception was not logged"
    assert faults[0].exc_info[0] is ValueError
    assert "host fault 1" in caplog.text


def test_nothing_is_left_after_with(sim):
    with pytest.raises(RuntimeError):
        with trelvik.Client(login=sim.login(0)) as client:
            client.wait_connected(10)
            handle = client.handle
            raise RuntimeError("leaves the block")
    assert not client.running and client.handle is None
    assert lib.NET_GetClientParam(handle, ctypes.byref(trelvik.records.ClientParam())) == 0
    from trelvik import _dispatch
    assert client not in _dispatch.registered()
    with pytest.raises(trelvik.Error) as failure:
        client.link_state
    assert failure.value.reason == trelvik.Reason.NO_HANDLE
    client.stop()  # a second stop does nothing


def test_many_clients_at_once_each_get_their_own_frames(sim):
    counts = {}
    clients = []
    for stream in (0, 1, 10):
        counts[stream] = []
        clients.append(trelvik.Client(login=sim.login(stream),
                                      on_frame=counts[stream].append))
    try:
        assert wait_until(lambda: all(len(c) >= 30 for c in counts.values()), 15)
    finally:
        for c in clients:
            c.stop()
    assert {f.codec for f in counts[10] if f.kind == FrameKind.VIDEO} == {trelvik.VideoCodec.H265}
    assert {f.kind for f in counts[1]} == {FrameKind.VIDEO}  # stream 1 carries no sound
    assert {f.codec for f in counts[0] if f.kind == FrameKind.VIDEO} == {trelvik.VideoCodec.H264}


def test_stops_from_other_threads_while_callbacks_run(sim):
    # Each round: frames flow, one thread reads the state while another stops the client.
    from trelvik import _dispatch

    for _ in range(5):
        frames = []
        client = trelvik.Client(login=sim.login(1), on_frame=frames.append)
        assert wait_until(lambda: len(frames) >= 3, 10)
        errors = []

        def read_state():
            for _ in range(200):
                try:
                    client.link_state
                    client.bitrate
                except trelvik.Error as error:  # once stopped: "the client is stopped"
                    if error.reason != trelvik.Reason.NO_HANDLE:
                        errors.append(error)
                    return

        reader = threading.Thread(target=read_state)
        stopper = threading.Thread(target=client.stop)
        reader.start()
        stopper.start()
        stopper.join(10)
        reader.join(10)
        assert not stopper.is_alive() and not reader.is_alive()
        assert not errors
        count = len(frames)
        time.sleep(0.2)
        assert len(frames) == count  # nothing after the stop returned
        assert client not in _dispatch.registered()


def test_a_full_queue_drops_the_oldest_and_counts_them(sim):
    with trelvik.Client(login=sim.login(1), frames=True, queue_size=3) as client:
        assert wait_until(lambda: client.dropped[0] >= 50, 10)  # nobody reads for 2 s
        kept = [next(client.frames(timeout=5)) for _ in range(3)]
        dropped = client.dropped
        fresh = next(client.frames(timeout=5))
    assert dropped[1] == 0
    # What was kept is the newest: in order, and followed by what came next.
    times = [f.time for f in kept] + [fresh.time]
    assert times == sorted(times)
    assert fresh.time - kept[0].time < 0.5  # not the frames of 2 s ago
