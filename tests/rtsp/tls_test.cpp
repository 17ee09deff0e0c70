// The TLS client's trust store: which locations it reads, that a bundle file alone or a
// directory by subject hash alone verifies a server, that a store without a certificate says so
// and refuses the server, and that the system's store is made once, race free, when several
// threads connect first at the same time. The server is a loopback TLS server in this file with
// the certificates of tests/support/make_test_certificates.sh (a test CA, a server certificate it
// signed for 127.0.0.1, a self-signed one).
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/socket.h"
#include "rtsp/tls_session.h"
#include "rtsp/trust_store.h"

namespace {

const std::string kCertificateScript = TRELVIK_CERTIFICATE_SCRIPT;
constexpr int kWaitMs = 5000;  // any step of a loopback handshake, at most

// Accepts `connections` TLS connections one after the other on 127.0.0.1 (port 0): a handshake
// with `certificate`, then a close alert and the close. Ends when all came or after 10 s.
class LoopbackTlsServer {
  public:
    LoopbackTlsServer(const std::string& certificate, const std::string& key, int connections)
        : context_(SSL_CTX_new(TLS_server_method())), listener_(platform::OpenStreamSocket(0)) {
        ok_ = context_ != nullptr &&
              SSL_CTX_use_certificate_chain_file(context_, certificate.c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) == 1 &&
              platform::BindIpv4(listener_.get(), platform::ParseIpv4("127.0.0.1"), 0) == 0 &&
              platform::ListenOn(listener_.get(), connections) == 0;
        std::string address;
        int port = 0;
        ok_ = ok_ && platform::LocalIpv4(listener_.get(), &address, &port);
        port_ = static_cast<uint16_t>(port);
        if (ok_) thread_ = std::thread([this, connections] { serve(connections); });
    }
    ~LoopbackTlsServer() {
        if (thread_.joinable()) thread_.join();
        if (context_ != nullptr) SSL_CTX_free(context_);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }

  private:
    void serve(int connections) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int served = 0; served < connections && std::chrono::steady_clock::now() < end;) {
            if (platform::WaitSocket(listener_.get(), platform::WaitFor::kRead, 100) != 1) continue;
            platform::UniqueSocket s(platform::AcceptFrom(listener_.get(), nullptr, nullptr));
            if (!s.valid()) continue;
            ++served;
            // A client that stops answering ends its handshake here, not the test.
            const timeval limit{kWaitMs / 1000, 0};
            setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, s.get());
            if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
            SSL_free(ssl);
            ERR_clear_error();
        }
    }

    SSL_CTX* context_;
    platform::UniqueSocket listener_;
    bool ok_ = false;
    uint16_t port_ = 0;
    std::thread thread_;
};

struct Outcome {
    bool made = false;  // TlsSession::create gave a session
    rtsp::TlsSession::Step step = rtsp::TlsSession::Step::kFailed;
    int code = 0;
    std::string failure;
};

// A TLS client session on its own socket.
struct Client {
    std::unique_ptr<rtsp::TlsSession> session;
    platform::UniqueSocket socket;
    Outcome outcome;
};

// Connects to the loopback server and drives the handshake to its end, as the event loop would.
Client Connect(uint16_t port, const rtsp::TlsOptions& options) {
    Client c;
    Outcome& out = c.outcome;
    c.session = rtsp::TlsSession::create("127.0.0.1", options, &out.failure);
    if (!c.session) return c;
    out.made = true;
    c.socket.reset(platform::OpenStreamSocket(0));
    if (platform::ConnectIpv4(c.socket.get(), platform::ParseIpv4("127.0.0.1"), port) != 0 ||
        !platform::SetNonBlocking(c.socket.get(), true)) {
        out.failure = "no TCP connection";
        return c;
    }
    c.session->attach(c.socket.get());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        out.step = c.session->handshake();
        if (out.step == rtsp::TlsSession::Step::kDone ||
            out.step == rtsp::TlsSession::Step::kFailed)
            break;
        if (std::chrono::steady_clock::now() > end) {
            out.failure = "the handshake did not end";
            return c;
        }
        platform::WaitSocket(c.socket.get(),
                             out.step == rtsp::TlsSession::Step::kWantRead
                                 ? platform::WaitFor::kRead
                                 : platform::WaitFor::kWrite,
                             100);
    }
    out.code = c.session->failureCode();
    out.failure = c.session->failure();
    return c;
}

// Reads what is left on the socket, undecrypted, until the server closes it (so that the server
// never writes into a socket closed under it).
void AwaitServerClose(const platform::UniqueSocket& socket) {
    char buffer[4096];
    while (platform::WaitSocket(socket.get(), platform::WaitFor::kRead, kWaitMs) == 1 &&
           platform::ReceiveBytes(socket.get(), buffer, sizeof buffer) > 0) {
    }
}

// One whole connection: the handshake's outcome.
Outcome Handshake(uint16_t port, const rtsp::TlsOptions& options) {
    Client c = Connect(port, options);
    if (c.socket.valid()) AwaitServerClose(c.socket);
    return c.outcome;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The PEM certificate's subject hash and SHA-256 fingerprint (hex), as the client computes them.
bool CertificateFacts(const std::string& path, std::string* hashName, std::string* fingerprint) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (certificate == nullptr) return false;
    char name[16];
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(certificate));
    *hashName = name;
    unsigned char digest[32];
    unsigned int size = 0;
    X509_digest(certificate, EVP_sha256(), digest, &size);
    X509_free(certificate);
    fingerprint->clear();
    for (unsigned int i = 0; i < size; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        *fingerprint += hex;
    }
    return true;
}

constexpr char kNotFound[] = "rtsp: TLS trust store not found";

class TlsClient : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/trelvik-tls-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(std::system((kCertificateScript + " '" + dir_ + "/certs'").c_str()), 0)
            << "openssl could not make the test certificates";
        platform::SetLogSink(&TlsClient::Collect, 0, this);
    }
    void TearDown() override {
        platform::SetLogSink(nullptr, 0, nullptr);
        if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string Certificate(const std::string& name) const { return dir_ + "/certs/" + name; }
    // A new directory under the test's own.
    std::string Directory(const std::string& name) const {
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        return path;
    }
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    size_t NotFoundLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t count = 0;
        for (const std::string& line : lines_)
            if (line.find(kNotFound) != std::string::npos) ++count;
        return count;
    }
    static void Collect(int, const char* line, void* user) {
        TlsClient* self = static_cast<TlsClient*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(line);
    }

    std::string dir_;
    std::mutex mutex_;
    std::vector<std::string> lines_;  // error lines written, under mutex_
};

TEST(TrustLocations, EachVariableReplacesItsOwnDefault) {
    const rtsp::TrustLocations defaults{"/default/cert.pem", "/default/certs"};
    struct Case {
        const char* file;
        const char* dir;
        rtsp::TrustLocations chosen;
    };
    const Case cases[] = {
        {nullptr, nullptr, defaults},
        {"", "", defaults},
        {"/etc/bundle.pem", nullptr, {"/etc/bundle.pem", "/default/certs"}},
        // Only the directory named: the default bundle file is still read.
        {nullptr, "/etc/hashes", {"/default/cert.pem", "/etc/hashes"}},
        {"/etc/bundle.pem", "/a:/b", {"/etc/bundle.pem", "/a:/b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file ? c.file : "(unset)") + " " + (c.dir ? c.dir : "(unset)"));
        const rtsp::TrustLocations chosen = rtsp::ChooseTrustLocations(c.file, c.dir, defaults);
        EXPECT_EQ(chosen.file, c.chosen.file);
        EXPECT_EQ(chosen.dir, c.chosen.dir);
    }
    // The system's: OpenSSL's default file and directory, the environment's in their place.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    EXPECT_EQ(rtsp::SystemTrustLocations().file, X509_get_default_cert_file());
    EXPECT_EQ(rtsp::SystemTrustLocations().dir, X509_get_default_cert_dir());
    setenv("SSL_CERT_DIR", "/etc/hashes", 1);
    EXPECT_EQ(rtsp::SystemTrustLocations().file, X509_get_default_cert_file());
    EXPECT_EQ(rtsp::SystemTrustLocations().dir, "/etc/hashes");
    setenv("SSL_CERT_FILE", "/etc/bundle.pem", 1);
    EXPECT_EQ(rtsp::SystemTrustLocations().file, "/etc/bundle.pem");
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}

TEST_F(TlsClient, BundleFileAloneOrHashDirectoryAloneVerifiesTheServer) {
    std::string hashName, fingerprint;
    ASSERT_TRUE(CertificateFacts(Certificate("ca.pem"), &hashName, &fingerprint));
    const std::string empty = Directory("empty");
    const std::string hashes = Directory("hashes");
    ASSERT_EQ(symlink(Certificate("ca.pem").c_str(), (hashes + "/" + hashName).c_str()), 0);
    struct Case {
        const char* what;
        rtsp::TrustLocations locations;
        const char* server;  // its certificate and key: server (signed by the CA) or self
        bool accepted;
    };
    const Case cases[] = {
        {"bundle file, no hash directory", {Certificate("ca.pem"), empty}, "server", true},
        {"hash directory, no bundle file", {"", hashes}, "server", true},
        {"hash directory after others",
         {dir_ + "/missing.pem", empty + ":" + hashes},
         "server",
         true},
        {"bundle file, self-signed server", {Certificate("ca.pem"), empty}, "self", false},
        {"hash directory, self-signed server", {"", hashes}, "self", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<const rtsp::TrustStore> store = rtsp::TrustStore::Load(c.locations);
        ASSERT_TRUE(store);
        EXPECT_FALSE(store->empty());
        const std::string server = c.server;
        // Two sessions on one store: each context holds its own reference to it.
        LoopbackTlsServer tls(Certificate(server + ".pem"), Certificate(server + ".key"), 2);
        ASSERT_TRUE(tls.ok());
        for (int round = 0; round < 2; ++round) {
            const Outcome out = Handshake(tls.port(), {"", store});
            ASSERT_TRUE(out.made) << out.failure;
            if (c.accepted) {
                EXPECT_EQ(out.step, rtsp::TlsSession::Step::kDone) << out.failure;
            } else {
                EXPECT_EQ(out.step, rtsp::TlsSession::Step::kFailed);
                EXPECT_EQ(out.code, rtsp::kTlsCertificateRejected) << out.failure;
            }
        }
    }
    EXPECT_EQ(NotFoundLines(), 0u);
}

TEST_F(TlsClient, StoreWithoutCertificatesSaysSoAndRefusesTheServer) {
    const std::string empty = Directory("empty");
    const std::string unhashed = Directory("unhashed");
    std::ofstream(unhashed + "/ca.pem") << ReadFile(Certificate("ca.pem"));
    const std::string noPem = Write("notes.pem", "not a certificate\n");
    const std::string emptyFile = Write("empty.pem", "");
    struct Case {
        const char* what;
        rtsp::TrustLocations locations;
    };
    const Case cases[] = {
        {"missing file and directory", {dir_ + "/missing.pem", dir_ + "/missing"}},
        {"empty file and directory", {emptyFile, empty}},
        {"no PEM in the file, no hash name in the directory", {noPem, unhashed}},
        {"nothing named", {"", ""}},
    };
    std::string hashName, fingerprint;
    ASSERT_TRUE(CertificateFacts(Certificate("server.pem"), &hashName, &fingerprint));
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<const rtsp::TrustStore> store = rtsp::TrustStore::Load(c.locations);
        ASSERT_TRUE(store);
        EXPECT_TRUE(store->empty());
        LoopbackTlsServer tls(Certificate("server.pem"), Certificate("server.key"), 2);
        ASSERT_TRUE(tls.ok());
        // A pinned fingerprint needs no store: accepted, and nothing is said of the store.
        Outcome out = Handshake(tls.port(), {fingerprint, store});
        ASSERT_TRUE(out.made) << out.failure;
        EXPECT_EQ(out.step, rtsp::TlsSession::Step::kDone) << out.failure;
        EXPECT_EQ(NotFoundLines(), first ? 0u : 1u);
        out = Handshake(tls.port(), {"", store});
        ASSERT_TRUE(out.made) << out.failure;
        EXPECT_EQ(out.step, rtsp::TlsSession::Step::kFailed);
        EXPECT_EQ(out.code, rtsp::kTlsCertificateRejected) << out.failure;
        // Repeats of the line within a second are left out by the log: only the first is seen.
        if (first) {
            EXPECT_EQ(NotFoundLines(), 1u);
        }
        first = false;
    }
}

TEST_F(TlsClient, SystemStoreIsMadeOnceWhileThreadsConnectFirst) {
    // The environment names the bundle only; the store is made by the first session after this.
    setenv("SSL_CERT_FILE", Certificate("ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", Directory("empty").c_str(), 1);
    constexpr int kThreads = 8;
    LoopbackTlsServer tls(Certificate("server.pem"), Certificate("server.key"), kThreads);
    ASSERT_TRUE(tls.ok());
    std::mutex mutex;
    std::condition_variable go;
    bool started = false;
    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                go.wait(lock, [&] { return started; });
            }
            outcomes[i] = Handshake(tls.port(), {});
        });
    {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
    }
    go.notify_all();
    for (std::thread& t : threads) t.join();
    for (const Outcome& out : outcomes) {
        EXPECT_TRUE(out.made) << out.failure;
        EXPECT_EQ(out.step, rtsp::TlsSession::Step::kDone) << out.failure;
    }
    EXPECT_EQ(rtsp::TrustStore::System()->locations().file, Certificate("ca.pem"))
        << "the system's store was made before this test set the environment (run it alone)";
    EXPECT_FALSE(rtsp::TrustStore::System()->empty());
    EXPECT_EQ(NotFoundLines(), 0u);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}

}  // namespace

namespace {

// The server closes right after the handshake; the client's writes then meet a closed socket:
// they fail as a send does, and the process gets no SIGPIPE (a host that did not ignore it would
// end there).
TEST_F(TlsClient, WriteAfterTheServerClosedFailsWithoutASignal) {
    std::string hashName, fingerprint;
    ASSERT_TRUE(CertificateFacts(Certificate("server.pem"), &hashName, &fingerprint));
    LoopbackTlsServer tls(Certificate("server.pem"), Certificate("server.key"), 1);
    ASSERT_TRUE(tls.ok());
    Client c = Connect(tls.port(), {fingerprint, nullptr});
    ASSERT_EQ(c.outcome.step, rtsp::TlsSession::Step::kDone) << c.outcome.failure;
    AwaitServerClose(c.socket);
    const char request[] = "GET_PARAMETER rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 9\r\n\r\n";
    bool failed = false;
    // The first writes may still be taken by the system; one after the peer's reset fails.
    for (int i = 0; i < 100 && !failed; ++i) {
        bool wouldBlock = false;
        failed = c.session->write(request, sizeof request - 1, &wouldBlock) < 0 && !wouldBlock;
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(failed) << "every write to the closed connection was taken";
}

}  // namespace
