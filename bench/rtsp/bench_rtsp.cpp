// Throughput of the RTSP/RTP stack's packet path without a network: H.264 FU-A and H.265 FU
// depacketizing through an RTP source into a sink (packets/s, MB/s), SDP parsing, and the
// interleaved demultiplexing of an RTSP TCP byte stream.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "rtsp/interleaved.h"
#include "rtsp/media_sink.h"
#include "rtsp/rtp_packet.h"
#include "rtsp/rtp_source.h"
#include "rtsp/sdp.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Size of a whole RTP packet, the 12-byte header included, so fragment bodies are cut smaller to
// fit inside it.
constexpr size_t kPacketBytes = 1400;

// Builds a packet with the fixed 12-byte RTP header and no extension or CSRC entries. Payload type
// 96 has to match the one Depacketize gives its RtpSource.
Bytes Rtp(uint16_t seq, uint32_t ts, bool marker, const Bytes& payload) {
    Bytes p(12 + payload.size(), 0);
    std::copy(payload.begin(), payload.end(), p.begin() + 12);
    p[0] = 0x80;
    p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | 96);
    rtsp::WriteU16(&p[2], seq);
    rtsp::WriteU32(&p[4], ts);
    rtsp::WriteU32(&p[8], 0x11223344);
    return p;
}

// One frame's NAL unit of `frameBytes` cut into fragments that fill 1400-byte packets.
std::vector<Bytes> FragmentedFrame(bool h265, size_t frameBytes, uint16_t* seq, uint32_t ts) {
    std::vector<Bytes> packets;
    // An H.264 FU-A fragment starts with an indicator byte and an FU header byte; H.265 has a
    // two-byte payload header before its FU header.
    size_t header = h265 ? 3 : 2;
    // For H.264 this is 1400 - 12 - 2 = 1386 bytes, so a 20000-byte frame becomes 14 full packets
    // and one with 596 bytes. For H.265 it is 1385, which also gives 15 packets.
    size_t body = kPacketBytes - 12 - header;
    size_t sent = 0;
    while (sent < frameBytes) {
        size_t take = frameBytes - sent < body ? frameBytes - sent : body;
        Bytes payload;
        // The start bit (0x80) goes on the first fragment and the end bit (0x40) on the last;
        // those between carry neither. The low bits, set to 1 below, are the NAL unit type of the
        // fragmented unit.
        uint8_t flags =
            static_cast<uint8_t>((sent == 0 ? 0x80 : 0) | (sent + take == frameBytes ? 0x40 : 0));
        if (h265) {
            payload = {static_cast<uint8_t>(49 << 1), 1, static_cast<uint8_t>(flags | 1)};
        } else {
            // 0x7C is NRI 3 with type 28 (FU-A).
            payload = {0x7C, static_cast<uint8_t>(flags | 1)};
        }
        payload.resize(header + take, 0x5A);
        // The RTP marker is set together with the end bit, on the last packet of the frame. The
        // caller's sequence counter moves on, so successive frames join without a gap.
        packets.push_back(Rtp((*seq)++, ts, sent + take == frameBytes, payload));
        sent += take;
    }
    return packets;
}

class CountingSink : public rtsp::MediaSink {
  public:
    explicit CountingSink(rtsp::Environment& env) : rtsp::MediaSink(env), buffer_(2048000) {}
    size_t frames = 0;

  protected:
    // Each request is for a single frame, so the callback counts it and asks again; without that
    // second call counting would stop after the first frame.
    bool continuePlaying() override {
        source()->getNextFrame(
            buffer_.data(), static_cast<unsigned>(buffer_.size()),
            [this](unsigned, unsigned, rtsp::PresentationTime, unsigned) {
                ++frames;
                continuePlaying();
            },
            [] {});
        return true;
    }

  private:
    Bytes buffer_;
};

void Depacketize(benchmark::State& state, bool h265) {
    rtsp::EventLoop loop;
    rtsp::Environment env(loop);
    rtsp::RtpSource source(env, 96, 90000, h265 ? "H265" : "H264", "");
    CountingSink sink(env);
    // The sink asks for its first frame before any packet is fed in. The event loop is never run
    // here, so the counted frames have to come out of the handleRtpPacket calls themselves.
    sink.startPlaying(source, [] {});
    uint16_t seq = 0;
    std::vector<Bytes> packets;
    // 25 frames of 20 KB: about 375 packets, re-stamped each round so sequence numbers go on.
    for (uint32_t f = 0; f < 25; ++f) {
        auto frame = FragmentedFrame(h265, 20000, &seq, f * 3600);
        packets.insert(packets.end(), frame.begin(), frame.end());
    }
    size_t bytes = 0;
    uint32_t round = 0;
    Bytes scratch;
    for (auto _ : state) {
        for (Bytes& p : packets) {
            // Sequence numbers continue from the 375 used while building and wrap at 65536, after
            // about 174 rounds, so the wrap is part of a longer measurement.
            rtsp::WriteU16(&p[2], seq++);
            // A round spans 25 * 3600 = 90000 ticks, one second at 90 kHz. Adding that much keeps
            // time rising: the last frame of the first round is at 176400 and the next round
            // starts at 180000, again 3600 later.
            rtsp::WriteU32(&p[4], rtsp::ReadU32(&p[4]) + 90000);
            source.handleRtpPacket(p.data(), p.size(), p.data());
            bytes += p.size();
        }
        ++round;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * packets.size()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["packets/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * packets.size()), benchmark::Counter::kIsRate);
    state.counters["ns/packet"] =
        benchmark::Counter(static_cast<double>(state.iterations() * packets.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Every round must deliver all 25 frames; otherwise the figures would describe packets that
    // were dropped rather than depacketized.
    if (sink.frames != 25u * round) state.SkipWithError("frames lost");
}

void BM_DepacketizeH264FuA(benchmark::State& state) { Depacketize(state, false); }
void BM_DepacketizeH265Fu(benchmark::State& state) { Depacketize(state, true); }
BENCHMARK(BM_DepacketizeH264FuA);
BENCHMARK(BM_DepacketizeH265Fu);

void BM_SdpParse(benchmark::State& state) {
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 192.168.1.10\r\ns=Live\r\nt=0 0\r\na=control:*\r\n"
        "a=range:npt=0-\r\nk=QUJDREVGR0g=\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
        "a=fmtp:96 "
        "packetization-mode=1;profile-level-id=42001f;sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA="
        "=\r\n"
        "a=control:trackID=1\r\na=videoinfo:1920*1080*25*4096\r\nm=audio 0 RTP/AVP 97\r\n"
        "a=rtpmap:97 MPEG4-GENERIC/16000/1\r\n"
        "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1408;sizelength=13;"
        "indexlength=3;indexdeltalength=3\r\na=control:trackID=2\r\n";
    for (auto _ : state) {
        // A fresh session for each pass keeps media from an earlier parse out of the result; its
        // construction and destruction are therefore in the measured time.
        rtsp::SdpSession session;
        benchmark::DoNotOptimize(rtsp::ParseSdp(sdp, &session));
        benchmark::DoNotOptimize(session.media.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sdp.size()));
}
BENCHMARK(BM_SdpParse);

void BM_InterleavedDemux(benchmark::State& state) {
    // 1400-byte RTP packets on channel 0 with an RTCP packet and an answer now and then, read in
    // 64 KiB pieces as the socket gives them.
    std::string stream;
    uint16_t seq = 0;
    for (int i = 0; i < 2000; ++i) {
        Bytes p = Rtp(seq++, 0, false, Bytes(kPacketBytes - 12, 0x33));
        // The interleaved header is '$', the channel and a big-endian length: 1400 gives the bytes
        // 0x05 and 0x78.
        stream += std::string{'$', 0, static_cast<char>(p.size() >> 8),
                              static_cast<char>(p.size() & 0xFF)};
        stream.append(p.begin(), p.end());
        if (i % 500 == 0) stream += "RTSP/1.0 200 OK\r\nCSeq: 9\r\nSession: 1\r\n\r\n";
        if (i % 250 == 0)
            stream += std::string("$\x01\x00\x08\x81\xc9\x00\x01\x11\x22\x33\x44", 12);
    }
    size_t packets = 0;
    rtsp::InterleavedReader::Handlers h;
    h.isChannel = [](uint8_t c) { return c < 2; };
    h.onPacket = [&](uint8_t, uint8_t*, size_t, const uint8_t*) { ++packets; };
    h.onResponse = [](rtsp::RtspResponse&, std::string) {};
    // One reader serves all passes, since 64 KiB pieces cut packets in two and the rest arrives
    // with the next feed. The stream ends on a packet boundary, so the next pass can start again
    // at its beginning.
    rtsp::InterleavedReader reader;
    for (auto _ : state) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(stream.data());
        for (size_t pos = 0; pos < stream.size(); pos += 65536)
            reader.feed(p + pos, std::min<size_t>(65536, stream.size() - pos), h);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    // The count runs over all passes and includes RTCP: 2000 + 8 packets each.
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterleavedDemux);

}  // namespace

BENCHMARK_MAIN();
