/*
 * Loads the clips of the configured streams into a table that sessions share, and renders a table
 * entry as the SDP text that describes it. loadStreams resolves file names, reads a clip once for
 * the streams that name the same path, and works out a bitrate where none is configured. buildSdp
 * later reads such an entry: the fmtp line comes from the parameter sets found in the video clip,
 * and an audio section appears only if an audio clip was loaded.
 */
#include "devsim/media/stream_media.h"

#include <cstdio>

#include "crypto/base64.h"

namespace devsim {
namespace {

// An absolute file name, an empty one, or an empty dir leaves the name as it is; otherwise "clips"
// and "a.h264" give "clips/a.h264".
std::string resolve(const std::string& dir, const std::string& file) {
    if (file.empty() || file[0] == '/' || dir.empty()) return file;
    return dir + "/" + file;
}

std::string b64(const VideoClip& clip, const ByteSpan& s) {
    return trelvik::crypto::base64Encode(clip.data.data() + s.offset, s.length);
}

std::string videoFmtp(const VideoClip& clip) {
    std::string f = "a=fmtp:96 ";
    if (clip.codec == VideoCodec::H264) {
        f += "packetization-mode=1";
        std::string sets;
        for (const ByteSpan& s : clip.parameterSets) {
            const uint8_t* p = clip.data.data() + s.offset;
            // The low five bits of the first byte are the H.264 NAL type, and 7 is a sequence
            // parameter set. Its next three bytes are profile, constraint flags and level, so 67
            // 64 00 1F gives profile-level-id=64001F. The length test guards the reads of p[1] to
            // p[3].
            if ((p[0] & 0x1F) == 7 && s.length >= 4) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%02X%02X%02X", p[1], p[2], p[3]);
                f += std::string(";profile-level-id=") + hex;
            }
            sets += (sets.empty() ? "" : ",") + b64(clip, s);
        }
        if (!sets.empty()) f += ";sprop-parameter-sets=" + sets;
    } else {
        // H.265 has one parameter per set type, indexed by type - 32: type 33 takes names[1],
        // sprop-sps. Other NAL types are skipped, which also keeps the index within the array.
        const char* names[] = {"sprop-vps", "sprop-sps", "sprop-pps"};
        std::string sep;
        for (const ByteSpan& s : clip.parameterSets) {
            const int type = nalType(VideoCodec::H265, clip.data[s.offset]);
            if (type < 32 || type > 34) continue;
            f += sep + names[type - 32] + "=" + b64(clip, s);
            sep = ";";
        }
    }
    return f + "\r\n";
}

}  // namespace

// 0 and 8 are the fixed RTP numbers of PCMU and PCMA; the others use a dynamic number that needs
// an rtpmap line. buildSdp takes the number from here but the rtpmap line from the clip's codec,
// so the two must name the same codec.
int StreamMedia::audioPayloadType() const {
    switch (config.audioCodec) {
        case AudioCodec::Pcmu:
            return 0;
        case AudioCodec::Pcma:
            return 8;
        case AudioCodec::Aac:
            return kAacPayloadType;
        case AudioCodec::G726:
            return kG726PayloadType;
        case AudioCodec::None:
            break;
    }
    return -1;
}

StreamTable loadStreams(const std::vector<StreamConfig>& streams, const std::string& mediaDir,
                        std::vector<std::string>* warnings) {
    StreamTable table;
    std::map<std::string, std::shared_ptr<const VideoClip>> videos;
    std::map<std::string, std::shared_ptr<const AudioClip>> audios;
    for (const StreamConfig& cfg : streams) {
        auto media = std::make_shared<StreamMedia>();
        media->config = cfg;
        std::string error;
        const std::string vpath = resolve(mediaDir, cfg.videoFile);
        // Creates a null slot for a new path. It is filled only after a successful load, so a path
        // that failed is tried again, with its own warning, for the next stream that names it.
        auto& v = videos[vpath];
        if (!v) {
            auto clip = std::make_shared<VideoClip>();
            if (!loadVideoClip(vpath, cfg.videoCodec, clip.get(), &error)) {
                if (warnings) warnings->push_back(error);
                continue;
            }
            v = clip;
        }
        media->video = v;
        if (cfg.audioCodec != AudioCodec::None) {
            const std::string apath = resolve(mediaDir, cfg.audioFile);
            auto& a = audios[apath];
            // Unlike a video failure, an audio failure keeps the stream: media->audio stays null
            // and buildSdp leaves the audio section out.
            if (!a) {
                auto clip = std::make_shared<AudioClip>();
                if (loadAudioClip(apath, cfg.audioCodec, clip.get(), &error)) {
                    a = clip;
                } else if (warnings) {
                    warnings->push_back(error + " (stream without audio)");
                }
            }
            media->audio = a;
        }
        media->bitrateKbps = cfg.bitrateKbps;
        // A configured bitrate wins. Otherwise it is the average over the clip: 250 frames at 25
        // fps last 10 s, and 2,500,000 bytes in that time give 2000 kbit/s.
        if (media->bitrateKbps <= 0 && cfg.fps > 0) {
            const double seconds = static_cast<double>(v->frames.size()) / cfg.fps;
            media->bitrateKbps =
                static_cast<int>(static_cast<double>(v->data.size()) * 8.0 / seconds / 1000.0);
        }
        // A later stream with the same selector replaces the earlier one.
        table[cfg.selector] = std::move(media);
    }
    return table;
}

// Needs stream.video to be set, which loadStreams ensures for its entries. The order of the lines
// matters: SDP fixes the sequence v, o, s, c, t, k, a within the session part, and media sections
// come after it.
std::string buildSdp(const StreamMedia& stream, const std::string& keyValue,
                     const std::string& host, uint64_t sessionId) {
    const StreamConfig& c = stream.config;
    std::string s = "v=0\r\n";
    s += "o=- " + std::to_string(sessionId) + " 1 IN IP4 " + host + "\r\n";
    s += "s=Trelvik simulated stream " + std::to_string(c.selector) + "\r\n";
    // The null address and the port 0 in the m= lines are placeholders: in RTSP the real transport
    // is agreed on in SETUP.
    s += "c=IN IP4 0.0.0.0\r\n";
    s += "t=0 0\r\n";
    if (!keyValue.empty()) s += "k=" + keyValue + "\r\n";
    s += "a=control:*\r\n";
    s += "a=range:npt=0-\r\n";
    s += "m=video 0 RTP/AVP 96\r\n";
    s += c.videoCodec == VideoCodec::H264 ? "a=rtpmap:96 H264/90000\r\n"
                                          : "a=rtpmap:96 H265/90000\r\n";
    s += videoFmtp(*stream.video);
    s += "a=videoinfo:" + std::to_string(c.width) + "*" + std::to_string(c.height) + "*" +
         std::to_string(c.fps) + "*" + std::to_string(stream.bitrateKbps) + "\r\n";
    s += "a=framerate:" + std::to_string(c.fps) + "\r\n";
    s += "a=control:trackID=0\r\n";
    if (stream.audio) {
        const AudioClip& a = *stream.audio;
        const int pt = stream.audioPayloadType();
        s += "m=audio 0 RTP/AVP " + std::to_string(pt) + "\r\n";
        if (a.codec == AudioCodec::Aac) {
            char cfg[8];
            // The AAC configuration as four hex digits: 0x1210, which is AAC-LC at 44100 Hz in
            // stereo, is written as 1210. The size and index lengths in the line below must match
            // the 13 and 3 bits of the AU header that packetizeAac writes.
            std::snprintf(cfg, sizeof cfg, "%04X", a.aacConfig);
            s += "a=rtpmap:97 MPEG4-GENERIC/" + std::to_string(a.sampleRate) + "/" +
                 std::to_string(a.channels) + "\r\n";
            s += std::string("a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=") +
                 cfg + ";sizelength=13;indexlength=3;indexdeltalength=3\r\n";
        } else if (a.codec == AudioCodec::G726) {
            s += "a=rtpmap:97 G726-32/8000\r\n";
        } else {
            s += a.codec == AudioCodec::Pcma ? "a=rtpmap:8 PCMA/8000\r\n"
                                             : "a=rtpmap:0 PCMU/8000\r\n";
        }
        s += "a=control:trackID=1\r\n";
    }
    return s;
}

}  // namespace devsim
