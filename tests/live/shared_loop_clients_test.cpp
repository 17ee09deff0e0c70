// OrvRtspClients sharing the loops of one pool, against scripted servers on loopback: many
// clients on two loops all get their frames; one stopped while the others run leaves them
// flowing and is silent once Stop returned; Stop returns in every state of an attempt (the
// connect unanswered, DESCRIBE or the TLS handshake unanswered) and may be called from another
// client's callback on the same loop; a server that floods its client does not starve another
// client of that loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client_recorder.h"
#include "live/orv_rtsp_client.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "rtsp/loop_pool.h"
#include "support/loopback_ports.h"
#include "support/scripted_rtsp_server.h"
#include "support/wait_until.h"

namespace {

using rtsp_access::OrvRtspClient;
using trelvik_test::InterleavedFrame;
using trelvik_test::RtspReply;
using trelvik_test::RtspRequest;
using trelvik_test::ScriptedRtspServer;

constexpr int kWaitMs = 10000;

const char kAudioSdp[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Scripted\r\nt=0 0\r\na=control:*\r\n"
    "m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\na=control:trackID=1\r\n";

// Answers every request; DESCRIBE with one A-law track (one RTP packet is one frame).
std::string Answer(const RtspRequest& r) {
    if (r.method == "DESCRIBE")
        return RtspReply(r, 200, "Content-Base: " + r.url + "/\r\n", kAudioSdp);
    if (r.method == "SETUP")
        return RtspReply(r, 200,
                         "Session: 77;timeout=60\r\nTransport: " + r.Header("Transport") + "\r\n");
    return RtspReply(r, 200, "Session: 77\r\n");
}

// `count` interleaved A-law packets on channel 0 from sequence number `first`.
std::string AudioPackets(uint16_t first, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        const uint16_t seq = static_cast<uint16_t>(first + i);
        std::vector<uint8_t> p(12 + 160, 0x55);
        p[0] = 0x80;
        p[1] = 8;
        p[2] = static_cast<uint8_t>(seq >> 8);
        p[3] = static_cast<uint8_t>(seq);
        p[6] = static_cast<uint8_t>(seq >> 8);
        p[7] = static_cast<uint8_t>(seq);
        p[11] = 0x42;  // SSRC
        out += InterleavedFrame(0, p);
    }
    return out;
}

// What one client reported, counted from its loop's thread.
struct Counter {
    std::atomic<int> frames{0};
    std::atomic<int> statuses{0};
    std::atomic<int> failures{0};
    static void Frame(int, int, const uint8_t*, int, const rtsp_access::FrameTiming*, void* owner) {
        static_cast<Counter*>(owner)->frames++;
    }
    static void Status(int, int32_t* result, void* owner) {
        auto* self = static_cast<Counter*>(owner);
        self->statuses++;
        if (*result != 0) self->failures++;
    }
};

std::unique_ptr<OrvRtspClient> StartOn(rtsp::LoopPool& pool, const std::string& url,
                                       Counter* counter) {
    auto client = OrvRtspClient::Create(url, pool);
    EXPECT_TRUE(client);
    if (!client) return nullptr;
    client->Configure("", "", 1, counter, &Counter::Frame, &Counter::Status);
    EXPECT_EQ(client->Start(), 0);
    return client;
}

class SharedLoopTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::GlobalSettings().ResetToDefaults(); }
    void TearDown() override { platform::GlobalSettings().ResetToDefaults(); }
};

TEST_F(SharedLoopTest, ManyClientsOnTwoLoopsGetFramesAndOneStopsAlone) {
    constexpr int kClients = 50;
    constexpr int kStopped = 7;
    rtsp::LoopPool pool(2);
    std::vector<std::unique_ptr<ScriptedRtspServer>> servers;
    std::vector<std::unique_ptr<Counter>> counters;
    std::vector<std::unique_ptr<OrvRtspClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        servers.push_back(std::make_unique<ScriptedRtspServer>(Answer));
        ASSERT_TRUE(servers.back()->ok());
        counters.push_back(std::make_unique<Counter>());
        clients.push_back(StartOn(pool, servers.back()->Url("live"), counters.back().get()));
        ASSERT_TRUE(clients.back());
    }
    EXPECT_EQ(pool.loads(), (std::vector<size_t>{kClients / 2, kClients / 2}));
    EXPECT_EQ(pool.runningThreads(), 2u);
    for (auto& server : servers) ASSERT_TRUE(server->WaitForRequests("PLAY", 1, kWaitMs));
    for (auto& server : servers) ASSERT_TRUE(server->Send(AudioPackets(0, 10)));
    ASSERT_TRUE(trelvik_test::WaitUntil(
        [&] {
            for (auto& c : counters)
                if (c->frames.load() < 10) return false;
            return true;
        },
        kWaitMs));

    // One client stopped while its server keeps sending: nothing of it runs after Stop returned.
    ASSERT_TRUE(servers[kStopped]->Send(AudioPackets(10, 2000)));
    ASSERT_TRUE(trelvik_test::WaitUntil([&] { return counters[kStopped]->frames.load() > 10; },
                                        kWaitMs));
    EXPECT_EQ(clients[kStopped]->Stop(), 0);
    const int framesAtStop = counters[kStopped]->frames.load();
    const int statusesAtStop = counters[kStopped]->statuses.load();
    EXPECT_TRUE(servers[kStopped]->WaitForRequests("TEARDOWN", 1, kWaitMs));
    clients[kStopped]->Close();
    // Placed in turn, so the odd ones are on the second loop; its place there is given back.
    EXPECT_EQ(pool.loads(), (std::vector<size_t>{kClients / 2, kClients / 2 - 1}));

    // The others go on.
    for (int i = 0; i < kClients; ++i)
        if (i != kStopped) {
            ASSERT_TRUE(servers[i]->Send(AudioPackets(10, 10)));
        }
    ASSERT_TRUE(trelvik_test::WaitUntil(
        [&] {
            for (int i = 0; i < kClients; ++i)
                if (i != kStopped && counters[i]->frames.load() < 20) return false;
            return true;
        },
        kWaitMs));
    EXPECT_EQ(counters[kStopped]->frames.load(), framesAtStop);
    EXPECT_EQ(counters[kStopped]->statuses.load(), statusesAtStop);
    for (auto& c : counters) EXPECT_EQ(c->failures.load(), 0);

    // All gone: the pool's threads can be joined, and a new client starts one again.
    clients.clear();
    EXPECT_EQ(pool.loads(), (std::vector<size_t>{0, 0}));
    EXPECT_TRUE(pool.join());
    EXPECT_EQ(pool.runningThreads(), 0u);
    Counter again;
    auto client = StartOn(pool, servers[0]->Url("live"), &again);
    ASSERT_TRUE(client);
    EXPECT_EQ(pool.runningThreads(), 1u);
    ASSERT_TRUE(servers[0]->WaitForRequests("PLAY", 2, kWaitMs));
    ASSERT_TRUE(servers[0]->Send(AudioPackets(100, 5)));
    EXPECT_TRUE(trelvik_test::WaitUntil([&] { return again.frames.load() >= 5; }, kWaitMs));
    client.reset();
}

// A listening socket that never accepts: the kernel completes the connection, and whatever the
// client sends (a DESCRIBE, a TLS hello, the tunnel's GET) is never read nor answered.
class DeafListener {
  public:
    DeafListener() : listener_(platform::OpenStreamSocket(0)) {
        const uint32_t loopback = platform::ParseIpv4("127.0.0.1");
        std::string text;
        int port = 0;
        if (listener_.valid() && platform::BindIpv4(listener_.get(), loopback, 0) == 0 &&
            platform::ListenOn(listener_.get(), 16) == 0 &&
            platform::LocalIpv4(listener_.get(), &text, &port))
            port_ = static_cast<uint16_t>(port);
    }
    uint16_t port() const { return port_; }

  private:
    platform::UniqueSocket listener_;
    uint16_t port_ = 0;
};

TEST_F(SharedLoopTest, StopReturnsInEveryStateOfAnAttemptAndSilencesTheClient) {
    trelvik_test::SilentPort silent;
    ASSERT_TRUE(silent.ok());
    DeafListener deaf;
    ASSERT_NE(deaf.port(), 0);
    ScriptedRtspServer mute([](const RtspRequest&) { return std::string(); });
    struct Case {
        const char* name;
        std::string url;
        int transport;
        std::function<bool()> reached;  // the state is reached
    };
    const std::string deafPort = std::to_string(deaf.port());
    const Case cases[] = {
        {"connect unanswered", "rtsp://127.0.0.1:" + std::to_string(silent.port()) + "/a", 1,
         [] { return true; }},
        {"describe unread", "rtsp://127.0.0.1:" + deafPort + "/a", 1, [] { return true; }},
        {"describe unanswered", mute.Url("a"), 1,
         [&] { return mute.CountMethod("DESCRIBE") >= 1; }},
        {"tls handshake unanswered", "rtsps://127.0.0.1:" + deafPort + "/a", 1,
         [] { return true; }},
        {"tunnel unanswered", "rtsp://127.0.0.1:" + deafPort + "/a",
         rtsp_access::kTransportHttpTunnel, [] { return true; }},
    };
    // A client that streams on the same loop all along.
    rtsp::LoopPool pool(1);
    ScriptedRtspServer flowing(Answer);
    Counter flow;
    auto other = StartOn(pool, flowing.Url("live"), &flow);
    ASSERT_TRUE(flowing.WaitForRequests("PLAY", 1, kWaitMs));
    uint16_t seq = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Counter counter;
        auto client = OrvRtspClient::Create(c.url, pool);
        ASSERT_TRUE(client);
        client->Configure("", "", c.transport, &counter, &Counter::Frame, &Counter::Status);
        ASSERT_EQ(client->Start(), 0);
        ASSERT_TRUE(trelvik_test::WaitUntil(c.reached, kWaitMs));
        auto stopped = std::async(std::launch::async, [&] { return client->Stop(); });
        ASSERT_EQ(stopped.wait_for(std::chrono::milliseconds(kWaitMs)),
                  std::future_status::ready);
        EXPECT_EQ(stopped.get(), 0);
        const int statuses = counter.statuses.load();
        // The loop goes on serving the other client, and this one stays silent.
        const int before = flow.frames.load();
        ASSERT_TRUE(flowing.Send(AudioPackets(seq, 5)));
        seq = static_cast<uint16_t>(seq + 5);
        ASSERT_TRUE(
            trelvik_test::WaitUntil([&] { return flow.frames.load() >= before + 5; }, kWaitMs));
        EXPECT_EQ(counter.statuses.load(), statuses);
        EXPECT_EQ(counter.frames.load(), 0);
        client.reset();
        EXPECT_EQ(pool.loads(), std::vector<size_t>{1});
    }
    EXPECT_EQ(flow.failures.load(), 0);
}

// One client's status callback stops another client of the same loop: the stop runs inline on
// the loop's thread (waiting for the loop there would wait forever).
TEST_F(SharedLoopTest, StopFromAnotherClientsCallbackOnTheSameLoopRunsInline) {
    rtsp::LoopPool pool(1);
    ScriptedRtspServer victimServer(Answer);
    Counter victimCounter;
    auto victim = StartOn(pool, victimServer.Url("v"), &victimCounter);
    ASSERT_TRUE(victimServer.WaitForRequests("PLAY", 1, kWaitMs));

    ScriptedRtspServer stopperServer(Answer);
    std::promise<bool> stoppedOnLoop;
    struct Stopper {
        OrvRtspClient* victim;
        std::promise<bool>* done;
        static void Status(int, int32_t* result, void* owner) {
            auto* self = static_cast<Stopper*>(owner);
            if (*result != 0 || self->victim == nullptr) return;
            self->victim->Stop();
            self->victim = nullptr;
            self->done->set_value(true);
        }
    } stopper{victim.get(), &stoppedOnLoop};
    auto client = OrvRtspClient::Create(stopperServer.Url("s"), pool);
    ASSERT_TRUE(client);
    client->Configure("", "", 1, &stopper, &Counter::Frame, &Stopper::Status);
    ASSERT_EQ(client->Start(), 0);
    auto done = stoppedOnLoop.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(victimServer.WaitForRequests("TEARDOWN", 1, kWaitMs));
    victimServer.Send(AudioPackets(0, 5));
    // The stopping client itself streams on.
    ASSERT_TRUE(stopperServer.WaitForRequests("PLAY", 1, kWaitMs));
    client->Stop();
    EXPECT_EQ(victimCounter.frames.load(), 0);
    victim.reset();
}

// A server that keeps its client's socket full, on the same loop as a client whose server sends
// a few frames: those arrive while the flood goes on.
TEST_F(SharedLoopTest, AFloodingServerDoesNotStarveAnotherClientOfItsLoop) {
    rtsp::LoopPool pool(1);
    ScriptedRtspServer floodServer(Answer);
    // The flood's client takes a while over each frame (about 2 us), so that its server always
    // has more waiting: its socket never runs dry while the flood lasts.
    struct SlowCounter {
        static void Frame(int kind, int type, const uint8_t* data, int length,
                          const rtsp_access::FrameTiming* timing, void* owner) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(2);
            while (std::chrono::steady_clock::now() < until) {
            }
            Counter::Frame(kind, type, data, length, timing, owner);
        }
    };
    Counter flood;
    auto floodClient = OrvRtspClient::Create(floodServer.Url("f"), pool);
    ASSERT_TRUE(floodClient);
    floodClient->Configure("", "", 1, &flood, &SlowCounter::Frame, &Counter::Status);
    ASSERT_EQ(floodClient->Start(), 0);
    ASSERT_TRUE(floodServer.WaitForRequests("PLAY", 1, kWaitMs));
    ScriptedRtspServer quietServer(Answer);
    Counter quiet;
    auto quietClient = StartOn(pool, quietServer.Url("q"), &quiet);
    ASSERT_TRUE(quietServer.WaitForRequests("PLAY", 1, kWaitMs));

    // The flood: every sequence number once (so that the next round follows on), about 11 MB,
    // queued again whenever less than that waits, for at most twice the wait.
    const std::string round = AudioPackets(0, 65536);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kWaitMs);
        uint64_t queued = floodServer.BytesSent();
        while (!stop && std::chrono::steady_clock::now() < end) {
            if (queued > floodServer.BytesSent() + round.size()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if (!floodServer.Send(round)) break;
            queued += round.size();
        }
    });
    ASSERT_TRUE(trelvik_test::WaitUntil([&] { return flood.frames.load() > 10000; }, kWaitMs));
    ASSERT_TRUE(quietServer.Send(AudioPackets(0, 5)));
    const bool served =
        trelvik_test::WaitUntil([&] { return quiet.frames.load() >= 5; }, kWaitMs);
    // The flood was still going when they came.
    const int floodThen = flood.frames.load();
    const bool flowing =
        trelvik_test::WaitUntil([&] { return flood.frames.load() > floodThen + 1000; }, kWaitMs);
    stop = true;
    feeder.join();
    EXPECT_TRUE(served) << "the quiet client's frames waited for the flood";
    EXPECT_TRUE(flowing);
    floodClient->Stop();
    quietClient->Stop();
}

}  // namespace
