"""Finds and loads libtrelvik.so and declares the prototypes of the exports the package calls.

Search order: the TRELVIK_LIBRARY environment variable (a path to the library), the package's
own folder (a wheel carries the library there), the library folder of the prefix the package
was installed into (written by cmake --install into _install_paths.py), then the system's
loader (LD_LIBRARY_PATH, ld.so.cache).
"""
import ctypes
import ctypes.util
import importlib
import os
from typing import Any, Dict, Iterator, List, Optional, Tuple

from . import records as r

SONAME = "libtrelvik.so.0"
PLAYER_SONAME = "libmirelo.so.0"

i32, u32 = ctypes.c_int32, ctypes.c_uint32
u8p = ctypes.POINTER(ctypes.c_uint8)

# The callback types of netsdk.h (the C calling convention: NET_CALL is empty here).
MessageCallback = ctypes.CFUNCTYPE(None, i32, i32, ctypes.c_ssize_t, u32)
StreamCallback = ctypes.CFUNCTYPE(None, i32, u8p, i32, ctypes.c_void_p, u32)
DecodeCallback = ctypes.CFUNCTYPE(None, i32, i32, u8p, i32, i32, i32, i32, u32)
LogCallback = ctypes.CFUNCTYPE(None, i32, ctypes.c_char_p, ctypes.c_void_p)
DrawCallback = ctypes.CFUNCTYPE(None, i32, u8p, i32, i32, i32, ctypes.c_void_p)

_login = ctypes.POINTER(r.DeviceLoginInfo)
_i32p = ctypes.POINTER(i32)
_p = ctypes.POINTER
_names = ctypes.POINTER(ctypes.c_char_p)

# name: (result, argument types)
PROTOTYPES: Dict[str, Tuple[Any, List[Any]]] = {
    "NET_Startup": (i32, []),
    "NET_Cleanup": (i32, []),
    "NET_SetWaitTime": (None, [i32, i32, i32]),
    "NET_SetAlarm": (None, [i32, i32]),
    "NET_SetIfUseHiCodec": (i32, [i32]),
    "NET_GetDeviceInfo": (i32, [_login, ctypes.POINTER(r.DeviceInfoRecord)]),
    "NET_ClientStart": (i32, [_login, StreamCallback]),
    "NET_ClientStartUrl": (i32, [ctypes.c_char_p, _login, StreamCallback]),
    "NET_ClientStartUrlEx": (i32, [ctypes.c_char_p, _login, StreamCallback,
                                   ctypes.POINTER(r.NetUrlOptions)]),
    "NET_ClientStop": (i32, [i32]),
    "NET_ClientSetWnd": (i32, [i32, i32]),
    "NET_ClientRefreshWnd": (i32, [i32]),
    "NET_GetClientLinkState": (i32, [i32]),
    "NET_GetBitStreamInfo": (i32, [i32, _i32p, _i32p]),
    "NET_ClientSetVideoParam": (i32, [i32, i32, i32, i32, i32, i32]),
    "NET_ClientGetVideoParam": (i32, [i32] + [ctypes.c_char_p] * 4),
    "NET_ClientPlayAudio": (i32, [i32]),
    "NET_ClientStopAudio": (i32, [i32]),
    "NET_ClientCapturePicture": (i32, [i32, ctypes.c_char_p, i32]),
    "NET_ClientStartRecord": (i32, [i32, ctypes.c_char_p, i32]),
    "NET_ClientStopRecord": (i32, [i32]),
    "NET_GetClientParam": (i32, [i32, ctypes.POINTER(r.ClientParam)]),
    "NET_ShowRect": (None, [i32, ctypes.POINTER(r.NetRect)]),
    "NET_SetDecodeCallback": (None, [i32, DecodeCallback, u32]),
    "NET_SetDrawCallback": (None, [i32, DrawCallback]),
    "NET_SetLogCallback": (None, [LogCallback, i32, ctypes.c_void_p]),
    "NET_SetKeyEncryptionKey": (i32, [ctypes.c_char_p]),
    "NET_GetVersion": (ctypes.c_char_p, []),
    "NET_GetLastError": (i32, []),
    "NET_GetClientLastError": (i32, [i32]),
    "NET_GetErrorText": (ctypes.c_char_p, [i32]),
    "NET_SearchRecordFile": (i32, [_login, ctypes.POINTER(r.RecordSearchRequest),
                                   ctypes.POINTER(r.RecordFileInfo), i32, _i32p, i32]),
    "NET_SearchRecordStatus": (i32, [_login, ctypes.POINTER(r.RecordSearchRequest),
                                     ctypes.POINTER(r.RecordDayStatus), i32]),
    "NET_SearchRecordStatus2": (i32, [_login, ctypes.POINTER(r.RecordSearchRequest),
                                      ctypes.POINTER(r.RecordDayStatus), i32]),
    "NET_PlayBackStart": (i32, [_login, ctypes.POINTER(r.RecordFileInfo), i32]),
    "NET_PlayBackStop": (None, [i32]),
    "NET_PlayBackPause": (i32, [i32, i32]),
    "NET_PlayBackSpeed": (i32, [i32, i32]),
    "NET_PlayBackSeek": (i32, [i32, i32]),
    "NET_PlayBackByFrame": (i32, [i32]),
    "NET_DownloadRecordFileStart": (i32, [_login, ctypes.POINTER(r.RecordFileInfo),
                                          ctypes.c_char_p]),
    "NET_DownloadRecordFileStop": (None, [i32]),
    "NET_TalkGetHandle": (i32, [_login]),
    "NET_ClientStartTalk": (i32, [i32]),
    "NET_ClientStopTalk": (None, [i32]),
    "NET_SearchPicture": (i32, [_login, _p(r.PictureQuery), _p(r.PictureRecord), i32, _i32p,
                                i32]),
    "NET_GetPictureData": (i32, [_login, _p(r.PictureRecord), _p(r.PictureInfo), u8p]),
    "NET_SavePictureFile": (i32, [_login, _p(r.PictureRecord), i32, _names]),
    "NET_GetFaceLibList": (i32, [_login, _p(r.FaceLibEntry), i32, _i32p]),
    "NET_AddFaceLib": (i32, [_login, _p(r.FaceLibRecord), i32]),
    "NET_DelFaceLib": (i32, [_login, _p(r.FaceLibRecord), i32]),
    "NET_GetFaceListFromLib": (i32, [_login, _p(r.FaceLibRecord), _p(r.FaceListEntry), i32,
                                     _i32p]),
    "NET_GetFacePicFromLib": (i32, [_login, _p(r.FaceId), _p(r.FaceLibRecord), u8p, i32, _i32p]),
    "NET_ExtraFacePic": (i32, [_login, u8p, _p(r.FaceInfo), u8p, u8p, i32]),
    "NET_AddFacePic2Lib": (i32, [_login, _p(r.FaceLibRecord), _p(r.FaceInfo), u8p, u8p]),
    "NET_DelFacePicFromLib": (i32, [_login, _p(r.FaceId), _p(r.FaceLibRecord)]),
    "NET_SearchFacePicture": (i32, [_login, _p(r.FaceSearchQuery), u8p, _p(r.FacePicRecord), i32,
                                    _i32p, i32]),
    "NET_SaveFacePictureFile": (i32, [_login, _p(r.FacePicRecord), i32, _names, _names]),
    "NET_SaveFacePictureFileEx": (i32, [_login, _p(r.FacePicRecord), i32, _names, _names,
                                        _i32p]),
    "NET_ExtraFacePic2": (i32, [_login, u8p, _p(r.FaceExtractResult)]),
    "NET_AddFacePic2Lib2": (i32, [_login, _p(r.FaceAddRecord2), u8p]),
    "NET_AddFacePic2LibNew2": (i32, [_login, _p(r.FaceAddRecord3), u8p]),
}


def _candidates() -> Iterator[str]:
    explicit = os.environ.get("TRELVIK_LIBRARY")
    if explicit:
        yield explicit
        return
    here = os.path.dirname(os.path.abspath(__file__))
    yield os.path.join(here, SONAME)
    try:  # written by cmake --install; absent in the source tree and in a wheel
        paths = importlib.import_module("._install_paths", __package__)
        yield os.path.normpath(os.path.join(here, paths.LIBRARY_DIR, SONAME))
    except ImportError:
        pass
    yield SONAME
    found: Optional[str] = ctypes.util.find_library("trelvik")
    if found:
        yield found


def _load() -> ctypes.CDLL:
    tried: List[str] = []
    for path in _candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append(path)
            continue
        # A player library beside the client library is loaded first, so that the client
        # library's dependency resolves to it whatever the client library's run path says.
        player = os.path.join(os.path.dirname(path), PLAYER_SONAME)
        try:
            if os.sep in path and os.path.exists(player):
                ctypes.CDLL(player, mode=ctypes.RTLD_GLOBAL)
            return ctypes.CDLL(path)
        except OSError as error:
            tried.append(f"{path} ({error})")
    raise ImportError("libtrelvik.so not found; tried: " + "; ".join(tried) +
                      ". Set TRELVIK_LIBRARY to its path or add its folder to LD_LIBRARY_PATH.")


def _declare(lib: ctypes.CDLL) -> ctypes.CDLL:
    for name, (result, arguments) in PROTOTYPES.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


lib = _declare(_load())

# The player library the client library loaded (by its soname: the one already in the
# process): the media time of a decoded picture comes from it.
player = ctypes.CDLL(PLAYER_SONAME)
player.Orv_GetPictureTime.restype = i32
player.Orv_GetPictureTime.argtypes = [i32, ctypes.POINTER(ctypes.c_int64)]
