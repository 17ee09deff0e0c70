"""Failures reach Python as trelvik.Error with the library's reason code and text: wrong
password, refused port, unknown stream, a device status, unusable URLs and arguments."""

import pytest

import trelvik
from trelvik import Reason
from trelvik import _dispatch
from trelvik._library import lib
from conftest import SIM_PASSWORD, SIM_USER


@pytest.fixture(autouse=True)
def long_reconnect_pause():
    # One attempt per test: the next would come only after the pause.
    trelvik.set_wait_time(2, 3, 60)
    yield
    trelvik.set_wait_time()


def expect_reason(failure, reason):
    assert failure.reason == reason
    assert failure.text == lib.NET_GetErrorText(int(reason)).decode()
    assert str(int(reason)) in str(failure)


@pytest.mark.parametrize("case", ["wrong password", "refused port", "no such stream"])
def test_a_failed_connection_attempt_raises_with_its_reason(sim, refusing_port, case):
    url, password, reason = {
        "wrong password": (sim.url(0), "wrong", Reason.UNAUTHORIZED),
        "refused port": (f"rtsp://127.0.0.1:{refusing_port}/0", SIM_PASSWORD, Reason.REFUSED),
        "no such stream": (f"rtsp://127.0.0.1:{sim.rtsp_port}/live/main", SIM_PASSWORD,
                           Reason.NOT_FOUND),
    }[case]
    with trelvik.Client(url, user=SIM_USER, password=password) as client:
        with pytest.raises(trelvik.Error) as failure:
            client.wait_connected(10)
        # The reason shows at once; the state stays "connecting" while the retry waits.
        assert client.link_state == trelvik.LinkState.CONNECTING
        assert client.last_reason == reason
    expect_reason(failure.value, reason)
    assert failure.value.call == "NET_ClientStartUrl", "a URL start names the URL export"


def test_a_login_start_names_its_export(sim):
    with trelvik.Client(login=sim.login(0, password="wrong")) as client:
        with pytest.raises(trelvik.Error) as failure:
            client.wait_connected(10)
    assert failure.value.call == "NET_ClientStart"


def test_a_stopped_client_has_no_link_state(sim):
    client = trelvik.Client(sim.url(0), user=SIM_USER, password=SIM_PASSWORD)
    handle = client.handle
    client.stop()
    assert lib.NET_GetClientLinkState(handle) == trelvik.LinkState.NO_HANDLE
    assert lib.NET_GetClientLastError(handle) == Reason.NO_HANDLE
    with pytest.raises(trelvik.Error) as failure:
        client.link_state
    assert failure.value.reason == Reason.NO_HANDLE


def test_a_wrong_password_in_the_login_record_gives_unauthorized(sim):
    with trelvik.Client(login=sim.login(0, password="wrong")) as client:
        with pytest.raises(trelvik.Error) as failure:
            client.wait_connected(10)
    expect_reason(failure.value, Reason.UNAUTHORIZED)


def test_another_device_status_carries_the_status(simulator_factory):
    sim = simulator_factory("--fault", "describe-status=454")
    with trelvik.Client(sim.url(0), user=SIM_USER, password=SIM_PASSWORD) as client:
        with pytest.raises(trelvik.Error) as failure:
            client.wait_connected(10)
    assert failure.value.reason == 1454 and failure.value.status == 454


@pytest.mark.parametrize("url", ["http://127.0.0.1/0", "rtsp://127.0.0.1:70000/0",
                                 "rtsp://user:bad%zz@127.0.0.1/0"])
def test_an_unusable_url_fails_in_the_constructor(url):
    before = len(_dispatch.registered())
    with pytest.raises(trelvik.Error) as failure:
        trelvik.Client(url)
    assert failure.value.call == "NET_ClientStartUrl"
    expect_reason(failure.value, Reason.BAD_ADDRESS)
    assert len(_dispatch.registered()) == before  # nothing kept for the failed start


def test_port_zero_fails_with_bad_argument():
    with pytest.raises(trelvik.Error) as failure:
        trelvik.Client(login=trelvik.Login("127.0.0.1", 0))
    expect_reason(failure.value, Reason.BAD_ARGUMENT)


@pytest.mark.parametrize("case", ["wrong password", "refused port"])
def test_device_info_failures_give_their_reason(sim, refusing_port, case):
    port, password, reason = {
        "wrong password": (sim.http_port, "wrong", Reason.UNAUTHORIZED),
        "refused port": (refusing_port, SIM_PASSWORD, Reason.REFUSED),
    }[case]
    with pytest.raises(trelvik.Error) as failure:
        trelvik.device_info("127.0.0.1", port, SIM_USER, password)
    assert failure.value.call == "NET_GetDeviceInfo"
    expect_reason(failure.value, reason)


def test_device_info_from_the_simulator(sim):
    info = trelvik.device_info("127.0.0.1", sim.http_port, SIM_USER, SIM_PASSWORD)
    assert info.device_name == "Trelvik Simulated NVR"
    assert info.channel_count == 4
    assert info.mac_address == "00:1a:2b:3c:4d:5e"
    assert info == trelvik.device_info(login=sim.login(0))


def test_arguments_the_record_cannot_hold_are_refused_before_any_call():
    with pytest.raises(ValueError):
        trelvik.Login("127.0.0.1", password="x" * 33).to_record()
    assert trelvik.Login("127.0.0.1", password="x" * 32).to_record().password == b"x" * 32
    with pytest.raises(ValueError):
        trelvik.Login("127.0.0.1", transport="sctp").to_record()
    with pytest.raises(TypeError):
        trelvik.Client()
    with pytest.raises(TypeError):
        trelvik.Client("rtsp://127.0.0.1/0", login=trelvik.Login("127.0.0.1"))
    assert "secret" not in repr(trelvik.Login("127.0.0.1", password="secret"))


def test_status_codes_and_texts():
    assert trelvik.Error("NET_X", 1454).status == 454
    assert trelvik.Error("NET_X", Reason.TIMEOUT).status == 0
    assert trelvik.Error("NET_X", None, "why").reason is None
    assert isinstance(trelvik.Error("NET_X", 3).reason, Reason)
    assert trelvik.library_version() == trelvik.__version__


def test_the_clients_repr_holds_no_credentials(sim):
    url = f"rtsp://{SIM_USER}:{SIM_PASSWORD}@127.0.0.1:{sim.rtsp_port}/1"
    with trelvik.Client(url) as client:
        text = repr(client)
        assert SIM_PASSWORD not in text and f"127.0.0.1:{sim.rtsp_port}/1" in text
    assert "stopped" in repr(client)
