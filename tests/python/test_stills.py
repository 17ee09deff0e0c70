"""Still pictures and face libraries of the simulator's command port. Its pictures: 30 JPEGs
over the catalogue's two hours (channel + 1 at byte 2, time at 8 of each record). Its face
libraries: two of three faces each, a 32-bit id at 0 and a name at 4 of each library record; 20
recorded face pictures, every fifth without a second picture."""
import ctypes
import struct
import time

import pytest

import trelvik
from trelvik import Recorder, face_count


@pytest.fixture
def recorder(simulator_factory):
    return Recorder("127.0.0.1", simulator_factory().command_port)


def picture_query():
    now = int(time.time())
    return (0, 0, now - 3 * 3600, now + 3600)  # every channel and type, around the catalogue


def library(identifier, name=""):
    return struct.pack("<I", identifier) + name.encode().ljust(264, b"\0")


def text(data, start, width):
    return data[start:start + width].split(b"\0", 1)[0].decode()


def test_pictures_are_found_fetched_and_saved(recorder, tmp_path):
    records = recorder.search_pictures(picture_query())
    assert len(records) == 30
    first = records[0]
    info, data = recorder.picture(first)
    assert data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9"  # a whole JPEG
    assert len(data) == first.size == info.length
    paths = [tmp_path / "new" / f"{i}.jpg" for i in range(3)]
    assert recorder.save_pictures(records[:3], paths) == 3
    assert paths[0].read_bytes() == data
    assert [p.stat().st_size for p in paths] == [r.size for r in records[:3]]


def test_the_picture_search_stops_at_its_capacity(recorder):
    assert len(recorder.search_pictures(picture_query(), capacity=20)) == 20
    assert recorder.search_pictures(picture_query(), capacity=0) == []
    now = int(time.time())
    assert recorder.search_pictures((0, 0, now + 3600, now + 7200)) == []


def test_a_picture_larger_than_its_record_says_fails(recorder):
    record = recorder.search_pictures(picture_query(), capacity=1)[0]
    record.size -= 1  # the buffer is sized by the record
    with pytest.raises(trelvik.Error) as failure:
        recorder.picture(record)
    assert failure.value.call == "NET_GetPictureData"


def test_face_libraries_and_their_faces(recorder):
    libraries = recorder.face_libraries()
    assert len(libraries) == 2 and [face_count(e) for e in libraries] == [3, 3]
    recorder.add_face_libraries(library(40, "visitors"))
    names = {struct.unpack_from("<I", e)[0]: text(e, 4, 128) for e in recorder.face_libraries()}
    assert names[40] == "visitors" and len(names) == 3
    with pytest.raises(trelvik.Error):
        recorder.add_face_libraries(library(40, "again"))  # the id is taken

    picture = b"\xff\xd8" + bytes(range(256)) * 4 + b"\xff\xd9"
    record = (struct.pack("<II", 40, len(picture)) + b"guest1".ljust(64, b"\0") +
              b"Guest One".ljust(64, b"\0")).ljust(276, b"\0")
    recorder.add_face2(record, picture)
    faces = recorder.faces_in(library(40))
    assert [text(f, 0, 64) for f in faces] == ["guest1"]
    face_id = faces[0][:64]
    assert recorder.face_picture(face_id, library(40)) == picture
    with pytest.raises(trelvik.Error):
        recorder.face_picture(face_id, library(40), capacity=len(picture) - 1)
    recorder.delete_face(face_id, library(40))
    assert recorder.faces_in(library(40)) == []
    recorder.delete_face_libraries(library(40))
    assert len(recorder.face_libraries()) == 2


def test_face_pictures_are_searched_and_saved(recorder, tmp_path):
    records = recorder.search_face_pictures(bytes(372))
    assert len(records) == 20
    faces = [tmp_path / "faces" / f"face_{i}.jpg" for i in range(20)]
    scenes = [tmp_path / "scenes" / f"scene_{i}.jpg" for i in range(20)]
    assert recorder.save_face_pictures(records, faces, scenes) == 36
    assert all(p.read_bytes()[:2] == b"\xff\xd8" for p in faces)
    assert sum(p.exists() for p in scenes) == 16
    assert len(recorder.search_face_pictures(bytes(372), capacity=5)) == 5


@pytest.mark.parametrize("call", [
    lambda r: r.add_face2(struct.pack("<II", 1, 10).ljust(276, b"\0"), b"short"),
    lambda r: r.add_face3(bytes(308), b"data"),  # announces 0 bytes
    lambda r: r.add_face(library(1), bytes(96), b"picture"),
    lambda r: r.search_face_pictures(bytes(372), b"data"),
    lambda r: r.extract_face(bytes(268) + b"data"),
    lambda r: r.faces_in(bytes(100)),  # not a library record
])
def test_lengths_that_differ_from_the_bytes_given_are_refused_before_the_call(call):
    # A record announcing more bytes than given would make the library read past them.
    recorder = Recorder("127.0.0.1", 1)  # nothing is sent: the port is never asked
    with pytest.raises(ValueError):
        call(recorder)


def test_an_unreachable_device(tmp_path):
    recorder = Recorder("127.0.0.1", 1)
    for call in (lambda: recorder.search_pictures(picture_query()), recorder.face_libraries,
                 lambda: recorder.search_face_pictures(bytes(372))):
        with pytest.raises(trelvik.Error):
            call()
    assert recorder.save_pictures([trelvik.records.PictureRecord()], [tmp_path / "x"]) == 0


def test_a_huge_announced_picture_size_is_bounded_before_the_buffer_is_made(monkeypatch):
    # The record's size comes from the device; the library never writes more than its bound.
    sized = []

    def get_picture_data(login, record, info, data):
        sized.append(ctypes.sizeof(data))
        return 0

    monkeypatch.setattr(trelvik._library.lib, "NET_GetPictureData", get_picture_data)
    record = trelvik.records.PictureRecord(size=64 << 20)
    with pytest.raises(trelvik.Error):
        Recorder("127.0.0.1", 1).picture(record)
    assert sized == [trelvik.pictures.MAX_PICTURE_BYTES]
