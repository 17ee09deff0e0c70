// The paced sender of one RTSP session driven directly: its RTCP sender reports must tie RTP
// time to NTP time on one line, even when the time of a sending round is already old when the
// round runs (the connection thread was held up, or a slow reader blocked the writes).
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "devsim/device_context.h"
#include "devsim/rtsp/rtp_session.h"
#include "support.h"

namespace {

using namespace devsim;
using devsim::rtsp::Clock;

struct SenderReport {
    double ntpSeconds;
    uint32_t rtpTime;
};

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

TEST(RtpSession, SenderReportsStayOnOneClockWhenTheRoundRunsLate) {
    DeviceConfig config;
    config.mediaDir = devsim_test::clipDir();
    config.rtcpIntervalMs = 100;
    DeviceContext ctx(config);
    std::vector<std::string> warnings;
    ctx.streams = loadStreams(config.streams, config.mediaDir, &warnings);
    ASSERT_EQ(ctx.streams.count(0), 1u);

    std::vector<SenderReport> reports;
    int videoFrames = 0;
    auto writer = [&](const uint8_t* data, std::size_t length) {
        if (length < 4 + 12) return true;
        const uint8_t* packet = data + 4;
        if (data[1] == 1 && packet[1] == 200 && length >= 4 + 20) {
            const double ntp = be32(packet + 8) + be32(packet + 12) / 4294967296.0;
            reports.push_back({ntp, be32(packet + 16)});
        } else if (data[1] == 0 && (packet[1] & 0x80) != 0) {
            ++videoFrames;
        }
        return true;
    };
    rtsp::RtpSession session(ctx, ctx.streams.at(0), writer);
    session.track(0).setUp = true;  // interleaved on channels 0 and 1
    session.play(Clock::now());
    const auto end = Clock::now() + std::chrono::milliseconds(1200);
    for (int round = 0; Clock::now() < end && reports.size() < 8; ++round) {
        const Clock::time_point now = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * (round % 4)));
        ASSERT_EQ(session.sendDue(now), rtsp::SendResult::Ok);
        std::this_thread::sleep_for(std::chrono::milliseconds(session.msUntilDue(Clock::now())));
    }
    ASSERT_GE(reports.size(), 4u);
    ASSERT_GE(videoFrames, 10);
    // NTP counts wall-clock seconds from 1900.
    const double wallNtp =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count() +
        2208988800.0;
    EXPECT_NEAR(reports.back().ntpSeconds, wallNtp, 1.0);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        SCOPED_TRACE(i);
        const double ntpStep = reports[i].ntpSeconds - reports[i - 1].ntpSeconds;
        const double rtpStep =
            static_cast<int32_t>(reports[i].rtpTime - reports[i - 1].rtpTime) / 90000.0;
        EXPECT_GT(ntpStep, 0.05);
        EXPECT_NEAR(rtpStep, ntpStep, 0.001);
    }
}

}  // namespace

// Every interleaved frame leaves as one write, or, with the split fault, as its 4-byte "$"
// header and then exactly the packet it announces.
TEST(RtpSession, SplitInterleavedWritesTheHeaderApartFromItsPacket) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "whole");
        DeviceConfig config;
        config.mediaDir = devsim_test::clipDir();
        config.faults.splitInterleaved = split;
        DeviceContext ctx(config);
        std::vector<std::string> warnings;
        ctx.streams = loadStreams(config.streams, config.mediaDir, &warnings);
        ASSERT_EQ(ctx.streams.count(0), 1u);

        std::vector<std::vector<uint8_t>> writes;
        auto writer = [&](const uint8_t* data, std::size_t length) {
            writes.emplace_back(data, data + length);
            return true;
        };
        rtsp::RtpSession session(ctx, ctx.streams.at(0), writer);
        session.track(0).setUp = true;
        session.play(Clock::now());
        ASSERT_EQ(session.sendDue(Clock::now()), rtsp::SendResult::Ok);
        ASSERT_GE(writes.size(), 2u);
        std::size_t frames = 0;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            const std::vector<uint8_t>& w = writes[i];
            ASSERT_GE(w.size(), 4u);
            ASSERT_EQ(w[0], '$') << "write " << i;
            const std::size_t announced = (std::size_t{w[2]} << 8) | w[3];
            if (split) {
                ASSERT_EQ(w.size(), 4u) << "write " << i;
                ASSERT_LT(i + 1, writes.size());
                EXPECT_EQ(writes[i + 1].size(), announced);
                EXPECT_EQ(writes[i + 1][0] >> 6, 2);  // an RTP/RTCP header
                ++i;
            } else {
                EXPECT_EQ(w.size(), 4 + announced) << "write " << i;
            }
            ++frames;
        }
        EXPECT_GE(frames, 1u);
    }
}
