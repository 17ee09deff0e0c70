// Raw-socket helpers for the simulator's tests: a TCP client connection, RTSP request/reply
// exchange with Basic/Digest answers, interleaved frames, RTP parsing, descrambling and
// H.264/H.265 depacketizing. Written from the wire formats, independent of the simulator code.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace devsim_test {

class Conn {
  public:
    Conn() = default;
    explicit Conn(uint16_t port);  // connects to 127.0.0.1:port (blocking, loopback)
    Conn(Conn&& o) noexcept;
    Conn& operator=(Conn&& o) noexcept;
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    ~Conn();

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool send(const std::string& bytes);
    // Reads what is there within timeoutMs into buffer(); false on timeout, EOF or error.
    bool readSome(int timeoutMs);
    bool eof() const { return eof_; }
    bool reset() const { return reset_; }
    std::string& buffer() { return buf_; }
    // Waits until the peer closes (EOF or reset), discarding data; false on timeout.
    bool waitClosed(int timeoutMs);
    void close();

  private:
    int fd_ = -1;
    bool eof_ = false;
    bool reset_ = false;
    std::string buf_;
};

// Connect result without keeping the socket: 0 connected, else errno (ECONNREFUSED ...).
int tryConnect(uint16_t port);
// Bind result of a socket without SO_REUSEADDR: 0 bound (the port was free), else errno.
int tryBind(uint16_t port);

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string raw;
    std::string header(const std::string& lowerName) const;
};

struct Frame {  // one interleaved "$" frame
    int channel = -1;
    std::vector<uint8_t> data;
};

// Reads the next RTSP reply (interleaved frames before it go to `frames` when given).
bool readReply(Conn& c, Reply* out, int timeoutMs, std::vector<Frame>* frames = nullptr);
// Reads the next interleaved frame (an RTSP reply in between is a failure).
bool readFrame(Conn& c, Frame* out, int timeoutMs);

std::string digestResponse(const std::string& user, const std::string& realm,
                           const std::string& password, const std::string& method,
                           const std::string& uri, const std::string& nonce, const std::string& qop,
                           const std::string& nc, const std::string& cnonce);
std::string basicAuthorization(const std::string& user, const std::string& password);
// Value of name="..." in a challenge.
std::string challengeParam(const std::string& challenge, const std::string& name);

// A small RTSP client over one connection: CSeq, Session, and an Authorization answer to a
// 401 challenge (Basic or Digest, with qop when offered).
class RtspClient {
  public:
    RtspClient(uint16_t port, std::string user, std::string password);
    Conn& conn() { return conn_; }
    // Sends the request; on 401 with credentials set, answers the challenge once.
    Reply request(const std::string& method, const std::string& url,
                  const std::string& extraHeaders = "");
    std::string session;        // from the last SETUP
    std::vector<Frame> frames;  // interleaved frames that arrived between replies
    bool useQop = true;

  private:
    Reply send(const std::string& method, const std::string& url, const std::string& extra,
               const std::string& auth);
    std::string authFor(const std::string& challenge, const std::string& method,
                        const std::string& url);

    Conn conn_;
    std::string user_, password_;
    int cseq_ = 0;
    int nc_ = 0;
};

struct Rtp {
    bool marker = false;
    int payloadType = 0;
    uint16_t seq = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    std::vector<uint8_t> payload;
};
bool parseRtp(const std::vector<uint8_t>& packet, Rtp* out);
// Undoes the device's scrambling: bytes 15.. of the packet, at most 8 and at most the key.
void descramble(std::vector<uint8_t>& packet, const std::vector<uint8_t>& key);

// Reassembles NAL units from RTP payloads (single, STAP-A/FU-A or AP/FU).
class Depacketizer {
  public:
    explicit Depacketizer(bool h265) : h265_(h265) {}
    void push(const std::vector<uint8_t>& payload);
    std::vector<std::vector<uint8_t>> nals;
    int errors = 0;
    int singles = 0, aggregates = 0, fragments = 0;

  private:
    bool h265_;
    std::vector<uint8_t> fu_;
    bool inFu_ = false;
};

std::vector<uint8_t> readFile(const std::string& path);
// Checks that `nals` are the clip's NAL units in order from its first byte: each must follow a
// start code at the current position. Returns the number that matched.
std::size_t matchAnnexB(const std::vector<uint8_t>& clip,
                        const std::vector<std::vector<uint8_t>>& nals);

std::string clipPath(const std::string& name);
std::string clipDir();

}  // namespace devsim_test
