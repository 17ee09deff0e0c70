/*
 * Turns the argument list into a DeviceConfig and supplies the help text. parseOptions walks the
 * arguments once, left to right, and writes each setting straight into the config, so a later
 * option replaces an earlier one and a failed parse leaves behind what was set before it. Each
 * --fault goes through applyFault, which passes names beginning with command- on to
 * applyCommandFault when DEVSIM_HAVE_COMMAND is defined. The first failure stops the parse with a
 * message in *error.
 */
#include "devsim/options.h"

#include <cstdlib>
#include <ctime>

namespace devsim {
namespace {

// Accepts text only if strtol consumes all of it and the result lies in lo..hi, both included;
// otherwise *out is left alone. "80" passes for 0..65535, and "80x" fails because end stops at the
// x. A number too big for long is clamped by strtol and then fails the range check, as the
// callers' limits are tighter.
bool toInt(const std::string& text, long lo, long hi, long* out) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol gives 0 for it with end at the terminator, which would
    // pass wherever 0 is in range.
    if (text.empty() || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

#ifdef DEVSIM_HAVE_COMMAND
// --fault command-NAME[=N]: the command port's faults.
bool applyCommandFault(const std::string& name, const std::string& value, CommandFaults* f,
                       std::string* error) {
    // Stays 0 when no value is given, so command-close alone means a count of 0.
    long n = 0;
    const bool hasValue = !value.empty();
    // The value is checked before the name, so even a fault that takes no number, such as refuse,
    // is rejected with text after the equals sign, while refuse=5 passes and the 5 is ignored.
    if (hasValue && !toInt(value, 0, 1L << 30, &n)) {
        *error = "bad value for fault command-" + name;
        return false;
    }
    const auto count = static_cast<uint32_t>(n);
    // The command port has one mode, so of several command faults the last one given decides it.
    if (name == "refuse") {
        f->mode = CommandFault::Refuse;
    } else if (name == "silent") {
        f->mode = CommandFault::Silent;
    } else if (name == "wrong-codes") {
        f->mode = CommandFault::WrongCodes;
    } else if (name == "over-announce") {
        f->mode = CommandFault::OverAnnounce;
        f->afterMessages = count;
    } else if (name == "huge-length") {
        f->mode = CommandFault::HugeLength;
        f->afterMessages = count;
    } else if (name == "trickle") {
        f->mode = CommandFault::Trickle;
        // Without a number the delay already in the config stays, unlike the counts, which become
        // 0.
        if (hasValue) f->trickleMs = count;
    } else if (name == "close") {
        f->mode = CommandFault::CloseAfterFrames;
        f->afterFrames = count;
    } else if (name == "reset") {
        f->mode = CommandFault::ResetAfterFrames;
        f->afterFrames = count;
    } else {
        *error = "unknown fault: command-" + name;
        return false;
    }
    return true;
}
#endif

// --fault NAME[=VALUE]
bool applyFault(const std::string& spec, DeviceConfig* config, std::string* error) {
    Faults* f = &config->faults;
    // Splits at the first equals sign: stall=5 gives "stall" and "5". Without one, find returns
    // npos and substr(0, npos) takes the whole text as the name.
    const std::size_t eq = spec.find('=');
    const std::string name = spec.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : spec.substr(eq + 1);
    long n = 0;
    // Puts the fault's number into n. A missing value, as in "stall" or "stall=", takes dflt
    // without a range check, so trickle-rtsp means 20 and trickle-rtsp=5 means 5.
    auto number = [&](long lo, long hi, long dflt) {
        if (value.empty()) {
            n = dflt;
            return true;
        }
        return toInt(value, lo, hi, &n);
    };
    bool ok = true;
    if (name == "refuse-rtsp")
        f->rtsp.refuse = RefuseMode::CloseListener;
    else if (name == "drop-rtsp")
        f->rtsp.refuse = RefuseMode::CloseOnAccept;
    else if (name == "refuse-http")
        f->http.refuse = RefuseMode::CloseListener;
    else if (name == "drop-http")
        f->http.refuse = RefuseMode::CloseOnAccept;
    else if (name == "silent-rtsp")
        f->rtsp.neverAnswer = true;
    else if (name == "silent-http")
        f->http.neverAnswer = true;
    else if (name == "trickle-rtsp" && (ok = number(1, 10000, 20)))
        f->rtsp.trickleDelayMs = int(n);
    else if (name == "trickle-http" && (ok = number(1, 10000, 20)))
        f->http.trickleDelayMs = int(n);
    else if (name == "describe-status" && (ok = number(100, 999, 500)))
        f->describeStatus = int(n);
    else if (name == "setup-status" && (ok = number(100, 999, 500)))
        f->setupStatus = int(n);
    else if (name == "play-status" && (ok = number(100, 999, 500)))
        f->playStatus = int(n);
    else if (name == "stall" && (ok = number(0, 1 << 30, 50)))
        f->stallAfterFrames = int(n);
    else if (name == "close" && (ok = number(0, 1 << 30, 50)))
        f->closeAfterFrames = int(n);
    else if (name == "reset" && (ok = number(0, 1 << 30, 50))) {
        // Shares its frame count with close; closeMode is what makes RtpSession return Reset
        // rather than Close when the count is reached.
        f->closeAfterFrames = int(n);
        f->closeMode = CloseMode::Reset;
    } else if (name == "ssrc-change" && (ok = number(0, 1 << 30, 50))) {
        f->ssrcChangeAfterFrames = int(n);
    } else if (name == "garbage")
        f->garbageBetweenFrames = true;
    else if (name == "split-interleaved")
        f->splitInterleaved = true;
    else if (name == "interleaved-longer" && (ok = number(0, 1 << 30, 50))) {
        f->interleavedLength = LengthLie::Longer;
        f->interleavedLieAtFrame = int(n);
    } else if (name == "interleaved-huge" && (ok = number(0, 1 << 30, 50))) {
        f->interleavedLength = LengthLie::Huge;
        f->interleavedLieAtFrame = int(n);
    } else if (name == "describe-length-longer")
        f->describeContentLength = LengthLie::Longer;
    else if (name == "describe-length-huge")
        f->describeContentLength = LengthLie::Huge;
    else if (name == "http-length-longer")
        f->httpContentLength = LengthLie::Longer;
    else if (name == "http-length-huge")
        f->httpContentLength = LengthLie::Huge;
    else if (name == "http-keep-open")
        f->httpKeepOpen = true;
#ifdef DEVSIM_HAVE_COMMAND
    else if (name.rfind("command-", 0) == 0)
        return applyCommandFault(name.substr(8), value, &config->command.faults, error);
    else if (name == "talk-busy")
        config->command.talkBusy = true;
#endif
    else {
        *error = "unknown fault: " + name;
        return false;
    }
    if (!ok) *error = "bad value for fault " + name;
    return ok;
}

}  // namespace

// The values in parentheses are plain text and have to be changed by hand together with the
// defaults they describe.
std::string usage() {
    return "usage: trelvik-devsim [options]\n"
           "  --bind ADDR            IPv4 address to listen on (127.0.0.1)\n"
           "  --rtsp-port N          RTSP port (0: any free port)\n"
           "  --http-port N          HTTP CGI port (0: any free port)\n"
           "  --command-port N       command port (0: any free port)\n"
           "  --user NAME --password TEXT   credentials (admin / admin123)\n"
           "  --auth none|basic|digest      RTSP authentication (digest)\n"
           "  --media DIR            folder of the clips (bin/../clips of a build tree, or\n"
           "                         share/trelvik/clips of an install, when they are there)\n"
           "  --no-key               no stream key: SDP without k=, packets not scrambled\n"
           "  --key-length N         stream key length, 1..31 (8)\n"
           "  --kek TEXT             key-encryption key, 8 characters (40127364)\n"
           "  --alarm                start with the alarm on\n"
           "  --fault NAME[=N]       refuse-rtsp drop-rtsp refuse-http drop-http silent-rtsp\n"
           "                         silent-http trickle-rtsp=MS trickle-http=MS\n"
           "                         describe-status=CODE setup-status=CODE play-status=CODE\n"
           "                         stall=N close=N reset=N ssrc-change=N garbage\n"
           "                         split-interleaved\n"
           "                         interleaved-longer=N interleaved-huge=N\n"
           "                         describe-length-longer describe-length-huge\n"
           "                         http-length-longer http-length-huge http-keep-open\n"
           "                         command-refuse command-silent command-wrong-codes\n"
           "                         command-over-announce=N command-huge-length=N\n"
           "                         command-trickle=MS command-close=N command-reset=N\n"
           "                         talk-busy\n"
           "  --catalogue-hours N    recordings of the command port: the last N hours (2)\n"
           "  -h, --help, -V, --version\n";
}

// Expects args without the program name, since element 0 is already read as an option. --help does
// not end the loop: options after it are still applied, and a bad one among them gives false with
// *help set.
bool parseOptions(const std::vector<std::string>& args, DeviceConfig* c, bool* help,
                  std::string* error) {
    *help = false;
#ifdef DEVSIM_HAVE_COMMAND
    long catalogueHours = 2;
#endif
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the option and moves i onto it, so the loop's own increment
        // then steps past it. With {"--auth", "none"}, i goes from 0 to 1 here and to 2 in the
        // loop. The next argument is taken whatever it looks like, even if it begins with dashes.
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        // 0 is allowed and stands for any free port; the upper limit of 65535 makes the cast to 16
        // bits exact.
        auto port = [&](uint16_t* out) {
            std::string v;
            long n = 0;
            if (!value(&v)) return false;
            if (!toInt(v, 0, 65535, &n)) {
                *error = "bad port: " + v;
                return false;
            }
            *out = static_cast<uint16_t>(n);
            return true;
        };
        std::string v;
        if (a == "--help" || a == "-h") {
            *help = true;
        } else if (a == "--bind") {
            if (!value(&c->bindHost)) return false;
        } else if (a == "--rtsp-port") {
            if (!port(&c->rtspPort)) return false;
        } else if (a == "--http-port") {
            if (!port(&c->httpPort)) return false;
        } else if (a == "--command-port") {
            if (!port(&c->commandPort)) return false;
        } else if (a == "--user") {
            if (!value(&c->user)) return false;
        } else if (a == "--password") {
            if (!value(&c->password)) return false;
        } else if (a == "--auth") {
            if (!value(&v)) return false;
            if (v == "none")
                c->rtspAuth = AuthMode::None;
            else if (v == "basic")
                c->rtspAuth = AuthMode::Basic;
            else if (v == "digest")
                c->rtspAuth = AuthMode::Digest;
            else {
                *error = "bad --auth: " + v;
                return false;
            }
        } else if (a == "--media") {
            if (!value(&c->mediaDir)) return false;
        } else if (a == "--no-key") {
            c->streamKeyEnabled = false;
        } else if (a == "--key-length") {
            long n = 0;
            if (!value(&v)) return false;
            // 0 is refused here; running without a key is what --no-key is for.
            if (!toInt(v, 1, 31, &n)) {
                *error = "bad --key-length: " + v;
                return false;
            }
            c->streamKeyLength = static_cast<std::size_t>(n);
        } else if (a == "--kek") {
            if (!value(&c->keyEncryptionKey)) return false;
#ifdef DEVSIM_HAVE_COMMAND
        } else if (a == "--catalogue-hours") {
            long n = 0;
            if (!value(&v)) return false;
            // At most 8760 hours, or 31,536,000 seconds, which fits the 32-bit arithmetic after
            // the loop.
            if (!toInt(v, 0, 24 * 365, &n)) {
                *error = "bad --catalogue-hours: " + v;
                return false;
            }
            catalogueHours = n;
#endif
        } else if (a == "--alarm") {
            c->alarm = true;
        } else if (a == "--fault") {
            // Each --fault adds to the same config, so the option can be repeated to combine
            // faults.
            if (!value(&v) || !applyFault(v, c, error)) return false;
        } else {
            *error = "unknown option: " + a;
            return false;
        }
    }
#ifdef DEVSIM_HAVE_COMMAND
    // Recordings from catalogueHours ago until now, on the device's clock (UTC here).
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    c->command.catalogueEnd = now;
    c->command.catalogueStart = now - static_cast<uint32_t>(catalogueHours * 3600);
#endif
    return true;
}

}  // namespace devsim
