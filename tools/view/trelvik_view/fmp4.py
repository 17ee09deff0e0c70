"""Fragmented MP4 for Media Source Extensions: an initialization segment from a stream's
parameter sets, then one fragment (moof + mdat) per access unit, so that a browser can show
each picture as soon as it arrived.

The live path hands over H.264 or H.265 in Annex B form, either one NAL unit per call or a whole
access unit per call. AccessUnits joins what it is given into access units; Fmp4Writer writes
them; Timeline gives each access unit its decode time, composition offset and duration from
the pictures' presentation times. All are plain objects used by one thread (the server's event
loop).
"""
import heapq
import struct

from trelvik import nal_units

from .bitstream import BitReader, unescape

TIMESCALE = 90000  # ticks per second of the video track

H264, H265 = "h264", "h265"

# NAL unit types.
_H264_VCL = range(1, 6)
_H264_IDR, _H264_SEI, _H264_SPS, _H264_PPS, _H264_AUD = 5, 6, 7, 8, 9
_H265_VCL = range(0, 32)
_H265_KEY = range(16, 22)  # IDR, CRA and BLA pictures
_H265_VPS, _H265_SPS, _H265_PPS, _H265_AUD = 32, 33, 34, 35
_H265_SEI = (39, 40)


def nal_type(codec, nal):
    return (nal[0] >> 1) & 0x3F if codec == H265 else nal[0] & 0x1F


class AccessUnit:
    """The NAL units of one picture (parameter sets kept apart) and whether it is a key frame."""

    __slots__ = ("nals", "key", "parameter_sets")

    def __init__(self, nals, key, parameter_sets):
        self.nals = nals
        self.key = key
        self.parameter_sets = parameter_sets  # {type: nal} seen with this picture


class AccessUnits:
    """Joins the NAL units of successive calls into access units.

    A call's units end an access unit once they hold a coded slice: the live path hands over
    either a picture's only slice or a whole access unit per call. Parameter sets, delimiters
    and SEI that come in calls of their own wait for the picture they belong to.
    """

    def __init__(self, codec):
        self.codec = codec
        self._pending = []  # units waiting for their picture's slice
        self._parameter_sets = {}

    def add(self, data):
        """The access unit that `data` completes, or None."""
        codec = self.codec
        for nal in nal_units(data):
            kind = nal_type(codec, nal)
            if codec == H265:
                if kind in (_H265_VPS, _H265_SPS, _H265_PPS):
                    self._parameter_sets[kind] = nal
                    continue
                if kind == _H265_AUD:
                    continue
            else:
                if kind in (_H264_SPS, _H264_PPS):
                    self._parameter_sets[kind] = nal
                    continue
                if kind == _H264_AUD:
                    continue
            self._pending.append(nal)
        vcl = _H265_VCL if codec == H265 else _H264_VCL
        if not any(nal_type(codec, nal) in vcl for nal in self._pending):
            return None
        units, self._pending = self._pending, []
        key_types = _H265_KEY if codec == H265 else (_H264_IDR,)
        key = any(nal_type(codec, nal) in key_types for nal in units)
        sets, self._parameter_sets = self._parameter_sets, {}
        return AccessUnit(units, key, sets)


def _box(kind, *payloads):
    data = b"".join(payloads)
    return struct.pack(">I4s", 8 + len(data), kind) + data


def _full_box(kind, version, flags, *payloads):
    return _box(kind, struct.pack(">I", (version << 24) | flags), *payloads)


_MATRIX = struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)


class StreamFormat:
    """What the initialization segment describes: codec, parameter sets, picture size and the
    codec string a browser is asked about ("avc1.64001F")."""

    def __init__(self, codec, parameter_sets):
        self.codec = codec
        self.parameter_sets = dict(parameter_sets)
        if codec == H265:
            self._h265(self.parameter_sets[_H265_SPS])
        else:
            self._h264(self.parameter_sets[_H264_SPS])

    @classmethod
    def complete(cls, codec, parameter_sets):
        need = (_H265_VPS, _H265_SPS, _H265_PPS) if codec == H265 else (_H264_SPS, _H264_PPS)
        return all(kind in parameter_sets for kind in need)

    def __eq__(self, other):
        return isinstance(other, StreamFormat) and (self.codec, self.parameter_sets) == (
            other.codec, other.parameter_sets)

    def _h264(self, sps):
        if len(sps) < 4:
            raise ValueError("H.264 sequence parameter set too short")
        self.profile, self.compatibility, self.level = sps[1], sps[2], sps[3]
        self.codec_string = "avc1.%02X%02X%02X" % (sps[1], sps[2], sps[3])
        self.width, self.height = _h264_size(sps)

    def _h265(self, sps):
        rbsp = unescape(sps[2:])
        if len(rbsp) < 13:
            raise ValueError("H.265 sequence parameter set too short")
        self.ptl = rbsp[1:13]  # general profile, tier, flags and level
        space, tier, profile = self.ptl[0] >> 6, (self.ptl[0] >> 5) & 1, self.ptl[0] & 0x1F
        compatibility = int.from_bytes(self.ptl[1:5], "big")
        reversed_bits = int(f"{compatibility:032b}"[::-1], 2)
        constraints = self.ptl[5:11].rstrip(b"\0")
        self.codec_string = "hvc1.%s%d.%X.%s%d" % ("" if space == 0 else "ABC"[space - 1],
                                                   profile, reversed_bits, "HL"[tier == 0],
                                                   self.ptl[11])
        if constraints:
            self.codec_string += "." + ".".join("%X" % b for b in constraints)
        self.chroma, self.depth_luma, self.depth_chroma, self.width, self.height = \
            _h265_layout(rbsp)

    def sample_entry(self):
        common = struct.pack(">6xH16xHHIIIH32sHh", 1, self.width, self.height, 0x480000,
                             0x480000, 0, 1, b"", 0x18, -1)
        sets = self.parameter_sets
        if self.codec == H265:
            arrays = b"".join(
                struct.pack(">BHH", 0x80 | kind, 1, len(sets[kind])) + sets[kind]
                for kind in (_H265_VPS, _H265_SPS, _H265_PPS))
            config = (bytes([1]) + self.ptl[:12] + struct.pack(
                ">HBBBBHBB", 0xF000, 0xFC, 0xFC | self.chroma, 0xF8 | self.depth_luma,
                0xF8 | self.depth_chroma, 0, 0x0F, 3) + arrays)
            return _box(b"hvc1", common, _box(b"hvcC", config))
        sps, pps = sets[_H264_SPS], sets[_H264_PPS]
        config = (bytes([1, self.profile, self.compatibility, self.level, 0xFF, 0xE1]) +
                  struct.pack(">H", len(sps)) + sps + bytes([1]) + struct.pack(">H", len(pps)) +
                  pps)
        return _box(b"avc1", common, _box(b"avcC", config))


def _h264_size(sps):
    """Width and height of an H.264 sequence parameter set (after cropping)."""
    r = BitReader(unescape(sps[1:]))
    profile = r.bits(8)
    r.bits(16)  # constraint flags, level
    r.ue()  # seq_parameter_set_id
    chroma = 1
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135):
        chroma = r.ue()
        if chroma == 3:
            r.bits(1)
        r.ue()
        r.ue()  # bit depths
        r.bits(1)
        if r.bits(1):  # scaling matrices present
            for i in range(8 if chroma != 3 else 12):
                if r.bits(1):
                    _skip_scaling_list(r, 16 if i < 6 else 64)
    r.ue()  # log2_max_frame_num_minus4
    order = r.ue()
    if order == 0:
        r.ue()
    elif order == 1:
        r.bits(1)
        r.se()
        r.se()
        for _ in range(r.ue()):
            r.se()
    r.ue()  # max_num_ref_frames
    r.bits(1)
    width_mbs, height_units = r.ue() + 1, r.ue() + 1
    frame_mbs_only = r.bits(1)
    if not frame_mbs_only:
        r.bits(1)
    r.bits(1)
    width, height = width_mbs * 16, height_units * 16 * (2 - frame_mbs_only)
    if r.bits(1):  # frame cropping
        left, right, top, bottom = r.ue(), r.ue(), r.ue(), r.ue()
        crop_x = 1 if chroma == 0 else 2 if chroma in (1, 2) else 1
        crop_y = (1 if chroma in (0, 3) or chroma == 2 else 2) * (2 - frame_mbs_only)
        width -= (left + right) * crop_x
        height -= (top + bottom) * crop_y
    return width, height


def _skip_scaling_list(r, size):
    last = scale = 8
    for _ in range(size):
        if scale:
            scale = (last + r.se() + 256) % 256
        last = scale or last


def _h265_layout(rbsp):
    """Chroma format, bit depths and picture size of an H.265 SPS (its RBSP after the NAL
    header)."""
    r = BitReader(rbsp)
    r.bits(4)
    sub_layers = r.bits(3)
    r.bits(1)
    r.bits(96)  # general profile, tier, flags, level
    present = [(r.bits(1), r.bits(1)) for _ in range(sub_layers)]
    if sub_layers:
        r.bits(2 * (8 - sub_layers))
    for profile_present, level_present in present:
        r.bits(88 if profile_present else 0)
        r.bits(8 if level_present else 0)
    r.ue()  # sps_seq_parameter_set_id
    chroma = r.ue()
    if chroma == 3:
        r.bits(1)
    width, height = r.ue(), r.ue()
    if r.bits(1):  # conformance window
        sub_x = 2 if chroma in (1, 2) else 1
        sub_y = 2 if chroma == 1 else 1
        left, right, top, bottom = r.ue(), r.ue(), r.ue(), r.ue()
        width -= (left + right) * sub_x
        height -= (top + bottom) * sub_y
    return chroma, r.ue(), r.ue(), width, height


# Pictures a picture may come after in decode order though shown before them: one or two
# B-frames, as cameras send them. Deeper reordering still shows each picture at its time (the
# offsets are signed); a larger depth would make the durations follow a rate change later.
REORDER_DEPTH = 2
START_TICKS = TIMESCALE  # where the first picture's presentation time lies on the timeline
JUMP_S = 5.0  # presentation times this far off the arrival clock start a new stretch


class SampleTime:
    __slots__ = ("decode", "offset", "duration")

    def __init__(self, decode, offset, duration):
        self.decode = decode  # ticks, rising from sample to sample
        self.offset = offset  # composition time minus decode time, ticks (signed)
        self.duration = duration  # ticks


class Timeline:
    """Sample times of a live stream from its pictures' presentation times.

    Access units come in decode order, each with its presentation time. Decode times are the
    presentation times in rising order, REORDER_DEPTH pictures behind: the smallest of the last
    REORDER_DEPTH + 1 presentation times, so that a B-frame, which comes after the pictures it
    is shown before, still decodes after them and shows at its own time (the composition
    offset). The first pictures' decode times are extrapolated back from the nominal rate. A
    picture without a presentation time (0) is timed by its arrival, and presentation times
    that leave the arrival clock by more than JUMP_S (a sender's clock reset) continue the
    timeline after the last picture instead.
    """

    def __init__(self):
        self._origin = None  # (presentation s, ticks) of the stretch's first picture
        self._last = None  # (presentation s, arrival s) of the latest picture
        self._newest = 0  # the highest presentation tick so far
        self._pending = []  # presentation ticks not yet used as a decode time (a heap)
        self._decode = -1
        self._count = 0

    def next(self, presentation, arrival, rate):
        """The SampleTime of the next access unit: its presentation time and arrival in seconds
        (presentation 0 for none), the stream's nominal frame rate (0 for unknown)."""
        interval = TIMESCALE // (rate if 0 < rate <= 240 else 25)
        if presentation <= 0:
            presentation = arrival
        if self._origin is None:
            self._origin = (presentation, START_TICKS)
        else:
            last_presentation, last_arrival = self._last
            drift = (presentation - last_presentation) - (arrival - last_arrival)
            if abs(drift) > JUMP_S:
                self._origin = (presentation, self._newest + interval)
        self._last = (presentation, arrival)
        origin_s, origin_ticks = self._origin
        ticks = origin_ticks + round((presentation - origin_s) * TIMESCALE)
        self._newest = max(self._newest, ticks)
        heapq.heappush(self._pending, ticks)
        if len(self._pending) > REORDER_DEPTH:
            candidate = heapq.heappop(self._pending)
        else:
            candidate = START_TICKS - (REORDER_DEPTH - self._count) * interval
        self._count += 1
        decode = max(candidate, self._decode + 1, 0)
        self._decode = decode
        # The duration reaches the next presentation time in line for a decode time, so that
        # the next decode time is never further on than this sample's duration: a browser
        # takes a larger step (over twice the duration) for a break in the stream and drops
        # pictures until the next key frame.
        following = self._pending[0] if self._count > REORDER_DEPTH else decode + interval
        duration = following - decode if following > decode else interval
        return SampleTime(decode, ticks - decode, duration)


class Fmp4Writer:
    """The initialization segment of a StreamFormat and one fragment per access unit."""

    def __init__(self, stream_format):
        self.format = stream_format
        self._sequence = 0

    def init_segment(self):
        f = self.format
        ftyp = _box(b"ftyp", b"isom", struct.pack(">I", 0x200), b"isom", b"iso6", b"mp41",
                    b"avc1" if f.codec == H264 else b"hvc1")
        mvhd = _full_box(b"mvhd", 0, 0, struct.pack(">IIIIIH10x", 0, 0, 1000, 0, 0x10000,
                                                      0x100), _MATRIX, bytes(24),
                         struct.pack(">I", 2))
        tkhd = _full_box(b"tkhd", 0, 3, struct.pack(">IIIII8xhhhH", 0, 0, 1, 0, 0, 0, 0, 0, 0),
                         _MATRIX, struct.pack(">II", f.width << 16, f.height << 16))
        mdhd = _full_box(b"mdhd", 0, 0, struct.pack(">IIIIHH", 0, 0, TIMESCALE, 0, 0x55C4, 0))
        hdlr = _full_box(b"hdlr", 0, 0, struct.pack(">I4s12x", 0, b"vide"), b"video\0")
        vmhd = _full_box(b"vmhd", 0, 1, bytes(8))
        dinf = _box(b"dinf", _full_box(b"dref", 0, 0, struct.pack(">I", 1),
                                       _full_box(b"url ", 0, 1)))
        stbl = _box(b"stbl", _full_box(b"stsd", 0, 0, struct.pack(">I", 1), f.sample_entry()),
                    _full_box(b"stts", 0, 0, bytes(4)), _full_box(b"stsc", 0, 0, bytes(4)),
                    _full_box(b"stsz", 0, 0, bytes(8)), _full_box(b"stco", 0, 0, bytes(4)))
        trak = _box(b"trak", tkhd, _box(b"mdia", mdhd, hdlr, _box(b"minf", vmhd, dinf, stbl)))
        mvex = _box(b"mvex", _full_box(b"trex", 0, 0, struct.pack(">IIIII", 1, 1, 0, 0, 0)))
        return ftyp + _box(b"moov", mvhd, trak, mvex)

    def fragment(self, unit, time):
        """moof + mdat of one access unit at its SampleTime."""
        self._sequence += 1
        payload = b"".join(struct.pack(">I", len(nal)) + nal for nal in unit.nals)
        flags = 0x02000000 if unit.key else 0x01010000

        def moof(data_offset):
            # trun (version 1: signed composition offsets): data offset, then duration, size,
            # flags and composition offset of the one sample; the offset counts from the moof's
            # start (default-base-is-moof) to the mdat's payload.
            trun = _full_box(b"trun", 1, 0x000F01, struct.pack(">Ii", 1, data_offset),
                             struct.pack(">IIIi", time.duration, len(payload), flags,
                                         time.offset))
            tfhd = _full_box(b"tfhd", 0, 0x020000, struct.pack(">I", 1))
            tfdt = _full_box(b"tfdt", 1, 0, struct.pack(">Q", time.decode))
            return _box(b"moof", _full_box(b"mfhd", 0, 0, struct.pack(">I", self._sequence)),
                        _box(b"traf", tfhd, tfdt, trun))

        header = moof(len(moof(0)) + 8)
        return header + _box(b"mdat", payload)
