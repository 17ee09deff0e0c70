// The RTSP client against a scripted series of answers through an in-memory connection: it
// plays a live session (DESCRIBE with credentials, SETUP of up to two subsessions over the
// connection, PLAY, GET_PARAMETER, TEARDOWN), each request sent once the previous one was
// answered, and the input is what the server sends: records of a 16-bit length and that many
// bytes, each written to the connection and followed by a turn of the event loop. Answers,
// challenges, requests from the server and interleaved media may come in any order and shape.
// Checks that every handler runs at most once per request and that the client ends clean.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "collecting_sink.h"
#include "platform/socket.h"
#include "rtsp/authenticator.h"
#include "rtsp/environment.h"
#include "rtsp/event_loop.h"
#include "rtsp/media_session.h"
#include "rtsp/rtsp_client.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

constexpr size_t kSinkBytes = 1 << 16;
constexpr int kTurnsPerRecord = 3;

// The live session's steps, each started by the answer to the one before.
class Session {
  public:
    Session(rtsp::Environment& env, rtsp::RtspClient& client) : env_(env), client_(client) {}
    ~Session() {
        if (session_) {
            for (const auto& sub : session_->subsessions()) sub->closeSink();
        }
    }

    void Start() {
        rtsp::Authenticator auth("admin", "secret");
        Sent(client_.sendDescribe(Handler([this](int code, std::string sdp) {
                                      if (code == 0) Described(sdp);
                                  }),
                                  &auth));
    }
    int requests() const { return requests_; }
    int answers() const { return answers_; }

  private:
    rtsp::RtspClient::ResponseHandler Handler(std::function<void(int, std::string)> next) {
        auto called = std::make_shared<bool>(false);
        return [this, called, next](int code, std::string text) {
            Check(!*called);  // one answer per request
            *called = true;
            ++answers_;
            next(code, std::move(text));
        };
    }
    void Sent(int cseq) {
        if (cseq > 0) ++requests_;
    }
    void Described(const std::string& sdp) {
        session_ = rtsp::MediaSession::createNew(env_, sdp);
        if (!session_) return;
        SetupNext();
    }
    void SetupNext() {
        const auto& subs = session_->subsessions();
        while (next_ < subs.size() && setups_ < 2) {
            rtsp::MediaSubsession& sub = *subs[next_++];
            if (!sub.initiate()) continue;
            ++setups_;
            Sent(client_.sendSetup(sub, Handler([this, &sub](int code, std::string) {
                                       if (code == 0) {
                                           sub.setSink(std::make_unique<rtsp_test::CollectingSink>(
                                               env_, kSinkBytes));
                                           sub.sink()->startPlaying(*sub.readSource(), [] {});
                                       }
                                       SetupNext();
                                   }),
                                   true));
            return;
        }
        Sent(client_.sendPlay(*session_, Handler([this](int code, std::string) {
            if (code == 0)
                Sent(client_.sendGetParameter(*session_, Handler([this](int, std::string) {
                    Sent(client_.sendTeardown(*session_));
                })));
        })));
    }

    rtsp::Environment& env_;
    rtsp::RtspClient& client_;
    std::unique_ptr<rtsp::MediaSession> session_;
    size_t next_ = 0;
    int setups_ = 0;
    int requests_ = 0;
    int answers_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::SocketHandle clientEnd = platform::kInvalidSocket;
    platform::SocketHandle serverEnd = platform::kInvalidSocket;
    if (!platform::OpenStreamPair(&clientEnd, &serverEnd)) return 0;
    platform::UniqueSocket server(serverEnd);
    platform::SetNonBlocking(serverEnd, true);
    {
        rtsp::EventLoop loop;
        rtsp::Environment env(loop);
        rtsp::ClientOptions options;
        options.responseTimeoutMs = 0;  // no timers: the script decides what comes
        options.keepAlive = false;
        platform::SocketHandle handOver = clientEnd;
        options.openConnection = [&handOver](const std::string&, uint16_t) {
            platform::SocketHandle s = handOver;
            handOver = platform::kInvalidSocket;  // one connection only
            return s;
        };
        rtsp::RtspClient client(env, "rtsp://127.0.0.1:554/stream", options);
        Session session(env, client);
        session.Start();
        char scratch[4096];
        auto turn = [&] {
            loop.runOnce(0);
            while (platform::ReceiveBytes(serverEnd, scratch, sizeof scratch) > 0) {
            }
        };
        size_t pos = 0;
        while (pos + 2 <= size) {
            size_t length = size_t(data[pos]) << 8 | data[pos + 1];
            pos += 2;
            if (length > size - pos) length = size - pos;
            (void)platform::SendBytes(serverEnd, data + pos, length);
            pos += length;
            for (int i = 0; i < kTurnsPerRecord; ++i) turn();
        }
        // The server goes away: every open request is answered with a failure.
        server.reset();
        for (int i = 0; i < kTurnsPerRecord; ++i) loop.runOnce(0);
        if (handOver != platform::kInvalidSocket) platform::CloseSocket(handOver);
        Check(session.answers() <= session.requests());
    }
    return 0;
}
