/*
 * Reads a clip's files into memory and cuts them into timed units without copying the bytes.
 * loadClip() drives the work: it reads the video, has splitAccessUnits() group the NAL units that
 * findNals() locates, derives duration and key interval from the result, then treats the audio
 * likewise with splitAudioFrames(). Units hold offsets, so they mean something only together with
 * the buffer they were cut from.
 */
#include "clip_media.h"

#include <fstream>
#include <iterator>

namespace devsim {
namespace {

constexpr size_t kMaxClipBytes = 256u * 1024 * 1024;  // refuse absurd clip files
constexpr uint32_t kG711FrameMs = 20;                 // 160 bytes at 8 kHz
constexpr size_t kAdtsHeaderSize = 7;
constexpr uint32_t kAacSamplesPerFrame = 1024;

bool readFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A failed tellg() gives -1, so this test refuses it together with empty files.
    if (size <= 0 || static_cast<uint64_t>(size) > kMaxClipBytes) return false;
    in.seekg(0, std::ios::beg);
    out.resize(static_cast<size_t>(size));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out.data()), size));
}

struct Nal {
    size_t start;    // first byte of the start code
    size_t payload;  // first byte of the NAL header
};

std::vector<Nal> findNals(const uint8_t* d, size_t n) {
    std::vector<Nal> nals;
    for (size_t i = 0; i + 3 <= n;) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            // A zero before the three-byte code makes it the four-byte form, and that zero goes
            // with the NAL it introduces. For 00 00 00 01 67 the match is at i = 1, giving start 0
            // and payload 4.
            const size_t start = (i > 0 && d[i - 1] == 0) ? i - 1 : i;
            nals.push_back({start, i + 3});
            i += 3;
        } else {
            ++i;
        }
    }
    return nals;
}

}  // namespace

std::vector<ClipSpec> standardClips() {
    return {
        {"h264_640x360.h264", 96, 640, 360, 25, "alaw_8k.raw", 19, 8000},
        {"h265_640x360.h265", 150, 640, 360, 25, "aac_16k.adts", 37, 16000},
        {"h264_1920x1080.h264", 96, 1920, 1080, 25, "mulaw_8k.raw", 20, 8000},
        {"h265_1920x1080.h265", 150, 1920, 1080, 25, "", 0, 0},
    };
}

std::vector<MediaUnit> splitAccessUnits(const uint8_t* d, size_t n, bool h265, uint16_t frameRate) {
    std::vector<MediaUnit> units;
    const std::vector<Nal> nals = findNals(d, n);
    if (nals.empty() || frameRate == 0) return units;
    // Set once the open unit holds a slice; until then, parameter sets and other leading NALs
    // gather in it without closing it.
    bool vclSeen = false;
    bool key = false;
    size_t auStart = 0;  // bytes before the first start code belong to the first unit
    auto finish = [&](size_t end) {
        MediaUnit u;
        u.offset = auStart;
        u.size = end - auStart;
        // The time comes from the unit's index, so rounding does not add up: at 30 frames per
        // second the units fall at 0, 33, 66 and 100 ms.
        u.timeMs = static_cast<uint32_t>(units.size() * 1000 / frameRate);
        u.key = key;
        units.push_back(u);
        auStart = end;
        vclSeen = false;
        key = false;
    };
    for (const Nal& nal : nals) {
        const size_t p = nal.payload;
        // A start code at the very end of the data has no header byte to read.
        if (p >= n) break;
        bool vcl = false;
        bool firstSlice = false;
        bool startsUnit = false;
        bool isKey = false;
        if (h265) {
            const unsigned type = (d[p] >> 1) & 0x3F;
            vcl = type <= 31;
            // H.265 has a two-byte NAL header, so the flag for a picture's first slice segment is
            // the top bit of the third byte.
            firstSlice = vcl && p + 2 < n && (d[p + 2] & 0x80) != 0;
            isKey = type >= 16 && type <= 23;
            // Parameter sets, delimiters and prefix SEI precede a picture and so open a new unit.
            // Suffix SEI (40) is left out because it belongs to the picture before it.
            startsUnit = (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                         (type >= 48 && type <= 55);
        } else {
            const unsigned type = d[p] & 0x1F;
            vcl = type >= 1 && type <= 5;
            // The slice header opens with the first macroblock number in Exp-Golomb code, where 0
            // is a single 1 bit. A set top bit therefore means a new picture, and further slices
            // of the same picture stay in the unit.
            firstSlice = vcl && p + 1 < n && (d[p + 1] & 0x80) != 0;
            isKey = type == 5;
            startsUnit =
                type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
        }
        // Must run before the flags are updated: finish() clears them, and this NAL already counts
        // for the next unit.
        if (vclSeen && (startsUnit || firstSlice)) finish(nal.start);
        if (vcl) vclSeen = true;
        if (isKey) key = true;
    }
    if (vclSeen) finish(n);
    return units;
}

std::vector<MediaUnit> splitAudioFrames(const uint8_t* d, size_t n, uint16_t audioType,
                                        uint32_t sampleRate) {
    std::vector<MediaUnit> units;
    if (audioType == 37) {
        static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
        uint64_t samples = 0;
        for (size_t i = 0; i + kAdtsHeaderSize <= n;) {
            if (d[i] != 0xFF || (d[i + 1] & 0xF0) != 0xF0) break;
            const unsigned rateIndex = (d[i + 2] >> 2) & 0x0F;
            // The 13-bit frame length includes the header and spans three bytes: 0x20 in d[i + 4]
            // and 0x60 in d[i + 5] give 256 + 3 = 259.
            const size_t len = (static_cast<size_t>(d[i + 3] & 0x03) << 11) |
                               (static_cast<size_t>(d[i + 4]) << 3) | (d[i + 5] >> 5);
            // Rejects an index beyond kRates, a length too short to move past the header, and a
            // cut-off last frame. The frames found so far are kept.
            if (rateIndex >= 13 || len < kAdtsHeaderSize || i + len > n) break;
            MediaUnit u;
            u.offset = i;
            u.size = len;
            u.timeMs = static_cast<uint32_t>(samples * 1000 / kRates[rateIndex]);
            units.push_back(u);
            samples += kAacSamplesPerFrame;
            i += len;
        }
        return units;
    }
    if (sampleRate == 0) return units;
    const size_t bytesPerSample = audioType == 49 ? 2 : 1;
    // 8000 Hz gives 160 bytes per 20 ms frame, or 320 with 16-bit samples. A shorter tail is
    // dropped.
    const size_t frameBytes = sampleRate * kG711FrameMs / 1000 * bytesPerSample;
    for (size_t i = 0; i + frameBytes <= n; i += frameBytes) {
        MediaUnit u;
        u.offset = i;
        u.size = frameBytes;
        u.timeMs = static_cast<uint32_t>(units.size() * kG711FrameMs);
        units.push_back(u);
    }
    return units;
}

bool loadClip(const std::string& folder, const ClipSpec& spec, ClipMedia& out, std::string& error) {
    out = ClipMedia{};
    out.spec = spec;
    const std::string videoPath = folder + "/" + spec.videoFile;
    if (!readFile(videoPath, out.video)) {
        error = "cannot read " + videoPath;
        return false;
    }
    out.videoUnits = splitAccessUnits(out.video.data(), out.video.size(), spec.videoCodec == 150,
                                      spec.frameRate);
    // A frame rate of 0 also yields no units, so this return keeps the division below from
    // dividing by zero.
    if (out.videoUnits.empty()) {
        error = "no access units in " + videoPath;
        return false;
    }
    out.durationMs = static_cast<uint32_t>(out.videoUnits.size() * 1000 / spec.frameRate);
    // The unit count stands for "no key frame yet". Key frames at 0 and 50 give an interval of 50;
    // with fewer than two it stays 0.
    size_t firstKey = out.videoUnits.size();
    for (size_t i = 0; i < out.videoUnits.size(); ++i) {
        if (!out.videoUnits[i].key) continue;
        if (firstKey == out.videoUnits.size()) {
            firstKey = i;
        } else {
            out.keyInterval = static_cast<uint16_t>(i - firstKey);
            break;
        }
    }
    if (!spec.audioFile.empty()) {
        const std::string audioPath = folder + "/" + spec.audioFile;
        if (!readFile(audioPath, out.audio)) {
            error = "cannot read " + audioPath;
            return false;
        }
        out.audioUnits = splitAudioFrames(out.audio.data(), out.audio.size(), spec.audioType,
                                          spec.audioSampleRate);
    }
    return true;
}

}  // namespace devsim
