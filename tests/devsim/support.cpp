/*
 * Talks to a server over loopback TCP as an RTSP client would and takes apart what comes back.
 * Received bytes collect in the connection's buffer; readReply and readFrame consume complete
 * messages from its front and call readSome when the front is still incomplete. RtspClient builds
 * requests on top of that, repeats one with credentials after a 401 and carries the session id
 * into later requests. Frames that arrive ahead of a reply land in its frames list. A packet goes
 * through descramble before parseRtp, then its payload through Depacketizer, whose NAL units
 * matchAnnexB compares with a clip.
 */
#include "support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "crypto/base64.h"
#include "crypto/md5.h"

namespace devsim_test {

namespace {
// Port and address go in network byte order, as the socket calls expect; the braces zero the
// remaining fields.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::string lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char above 0x7F can be.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

// A failed connect does not throw. It leaves fd_ at -1, so callers must check ok().
Conn::Conn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) close();
}

// The default member values are set before this body runs, so the assignment's close() finds fd_
// at -1 and does nothing.
Conn::Conn(Conn&& o) noexcept { *this = std::move(o); }

Conn& Conn::operator=(Conn&& o) noexcept {
    if (this != &o) {
        // Close the socket held so far before fd_ is overwritten, or that descriptor would leak.
        close();
        fd_ = o.fd_;
        // The source must give up the descriptor. Otherwise both destructors would close the same
        // number, which may by then belong to another socket.
        o.fd_ = -1;
        eof_ = o.eof_;
        reset_ = o.reset_;
        buf_ = std::move(o.buf_);
    }
    return *this;
}

Conn::~Conn() { close(); }

// May be called repeatedly, since fd_ becomes -1. buf_ and eof_ stay, so bytes already received
// can still be parsed.
void Conn::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Conn::send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // The kernel may take just part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed peer into an error return instead of a SIGPIPE that would end the test
        // process.
        const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Does one poll and at most one recv, so a call adds up to 65536 bytes. A timeout and a closed
// peer both give false; eof() tells them apart.
bool Conn::readSome(int timeoutMs) {
    if (fd_ < 0 || eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char tmp[65536];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n == 0) eof_ = true;
    // A reset counts as end of stream too, so waitClosed ends on it; reset_ keeps the difference
    // for the caller.
    if (n < 0 && errno == ECONNRESET) {
        reset_ = true;
        eof_ = true;
    }
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
}

bool Conn::waitClosed(int timeoutMs) {
    // Measured by the clock: a connection that brings media returns from each read at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!eof_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // Waits in slices of at most 50 ms. The result is ignored because false may mean a mere
        // timeout; the loop condition looks at eof_ instead.
        readSome(static_cast<int>(std::min<int64_t>(left.count(), 50)));
        // Dropping the data keeps the buffer from growing while media still flows. Unparsed
        // replies and frames are lost here.
        buf_.clear();
    }
    return eof_;
}

namespace {
// Runs call(fd, address) on a fresh loopback socket and closes it: 0 or the errno.
template <typename Call>
int onFreshSocket(uint16_t port, Call call) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    const int r = call(fd, reinterpret_cast<const sockaddr*>(&a), socklen_t(sizeof a));
    // errno is saved before the close below, which could overwrite it.
    const int err = r == 0 ? 0 : errno;
    ::close(fd);
    return err;
}
}  // namespace

int tryConnect(uint16_t port) { return onFreshSocket(port, ::connect); }

int tryBind(uint16_t port) { return onFreshSocket(port, ::bind); }

std::string Reply::header(const std::string& lowerName) const {
    // Names were lowered by parseReply, so the argument must be lower-case. A missing header and
    // an empty one both give "".
    const auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
}

namespace {
// Parses one reply at the start of buf; 1 done, 0 incomplete, -1 bad.
int parseReply(std::string& buf, Reply* out) {
    // buf is left untouched until head and body are both complete, so a result of 0 can simply be
    // retried after more bytes arrive.
    const std::size_t end = buf.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    Reply r;
    const std::string head = buf.substr(0, end);
    if (head.rfind("RTSP/1.0 ", 0) != 0) return -1;
    // 9 is the length of "RTSP/1.0 ". atoi stops at the space after the number, so "RTSP/1.0 401
    // Unauthorized" gives 401.
    r.status = std::atoi(head.c_str() + 9);
    std::size_t pos = head.find("\r\n");
    // pos stands on the CRLF before the next header line. The last line has no CRLF, as head was
    // cut there, so e becomes npos and ends the loop.
    while (pos != std::string::npos && pos < head.size()) {
        pos += 2;
        std::size_t e = head.find("\r\n", pos);
        const std::string line =
            head.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            r.headers[lower(line.substr(0, colon))] = line.substr(v);
        }
        pos = e;
    }
    // Without a Content-Length the text is empty, atol gives 0 and the reply has no body.
    const std::size_t len = static_cast<std::size_t>(std::atol(r.header("content-length").c_str()));
    // end + 4 is the first body byte. With the blank line found at 50 and a length of 10, 64 bytes
    // must be present.
    if (buf.size() < end + 4 + len) return 0;
    r.body = buf.substr(end + 4, len);
    r.raw = buf.substr(0, end + 4 + len);
    buf.erase(0, end + 4 + len);
    *out = std::move(r);
    return 1;
}

// Takes one interleaved frame off buf; 1 done, 0 incomplete, -1 not a frame.
int takeFrame(std::string& buf, Frame* out) {
    if (buf.empty()) return 0;
    if (buf[0] != '$') return -1;
    if (buf.size() < 4) return 0;
    // Big-endian length without the four header bytes: 05 DC gives 1500. The casts stop bytes
    // above 0x7F from being sign-extended.
    const std::size_t len = (static_cast<uint8_t>(buf[2]) << 8) | static_cast<uint8_t>(buf[3]);
    if (buf.size() < 4 + len) return 0;
    out->channel = static_cast<uint8_t>(buf[1]);
    out->data.assign(buf.begin() + 4, buf.begin() + 4 + static_cast<std::ptrdiff_t>(len));
    buf.erase(0, 4 + len);
    return 1;
}
}  // namespace

bool readReply(Conn& c, Reply* out, int timeoutMs, std::vector<Frame>* frames) {
    // timeoutMs applies to a single read, not to the whole call; the round limit ends the loop if
    // bytes keep coming without a reply.
    for (int rounds = 0; rounds < 100000; ++rounds) {
        std::string& b = c.buffer();
        while (!b.empty() && b[0] == '$') {
            Frame f;
            const int r = takeFrame(b, &f);
            // The front is still '$' after a partial frame, so the reply branch below is skipped
            // and more bytes are read.
            if (r == 0) break;
            if (frames) frames->push_back(std::move(f));
        }
        if (!b.empty() && b[0] != '$') {
            const int r = parseReply(b, out);
            if (r == 1) return true;
            if (r < 0) return false;
        }
        if (!c.readSome(timeoutMs)) return false;
    }
    return false;
}

bool readFrame(Conn& c, Frame* out, int timeoutMs) {
    for (int rounds = 0; rounds < 100000; ++rounds) {
        // A reply at the front gives -1 and stays in the buffer, so readReply can still fetch it
        // afterwards.
        const int r = takeFrame(c.buffer(), out);
        if (r == 1) return true;
        if (r < 0) return false;
        if (!c.readSome(timeoutMs)) return false;
    }
    return false;
}

std::string digestResponse(const std::string& user, const std::string& realm,
                           const std::string& password, const std::string& method,
                           const std::string& uri, const std::string& nonce, const std::string& qop,
                           const std::string& nc, const std::string& cnonce) {
    using trelvik::crypto::md5Hex;
    const std::string ha1 = md5Hex(user + ":" + realm + ":" + password);
    const std::string ha2 = md5Hex(method + ":" + uri);
    // Without qop, nc and cnonce do not enter the hash, so authFor leaves them out of the header
    // as well.
    if (qop.empty()) return md5Hex(ha1 + ":" + nonce + ":" + ha2);
    return md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

std::string basicAuthorization(const std::string& user, const std::string& password) {
    return "Basic " + trelvik::crypto::base64Encode(user + ":" + password);
}

std::string challengeParam(const std::string& challenge, const std::string& name) {
    const std::size_t p = challenge.find(name + "=\"");
    if (p == std::string::npos) return "";
    // Skips the name plus the two characters =" to reach the value.
    const std::size_t start = p + name.size() + 2;
    return challenge.substr(start, challenge.find('"', start) - start);
}

RtspClient::RtspClient(uint16_t port, std::string user, std::string password)
    : conn_(port), user_(std::move(user)), password_(std::move(password)) {}

Reply RtspClient::send(const std::string& method, const std::string& url, const std::string& extra,
                       const std::string& auth) {
    std::string req = method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n";
    if (!session.empty()) req += "Session: " + session + "\r\n";
    if (!auth.empty()) req += "Authorization: " + auth + "\r\n";
    // extra must be empty or made of whole lines ending in CRLF; the CRLF added here is the blank
    // line that closes the request.
    req += extra + "\r\n";
    Reply r;
    // Status -1 marks a failed send, a timeout or an unreadable reply.
    if (!conn_.send(req) || !readReply(conn_, &r, 3000, &frames)) r.status = -1;
    return r;
}

std::string RtspClient::authFor(const std::string& challenge, const std::string& method,
                                const std::string& url) {
    if (challenge.rfind("Basic", 0) == 0) return basicAuthorization(user_, password_);
    const std::string realm = challengeParam(challenge, "realm");
    const std::string nonce = challengeParam(challenge, "nonce");
    const bool qop = useQop && challenge.find("qop=\"auth\"") != std::string::npos;
    char nc[16];
    // Eight hex digits, 00000001 for the first answer. The counter runs on for the life of the
    // client.
    std::snprintf(nc, sizeof nc, "%08x", ++nc_);
    const std::string cnonce = "0a4f113b";
    std::string a =
        "Digest username=\"" + user_ + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
        "\", uri=\"" + url + "\", response=\"" +
        digestResponse(user_, realm, password_, method, url, nonce, qop ? "auth" : "", nc, cnonce) +
        "\"";
    if (qop) a += std::string(", qop=auth, nc=") + nc + ", cnonce=\"" + cnonce + "\"";
    return a;
}

Reply RtspClient::request(const std::string& method, const std::string& url,
                          const std::string& extraHeaders) {
    Reply r = send(method, url, extraHeaders, "");
    if (r.status == 401 && !user_.empty()) {
        // Sent once more with a new CSeq; a second 401 goes back to the caller.
        r = send(method, url, extraHeaders, authFor(r.header("www-authenticate"), method, url));
    }
    if (method == "SETUP" && r.status == 200) {
        const std::string s = r.header("session");
        // "1234;timeout=60" is stored as "1234". Without a semicolon find gives npos and the whole
        // value is kept.
        session = s.substr(0, s.find(';'));
    }
    return r;
}

bool parseRtp(const std::vector<uint8_t>& p, Rtp* out) {
    // The fixed RTP header has 12 bytes, with version 2 in the top two bits.
    if (p.size() < 12 || (p[0] >> 6) != 2) return false;
    out->marker = p[1] & 0x80;
    out->payloadType = p[1] & 0x7F;
    out->seq = static_cast<uint16_t>((p[2] << 8) | p[3]);
    out->timestamp = (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
    out->ssrc = (uint32_t{p[8]} << 24) | (uint32_t{p[9]} << 16) | (uint32_t{p[10]} << 8) | p[11];
    out->payload.assign(p.begin() + 12, p.end());
    return true;
}

void descramble(std::vector<uint8_t>& packet, const std::vector<uint8_t>& key) {
    // Returning early also keeps the subtraction below from wrapping around. A 20-byte packet with
    // an 8-byte key gets bytes 15 to 19 changed.
    if (packet.size() <= 15) return;
    std::size_t k = packet.size() - 15;
    if (k > 8) k = 8;
    if (k > key.size()) k = key.size();
    for (std::size_t i = 0; i < k; ++i) packet[15 + i] ^= key[i];
}

void Depacketizer::push(const std::vector<uint8_t>& p) {
    const std::size_t hdr = h265_ ? 2 : 1;
    if (p.size() <= hdr) {
        ++errors;
        return;
    }
    // H.264 keeps the type in the low five bits (0x67 gives 7), H.265 in the six bits above the
    // lowest (0x40 gives 32).
    const int type = h265_ ? (p[0] >> 1) & 0x3F : p[0] & 0x1F;
    const int aggType = h265_ ? 48 : 24;
    const int fuType = h265_ ? 49 : 28;
    if (type == aggType) {
        ++aggregates;
        std::size_t off = hdr;
        while (off + 2 <= p.size()) {
            const std::size_t n = (p[off] << 8) | p[off + 1];
            off += 2;
            // Units already taken from this payload stay in nals when a later size is wrong.
            if (n == 0 || off + n > p.size()) {
                ++errors;
                return;
            }
            nals.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(off),
                              p.begin() + static_cast<std::ptrdiff_t>(off + n));
            off += n;
        }
        if (off != p.size()) ++errors;
    } else if (type == fuType) {
        if (p.size() <= hdr + 1) {
            ++errors;
            return;
        }
        const uint8_t fu = p[hdr];
        const bool start = fu & 0x80, end = fu & 0x40;
        if (start) {
            ++fragments;
            // A new start drops an unfinished unit.
            fu_.clear();
            if (h265_) {
                // The original NAL header is not sent in fragments and is rebuilt: the FU type 19
                // becomes 0x26. For H.264, bytes 7C 85 give 0x65.
                fu_.push_back(static_cast<uint8_t>((p[0] & 0x81) | ((fu & 0x3F) << 1)));
                fu_.push_back(p[1]);
            } else {
                fu_.push_back(static_cast<uint8_t>((p[0] & 0xE0) | (fu & 0x1F)));
            }
            inFu_ = true;
        } else if (!inFu_) {
            ++errors;
            return;
        }
        fu_.insert(fu_.end(), p.begin() + static_cast<std::ptrdiff_t>(hdr + 1), p.end());
        if (end) {
            nals.push_back(std::move(fu_));
            // A moved-from vector has an unspecified value, so it is cleared before reuse.
            fu_.clear();
            inFu_ = false;
        }
    } else {
        ++singles;
        nals.push_back(p);
    }
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t matchAnnexB(const std::vector<uint8_t>& clip,
                        const std::vector<std::vector<uint8_t>>& nals) {
    std::size_t pos = 0, matched = 0;
    for (const auto& nal : nals) {
        if (pos + 4 <= clip.size() && clip[pos] == 0 && clip[pos + 1] == 0 && clip[pos + 2] == 0 &&
            clip[pos + 3] == 1) {
            pos += 4;
        } else if (pos + 3 <= clip.size() && clip[pos] == 0 && clip[pos + 1] == 0 &&
                   clip[pos + 2] == 1) {
            pos += 3;
        } else {
            break;
        }
        // The size test comes first, as equal would otherwise read past the end of the clip.
        if (pos + nal.size() > clip.size() ||
            !std::equal(nal.begin(), nal.end(), clip.begin() + static_cast<std::ptrdiff_t>(pos))) {
            break;
        }
        pos += nal.size();
        ++matched;
    }
    return matched;
}

std::string clipDir() { return TRELVIK_CLIP_DIR; }
std::string clipPath(const std::string& name) { return clipDir() + "/" + name; }

}  // namespace devsim_test
