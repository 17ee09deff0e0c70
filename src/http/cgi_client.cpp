#include "http/cgi_client.h"

#include "command/socket_object.h"
#include "http/cgi_text.h"
#include "http/http_answer.h"

namespace http {

std::string BuildBasicCredentials(const LoginText& login) {
    std::string plain = login.user + ":" + login.password;
    if (plain.size() > kCredentialsPlainCap - 1) plain.resize(kCredentialsPlainCap - 1);
    return Base64Encode(plain);
}

std::string BuildGetRequest(std::string_view requestLine, const LoginText& login) {
    std::string request;
    request.reserve(requestLine.size() + 256 + login.host.size());
    request.append(requestLine);
    request.append(" HTTP/1.1\r\n");
    request.append("Accept: */*\r\n");
    request.append("Accept-Language: en-us\r\n");
    request.append("Accept-Encoding: gzip, default\r\n");
    request.append("User-Agent: http client\r\n");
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
    if (StatusIsOk(text)) response.result = 0;
    size_t end = text.find("\r\n\r\n");
    if (end != std::string_view::npos && end + 4 < text.size())
        response.body = std::string(text.substr(end + 4));
    return response;
}

int32_t CgiClient::HttpGet(std::string_view requestLine, std::optional<std::string>* body) const {
    if (body != nullptr) body->reset();
    const ExchangeDeadline deadline(kHttpExchangeMs);
    rtsp_access::CSocketObject socket;
    if (!socket.Create("tcp")) return -1;
    if (socket.Connect(login_.host, login_.httpPort, kHttpConnectTimeoutMs) != 0) return -1;

    const std::string request = BuildGetRequest(requestLine, login_);
    (void)socket.Send(request.data(), static_cast<int32_t>(request.size()));

    const ReceivedAnswer answer =
        ReceiveAnswer(socket, AnswerLimits{kHttpResponseCap, kHttpIdleWaitMs}, deadline);
    // An answer cut off by the deadline fails as one that never came.
    if (answer.expired) return -1;
    HttpResponse response = ParseResponse(answer.bytes.data(), answer.bytes.size());
    if (body != nullptr) *body = std::move(response.body);
    return response.result;
}

}  // namespace http
