/*
 * Runs one connection attempt as a chain of requests on the loop, in which each answer's handler
 * sends the next request. StartOnLoop sends DESCRIBE, OnDescribe builds the session,
 * SetupNextSubsession and OnSetup alternate until no subsession is left, and then PLAY goes out. A
 * change from UDP to TCP enters the chain again at SETUP with the saved description. Results reach
 * the owner through ReportStatus, which lets one failure through; StopOnLoop takes everything down
 * in an order that keeps raw pointers and captured this valid.
 */
#include "live/orv_rtsp_client.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "live/dummy_sink.h"
#include "platform/debug_output.h"
#include "platform/failure_reason.h"
#include "platform/settings.h"
#include "rtsp/rtsp_status.h"
#include "trelvik/netsdk.h"

namespace rtsp_access {
namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;

// Searches at position 0 only, so a match further on in the text does not count.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The stack's options for one attempt: the host name look-up is bounded by the wait time, and
// TEARDOWN never waits for a full socket (the loop is shared).
rtsp::ClientOptions ClientOptionsOf(const std::string&) {
    rtsp::ClientOptions options;
    options.teardownFlushMs = 0;
    const int64_t waitSeconds = platform::GlobalSettings().waitTime.load();
    // A wait time of 5 gives 5000 ms; zero or a negative setting gives 1000 ms.
    options.lookUpTimeoutMs = static_cast<uint32_t>(waitSeconds > 0 ? waitSeconds * 1000 : 1000);
    return options;
}

}  // namespace

std::unique_ptr<OrvRtspClient> OrvRtspClient::Create(const std::string& url, rtsp::LoopPool& pool) {
    rtsp::LoopPool::Lease lease = pool.acquire();
    if (!lease) return nullptr;
    return std::make_unique<OrvRtspClient>(CreateTag{}, url, std::move(lease));
}

// The members are initialized in the order the class declares them: the loop comes from m_lease,
// since the parameter is already moved from, and the stack client needs the environment made
// before it.
OrvRtspClient::OrvRtspClient(CreateTag, const std::string& url, rtsp::LoopPool::Lease lease)
    : m_lease(std::move(lease)),
      m_scheduler(&m_lease.loop()),
      m_environment(std::make_unique<MyUsageEnvironment>(*m_scheduler)),
      m_client(std::make_unique<rtsp::RtspClient>(*m_environment, url, ClientOptionsOf(url))),
      m_state(std::make_unique<StreamClientState>(*m_scheduler)),
      m_url(url) {}

OrvRtspClient::~OrvRtspClient() { Close(); }

int OrvRtspClient::Configure(const std::string& user, const std::string& password, int transport,
                             void* owner, FrameCallback frameCallback,
                             StatusCallback statusCallback) {
    m_userName = user;
    m_password = password;
    m_transport = transport;
    // The tunnel is an option of the stack client; from here on the transport counts as TCP, so
    // SETUP asks for interleaving and no UDP watch is started.
    if (transport == kTransportHttpTunnel && m_client) {
        m_client->mutableOptions().httpTunnel = true;
        m_transport = kTransportTcp;
    }
    m_frameCallback = frameCallback;
    m_statusCallback = statusCallback;
    m_owner = owner;
    // The environment's error goes through the client, which reports a failure once.
    if (m_environment) m_environment->SetStatusCallback(&OrvRtspClient::EnvironmentStatus, this);
    return 0;
}

int OrvRtspClient::Start() {
    // A client starts once: m_started is not cleared again, even when the start fails, so another
    // attempt needs a new client.
    if (!m_client || m_started) return -1;
    m_started = true;
    int result = -1;
    // The lambda may write to the local result because call returns only after the step ran.
    m_scheduler->call([this, &result] { result = StartOnLoop(); });
    return result;
}

int OrvRtspClient::StartOnLoop() {
    if (m_stopped || !m_client) return -1;
    const rtsp::Authenticator authenticator(m_userName, m_password);
    m_setupCount = 0;
    m_client->setBaseUrl(m_url);
    if (m_client->sendDescribe(
            [this](int code, std::string text) { OnDescribe(code, std::move(text)); },
            &authenticator) < 0) {
        return -1;
    }
    const int64_t waitSeconds = platform::GlobalSettings().waitTime.load();
    // A wait time of 5 becomes 5000000 microseconds. The timer only reports the time-out; it does
    // not stop the client, which remains the owner's task.
    m_answerTimer = m_scheduler->schedule(waitSeconds * kMicrosecondsPerSecond, [this] {
        // The timer has fired, so its token is dropped before anything can cancel it later.
        m_answerTimer = 0;
        ReportStatus(-1, NET_ERR_TIMEOUT);
    });
    return 0;
}

int OrvRtspClient::Stop() {
    if (m_lease && !m_stopped) m_scheduler->call([this] { StopOnLoop(); });
    return 0;
}

void OrvRtspClient::StopOnLoop() {
    if (m_stopped) return;
    m_stopped = true;
    // Both timers captured this, so they go before the objects they would use.
    m_scheduler->cancel(m_answerTimer);
    m_scheduler->cancel(m_udpWatch);
    if (m_client) m_client->setBaseUrl(m_url);
    // TEARDOWN needs the session and the stack client, and CollectMedia needs the session, so both
    // run before the reset below.
    Shutdown();
    CollectMedia(false);  // for GetMediaInformation after Stop
    // Reverse order of use: nothing of the session may outlive the client or the loop.
    if (m_state) m_state->Reset();
    // The video source's read handler holds a plain pointer to the descrambler, so the session has
    // to be gone first.
    m_descrambler.reset();
    m_client.reset();
}

void OrvRtspClient::Close() {
    Stop();
    // The environment was built on the leased loop, so the lease is given back last.
    m_state.reset();
    m_environment.reset();
    m_lease.release();
}

// Sinks are set only after a successful SETUP, so without one there is nothing to tear down. One
// TEARDOWN covers the whole session, however many sinks were closed.
void OrvRtspClient::Shutdown() {
    if (!m_state || !m_state->session || !m_client) return;
    bool sinkClosed = false;
    for (const auto& subsession : m_state->session->subsessions()) {
        if (subsession->sink() == nullptr) continue;
        subsession->closeSink();
        subsession->setByeHandler(nullptr);
        sinkClosed = true;
    }
    if (sinkClosed) m_client->sendTeardown(*m_state->session);
}

// Only failures are latched: the first one gives its reason and then the status, later ones are
// dropped, and a result of 0 is passed on each time. The status callback gets the address of the
// local result, which is valid only during the call.
void OrvRtspClient::ReportStatus(int32_t result, int32_t reason) {
    if (result != 0) {
        if (m_failureReported) return;
        m_failureReported = true;
        if (m_failureCallback != nullptr)
            m_failureCallback(reason != 0 ? reason : NET_ERR_PROTOCOL, m_owner);
    }
    if (m_statusCallback != nullptr) m_statusCallback(0, &result, m_owner);
}

void OrvRtspClient::ReportFailure(int resultCode) {
    ReportStatus(-1, platform::FailureReasonOfResult(resultCode != 0 ? resultCode : -EPROTO));
}

// Turns the environment's positive error number into the negative result code ReportFailure takes:
// 5 becomes -5. Without a number it becomes -EIO.
void OrvRtspClient::EnvironmentStatus(int, int32_t* result, void* client) {
    if (client != nullptr && result != nullptr) {
        auto* self = static_cast<OrvRtspClient*>(client);
        const int error = self->m_environment ? self->m_environment->LastReportedError() : 0;
        if (*result == 0) {
            self->ReportStatus(0);
        } else {
            self->ReportFailure(error > 0 ? -error : -EIO);
        }
    }
}

void OrvRtspClient::OnDescribe(int resultCode, std::string resultText) {
    m_scheduler->cancel(m_answerTimer);
    if (resultCode != 0) {
        ReportFailure(resultCode);
        return;
    }
    m_description = resultText;
    // The key has to be known before the first SETUP, because SetupNextSubsession decides by it
    // whether video packets get a descrambler.
    ParseStreamKey(resultText, platform::GlobalSettings().KeyEncryptionKey(), &m_streamKey);
    m_state->Reset();
    m_state->session = rtsp::MediaSession::createNew(*m_environment, resultText);
    if (!m_state->session || !m_state->session->hasSubsessions()) {
        m_state->session.reset();
        // Gives the reason directly, without ReportStatus: the status callback is not called and
        // m_failureReported stays as it was.
        if (m_failureCallback != nullptr) m_failureCallback(NET_ERR_NO_MEDIA, m_owner);
        return;  // the owner's stall watch takes over
    }
    m_state->iter = std::make_unique<rtsp::MediaSubsessionIterator>(*m_state->session);
    SetupNextSubsession();
    ReportStatus(0);
}

// Sends at most one SETUP per call and returns; OnSetup calls it again for the next. With video,
// audio and a third subsession that all initiate, two SETUPs are sent, and the third call sends
// PLAY because the count has reached kMaxSubsessions.
void OrvRtspClient::SetupNextSubsession() {
    while (true) {
        rtsp::MediaSubsession* subsession =
            m_setupCount < kMaxSubsessions ? m_state->iter->next() : nullptr;
        m_state->subsession = subsession;
        if (subsession == nullptr) {
            rtsp::MediaSession& session = *m_state->session;
            auto onPlay = [this](int code, std::string) { OnPlay(code); };
            // A description with an absolute start time is played by its absolute times, any other
            // by the numeric range.
            const int sent = !session.absStartTime().empty()
                                 ? m_client->sendPlay(session, onPlay, session.absStartTime(),
                                                      session.absEndTime(), 1.0f)
                                 : m_client->sendPlay(session, onPlay, 0.0, -1.0, 1.0f);
            if (sent < 0) ReportStatus(-1, NET_ERR_CLOSED);
            return;
        }
        // Passed over before the count goes up, so it does not use one of the two places.
        if (!subsession->initiate()) continue;  // skipped silently
        if (StartsWith(subsession->mediumName(), "video")) {
            m_state->videoSubsession = subsession;
            if (!m_streamKey.empty() && subsession->rtpSource() != nullptr) {
                // Made once and kept when the stream is set up again over TCP; the new source then
                // gets a handler to the same descrambler.
                if (!m_descrambler) {
                    m_descrambler = std::make_unique<PacketDescrambler>(
                        m_streamKey, subsession->rtpPayloadFormat());
                }
                PacketDescrambler* descrambler = m_descrambler.get();
                // The stack lets the handler read bytes before the packet, never write them.
                subsession->rtpSource()->setAuxiliaryReadHandler(
                    [descrambler](uint8_t* packet, size_t size, const uint8_t* bufferStart) {
                        descrambler->HandlePacket(packet, size, bufferStart, packet);
                    });
            }
        } else if (StartsWith(subsession->mediumName(), "audio")) {
            m_state->audioSubsession = subsession;
        }
        const int sent = m_client->sendSetup(
            *subsession, [this, subsession](int code, std::string) { OnSetup(subsession, code); },
            m_transport == kTransportTcp);
        ++m_setupCount;
        if (sent < 0) ReportStatus(-1, NET_ERR_CLOSED);
        return;
    }
}

// A 461 answer to a UDP request starts the stream again over TCP without a report. Any other error
// is reported, yet the chain goes on, so a refused audio SETUP does not keep video from playing.
void OrvRtspClient::OnSetup(rtsp::MediaSubsession* subsession, int resultCode) {
    if (resultCode == rtsp::kRtspUnsupportedTransport && m_transport != kTransportTcp &&
        !m_fellBackToTcp) {
        FallBackToTcp("the server does not take RTP over UDP (461)");
        return;
    }
    if (resultCode != 0) {
        ReportFailure(resultCode);
    } else {
        // The sink has to be attached before startPlaying, which is called through the subsession.
        subsession->setSink(
            std::make_unique<DummySink>(*m_environment, *subsession, m_client->baseUrl(), *this));
        subsession->sink()->startPlaying(*subsession->readSource(),
                                         [this, subsession] { OnSubsessionEnd(subsession); });
        if (subsession->hasRtcp()) {
            subsession->setByeHandler([this, subsession] { OnSubsessionEnd(subsession); });
        }
    }
    SetupNextSubsession();
}

void OrvRtspClient::OnPlay(int resultCode) {
    if (resultCode != 0) {
        ReportFailure(resultCode);
        return;
    }
    // Interleaved RTP needs no watch, and after a fall-back there is no other transport left to
    // try.
    if (m_transport != kTransportTcp && !m_fellBackToTcp) WatchUdp();
}

void OrvRtspClient::WatchUdp() {
    m_scheduler->cancel(m_udpWatch);
    // 3000 ms become 3000000 microseconds. Packets are summed over the subsessions, so a single
    // one on either video or audio keeps UDP.
    m_udpWatch = m_scheduler->schedule(int64_t(kUdpFallbackWaitMs) * 1000, [this] {
        m_udpWatch = 0;
        if (!m_state->session) return;
        uint64_t received = 0;
        for (const auto& subsession : m_state->session->subsessions())
            if (subsession->rtpSource() != nullptr)
                received += subsession->rtpSource()->stats().packetsReceived;
        if (received == 0) FallBackToTcp("no RTP over UDP after PLAY");
    });
}

// Uses the saved description instead of a second DESCRIBE. The flag is set first, which limits the
// change to once per client; the old session is torn down while it and the stack client still know
// each other.
void OrvRtspClient::FallBackToTcp(const char* why) {
    TRELVIK_LOG_INFO("live: %s: setting the stream up again over TCP", why);
    m_fellBackToTcp = true;
    m_transport = kTransportTcp;
    m_scheduler->cancel(m_udpWatch);
    Shutdown();  // TEARDOWN of what was set up over UDP
    m_client->forgetSession();
    m_state->Reset();
    m_state->session = rtsp::MediaSession::createNew(*m_environment, m_description);
    if (!m_state->session || !m_state->session->hasSubsessions()) {
        ReportStatus(-1, NET_ERR_NO_MEDIA);
        return;
    }
    m_state->iter = std::make_unique<rtsp::MediaSubsessionIterator>(*m_state->session);
    // After two SETUPs over UDP the count would be 2 already, and PLAY would be sent without any
    // SETUP over TCP.
    m_setupCount = 0;
    SetupNextSubsession();
}

void OrvRtspClient::OnSubsessionEnd(rtsp::MediaSubsession* subsession) {
    // The session stays up; the owner's stall watch handles a stream that stopped.
    subsession->closeSink();
}

// Nothing is copied here: the callback gets the sink's own bytes and timing, and has to take what
// it needs before it returns.
void OrvRtspClient::DeliverFrame(int kind, unsigned payloadType, const uint8_t* data,
                                 unsigned length, const FrameTiming& timing) {
    if (m_frameCallback == nullptr) return;
    m_frameCallback(kind, static_cast<int>(payloadType), data, static_cast<int>(length), &timing,
                    m_owner);
}

// Without a session m_media keeps its earlier values. Otherwise the SDP lines and codec data of
// the subsessions are listed, also of those that were not set up, and turned into codes.
void OrvRtspClient::CollectMedia(bool reportNotes) {
    if (!m_state || !m_state->session) return;
    std::vector<SubsessionDescription> descriptions;
    for (const auto& subsession : m_state->session->subsessions()) {
        descriptions.push_back({subsession->mediumName(),
                                static_cast<int>(subsession->rtpPayloadFormat()),
                                subsession->codecName(), subsession->rtpTimestampFrequency(),
                                subsession->savedSdpLines()});
    }
    std::string message;
    CollectMediaInformation(descriptions, &m_media, &message);
    if (reportNotes && !message.empty() && m_environment) m_environment->setResultMessage(message);
}

void OrvRtspClient::GetMediaInformation(int32_t* videoCode, int32_t* audioCode, int32_t* value3,
                                        int32_t* value4, int32_t* value1, int32_t* value2) {
    // After Stop the session is gone: what it described was collected then.
    if (!m_stopped) CollectMedia(true);
    // Each output pointer may be null when the caller does not need that value.
    if (videoCode) *videoCode = m_media.videoCode;
    if (audioCode) *audioCode = m_media.audioCode;
    if (value3) *value3 = m_media.videoInfo.value3;
    if (value4) *value4 = m_media.videoInfo.value4;
    if (value1) *value1 = m_media.videoInfo.value1;
    if (value2) *value2 = m_media.videoInfo.value2;
}

}  // namespace rtsp_access
