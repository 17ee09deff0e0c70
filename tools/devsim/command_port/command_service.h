// CommandService: the device side of the binary command port. It listens on one TCP port and
// serves record search and status, playback and download of its recordings, pictures, face
// libraries and two-way talk, with faults that tests switch while it runs.
//
// Threads: start() launches one accept thread; each accepted connection gets its own thread (at
// most maxConnections at a time; more are closed at once). stop() (also run by the destructor)
// ends and joins all of them. The setters may be called from any thread at any time; a
// connection reads the fault settings again before each message it sends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clip_media.h"

namespace devsim {

enum class CommandFault {
    None,
    Refuse,            // each connection is reset as soon as it is accepted
    Silent,            // requests are read and never answered
    WrongCodes,        // every reply carries a wrong command code
    OverAnnounce,      // message number afterMessages announces extraLength more bytes than
                       // follow; the connection then goes silent
    HugeLength,        // message number afterMessages announces hugeLength bytes; then silent
    Trickle,           // every byte is sent alone, trickleMs apart
    CloseAfterFrames,  // the connection is closed (FIN) before media frame number afterFrames
    ResetAfterFrames,  // the same with a reset (RST)
    StallAfterFrames,  // media frame number afterFrames and all after it are never sent; the
                       // connection stays open and silent
};

struct CommandFaults {
    CommandFault mode = CommandFault::None;
    uint32_t afterMessages = 0;        // counted from 0 on each connection
    uint32_t afterFrames = 0;          // 0x300 messages, counted from 0 on each connection
    uint32_t extraLength = 1024;       // OverAnnounce
    uint32_t hugeLength = 0xFFFFFFF0;  // HugeLength
    uint32_t trickleMs = 2;            // Trickle
};

// A still picture the device holds.
struct PictureSpec {
    std::vector<uint8_t> jpeg;  // the picture's bytes
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t channel = 0;  // from 0
    uint16_t type = 1;    // 1 manual, 2 alarm, 3 schedule
    uint32_t time = 0;    // device time of the picture
};

struct CommandServiceConfig {
    // Recordings: channel c records clips[c % clips.size()] (files in clipDir), back to back
    // from catalogueStart to catalogueEnd (UTC seconds; the device stores them in its own time,
    // UTC - biasMinutes * 60), each recordingSeconds long (0: the clip's length).
    std::string clipDir;
    std::vector<ClipSpec> clips = standardClips();
    uint32_t catalogueStart = 0;
    uint32_t catalogueEnd = 0;
    uint32_t channels = 1;
    uint32_t recordingSeconds = 0;
    uint32_t gapSeconds = 0;
    std::vector<uint16_t> recordTypes = {2, 5, 46, 47};  // given to the recordings in turn
    int32_t biasMinutes = 0;            // device's zone: UTC = device local time + bias
    uint32_t entriesPerMessage = 16;    // record entries per 0x10066 message
    uint32_t maxSearchResults = 10000;  // a search never lists more

    // Pictures: the given set, or (when empty) pictureCount generated JPEGs spread over the
    // catalogue range and channels.
    std::vector<PictureSpec> pictures;
    uint32_t pictureCount = 30;
    uint32_t picturesPerMessage = 15;  // records per 0x1006E message

    // Face store: seeded libraries and faces, recorded face captures for search and download.
    uint32_t faceLibraries = 2;
    uint32_t facesPerLibrary = 3;
    uint32_t maxFaceLibraries = 16;
    uint32_t maxFacesPerLibrary = 64;
    uint32_t faceCaptures = 20;        // every fifth has no second picture
    bool extendedFaceRecords = false;  // capture records select the extended download form

    bool talkBusy = false;  // talk requests answered busy
    CommandFaults faults;

    uint32_t maxConnections = 16;
    uint32_t idleTimeoutMs = 30000;  // a connection that sends nothing for this long is closed
    uint32_t readTimeoutMs = 5000;   // a started message must complete within this per wait
    uint32_t maxRequestBytes = 8u * 1024 * 1024;  // a longer request closes the connection
};

class ServiceState;
class Acceptor;

class CommandService {
  public:
    explicit CommandService(const CommandServiceConfig& config);
    ~CommandService();
    CommandService(const CommandService&) = delete;
    CommandService& operator=(const CommandService&) = delete;

    // Binds bindHost:port (port 0: any free port) and starts serving. The bound port, or -1.
    int start(const std::string& bindHost, uint16_t port);
    // Ends every connection and joins every thread. Safe to call more than once.
    void stop();

    // Why the configured clips could not be loaded (empty when all were).
    std::string loadError() const;

    void setFaults(const CommandFaults& faults);
    CommandFaults faults() const;
    void setTalkBusy(bool busy);
    // Ends every running talk with 0x22005.
    void endTalks();
    // Connections being served now.
    uint32_t activeConnections() const;
    // Talks running now.
    uint32_t activeTalks() const;

  private:
    std::unique_ptr<ServiceState> state_;  // outlives acceptor_, which joins every thread
    std::unique_ptr<Acceptor> acceptor_;
};

}  // namespace devsim
