#include "http/cgi_client.h"

#include "http/cgi_text.h"
#include "http/http_answer.h"
#include "net/socket_object.h"
#include "platform/failure_reason.h"
#include "trelvik/netsdk.h"

namespace http {

std::string BuildBasicCredentials(const LoginText& login) {
    std::string plain = login.user + ":" + login.password;
    if (plain.size() > kCredentialsPlainCap - 1) plain.resize(kCredentialsPlainCap - 1);
    return Base64Encode(plain);
}

std::string BuildGetRequest(std::string_view requestLine, const LoginText& login,
                            GetHeaders headers) {
    std::string request;
    request.reserve(requestLine.size() + 256 + login.host.size());
    request.append(requestLine);
    request.append(" HTTP/1.1\r\n");
    request.append("Accept: */*\r\n");
    request.append("Accept-Language: en-us\r\n");
    if (headers.acceptEncoding) request.append("Accept-Encoding: gzip, default\r\n");
    request.append("User-Agent: http client\r\n");
    if (headers.keepAlive) request.append("Connection:Keep-Alive\r\n");
    request.append("Authorization: Basic ");
    request.append(BuildBasicCredentials(login));
    request.append("\r\n");
    request.append("Host: ");
    request.append(login.host);
    request.append("\r\n\r\n");
    return request;
}

HttpResponse ParseResponse(const char* data, size_t length) {
    HttpResponse response;
    if (data == nullptr || length == 0) return response;
    std::string_view text = AsText(data, length);
    // The result rests on StatusIsOk alone; the number parsed below serves to choose the failure
    // reason.
    if (StatusIsOk(text)) response.result = 0;
    // The length test must come first, because position 8 and the digits at 9 to 11 are read by
    // index. "HTTP/1.1 404" builds up 4, 40, 404; a non-digit ends the loop, and a value under 100
    // leaves the status at 0.
    if (text.size() >= 12 && text.substr(0, 7) == "HTTP/1." && text[8] == ' ') {
        int status = 0;
        for (size_t i = 9; i < 12 && text[i] >= '0' && text[i] <= '9'; ++i)
            status = status * 10 + (text[i] - '0');
        if (status >= 100) response.status = status;
    }
    size_t end = text.find("\r\n\r\n");
    if (end != std::string_view::npos && end + 4 < text.size())
        response.body = std::string(text.substr(end + 4));
    return response;
}

int32_t CgiClient::HttpGet(std::string_view requestLine, std::optional<std::string>* body,
                           int32_t* reason) const {
    int32_t unused = 0;
    int32_t& why = reason != nullptr ? *reason : unused;
    if (body != nullptr) body->reset();
    const ExchangeDeadline deadline(kHttpExchangeMs);
    rtsp_access::CSocketObject socket;
    why = NET_ERR_NO_RESOURCES;
    if (!socket.Create("tcp")) return -1;
    if (ConnectToDevice(socket, login_, kHttpConnectTimeoutMs, deadline) != 0) {
        why = platform::ReasonOfSocketError(socket.connectError());
        return -1;
    }

    const std::string request = BuildGetRequest(requestLine, login_);
    (void)socket.Send(request.data(), static_cast<int32_t>(request.size()));

    const ReceivedAnswer answer =
        ReceiveAnswer(socket, AnswerLimits{kHttpResponseCap, kHttpIdleWaitMs}, deadline);
    // An answer cut off by the deadline fails as one that never came.
    if (answer.expired) {
        why = NET_ERR_TIMEOUT;
        return -1;
    }
    HttpResponse response = ParseResponse(answer.bytes.data(), answer.bytes.size());
    if (response.result == 0) {
        why = NET_ERR_NONE;
    } else if (answer.bytes.empty()) {
        // Connected, but no answer came: silence, or a connection the device closed.
        why = answer.lastWait == 0 ? NET_ERR_TIMEOUT : NET_ERR_CLOSED;
    } else {
        why = response.status != 0 ? platform::ReasonOfStatus(response.status) : NET_ERR_PROTOCOL;
    }
    if (body != nullptr) *body = std::move(response.body);
    return response.result;
}

}  // namespace http
