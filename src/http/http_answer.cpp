#include "http/http_answer.h"

#include <algorithm>

#include "platform/clock.h"

namespace http {
namespace {

// Eighteen nines are below 2^64, so the multiply and add in ContentLength cannot overflow.
constexpr size_t kMaxLengthDigits = 18;  // a Content-Length beyond this is no usable length

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool StatusIsOk(std::string_view answer) {
    // Without a line end the search gives npos, and the whole text counts as the first line.
    const std::string_view line = answer.substr(0, answer.find_first_of("\r\n"));
    if (line.substr(0, 5) != "HTTP/") return false;
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    const size_t code = line.find_first_not_of(' ', blank);
    if (code == std::string_view::npos || line.substr(code, 3) != "200") return false;
    // The code must end the line or be followed by a blank, so "HTTP/1.1 2000" fails.
    return code + 3 == line.size() || line[code + 3] == ' ';
}

std::optional<uint64_t> ContentLength(std::string_view answer) {
    const size_t headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return std::nullopt;
    std::string_view head = answer.substr(0, headEnd);
    std::optional<uint64_t> length;
    size_t at = head.find("\r\n");  // the status line carries no header
    while (at != std::string_view::npos) {
        const size_t start = at + 2;
        // The head was cut before its blank line, so its last header has no line end: npos here
        // makes that line run to the end and stops the loop.
        at = head.find("\r\n", start);
        const std::string_view line =
            head.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            !EqualsIgnoreCase(TrimBlanks(line.substr(0, colon)), "content-length"))
            continue;
        const std::string_view digits = TrimBlanks(line.substr(colon + 1));
        if (digits.empty() || digits.size() > kMaxLengthDigits) return std::nullopt;
        uint64_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (length && *length != value) return std::nullopt;  // disagreeing lengths: unknown
        length = value;
    }
    return length;
}

bool AnswerComplete(std::string_view answer) {
    const std::optional<uint64_t> length = ContentLength(answer);
    if (!length) return false;
    // A length exists only when the blank line was found, so this find cannot give npos.
    const uint64_t bodyHeld = answer.size() - (answer.find("\r\n\r\n") + 4);
    return bodyHeld >= *length;
}

ExchangeDeadline::ExchangeDeadline(uint32_t budgetMs)
    : start_(platform::TickCount()), budgetMs_(budgetMs) {}

uint32_t ExchangeDeadline::LeftMs() const {
    const uint32_t spent = platform::TicksSince(start_);
    // Comparing first keeps the unsigned subtraction from wrapping to a huge budget.
    return spent >= budgetMs_ ? 0 : budgetMs_ - spent;
}

int32_t ConnectToDevice(rtsp_access::CSocketObject& socket, const LoginText& login, uint32_t ms,
                        const ExchangeDeadline& deadline, const std::atomic<bool>* abort) {
    if (login.addresses.empty()) return socket.Connect(login.host, login.httpPort, ms);
    int32_t result = -1;
    for (const platform::SocketAddress& address : login.addresses) {
        const uint32_t left = deadline.LeftMs();
        if (left == 0 || (abort != nullptr && abort->load())) break;
        result = socket.Connect(address, std::min(ms, left));
        if (result == 0) break;
    }
    return result;
}

ReceivedAnswer ReceiveAnswer(rtsp_access::CSocketObject& socket, const AnswerLimits& limits,
                             const ExchangeDeadline& deadline, const std::atomic<bool>* abort) {
    ReceivedAnswer answer;
    std::string& bytes = answer.bytes;
    bytes.resize(limits.cap);
    size_t held = 0;
    while (held < limits.cap && !(abort != nullptr && abort->load())) {
        const uint32_t left = deadline.LeftMs();
        if (left == 0) {
            answer.expired = true;
            break;
        }
        // A negative idle time becomes 0 here; the unsigned minimum below would otherwise take it
        // for a very long wait.
        const int32_t idle = std::max<int32_t>(limits.idleMs, 0);
        const int32_t wait = static_cast<int32_t>(std::min<uint32_t>(left, idle));
        answer.lastWait = socket.WaitReadable(wait);
        if (answer.lastWait != 1) {
            // Silence counts as expiry only when the deadline cut the wait short: with idleMs 5000
            // and 1200 ms left it does, with 8000 ms left it is the plain end of the answer.
            answer.expired = answer.lastWait == 0 && wait < idle;
            break;
        }
        const size_t room = std::min<size_t>(limits.cap - held, INT32_MAX);
        const int32_t n = socket.Receive(&bytes[held], static_cast<int32_t>(room));
        if (n <= 0) break;
        held += static_cast<size_t>(n);
        if (AnswerComplete(std::string_view(bytes.data(), held))) break;
        if (limits.pauseMs != 0) platform::SleepMs(limits.pauseMs);
    }
    // Drops the unused tail of the buffer, which was sized to the full cap so Receive could write
    // in place.
    bytes.resize(held);
    return answer;
}

}  // namespace http
