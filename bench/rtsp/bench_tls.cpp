// What a TLS session costs before its handshake: one on the shared system trust store (the
// verified mode), one with a pinned fingerprint (no store), and, as the peer in the same run, a
// context that parses the system's bundle file itself, as a store made per connection would.
// The first session's store load (once per process) is outside the measured loop.
#include <benchmark/benchmark.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "rtsp/tls_session.h"

namespace {

void CreateSessions(benchmark::State& state, const rtsp::TlsOptions& options) {
    std::string error;
    for (auto _ : state) {
        std::unique_ptr<rtsp::TlsSession> session =
            rtsp::TlsSession::create("camera-01.lan", options, &error);
        if (!session) {
            state.SkipWithError(error.c_str());
            return;
        }
        benchmark::DoNotOptimize(session.get());
    }
}

void BM_SessionOnTheSharedStore(benchmark::State& state) {
    rtsp::TrustStore::System();
    CreateSessions(state, {});
}
BENCHMARK(BM_SessionOnTheSharedStore)->Unit(benchmark::kMicrosecond);

void BM_SessionPinned(benchmark::State& state) {
    CreateSessions(state, {std::string(64, 'a'), nullptr});
}
BENCHMARK(BM_SessionPinned)->Unit(benchmark::kMicrosecond);

void BM_ContextParsingTheBundle(benchmark::State& state) {
    for (auto _ : state) {
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        if (SSL_CTX_load_verify_locations(context, X509_get_default_cert_file(), nullptr) != 1) {
            SSL_CTX_free(context);
            state.SkipWithError("no default bundle file");
            return;
        }
        SSL_CTX_free(context);
    }
}
BENCHMARK(BM_ContextParsingTheBundle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
