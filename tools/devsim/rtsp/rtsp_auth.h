// Checks of RTSP credentials: Basic, or Digest with MD5 (offered with qop="auth"; answers with
// or without qop are accepted). One Authenticator per connection; it holds that connection's
// nonce.
#pragma once

#include <random>
#include <string>

#include "devsim/device_config.h"
#include "devsim/rtsp/rtsp_message.h"

namespace devsim::rtsp {

class Authenticator {
  public:
    Authenticator(AuthMode mode, std::string realm, std::string user, std::string password,
                  std::mt19937& rng);

    // True when the request carries valid credentials (always with AuthMode::None).
    bool check(const Request& request) const;
    // The WWW-Authenticate value of a 401 answer.
    std::string challenge() const;

  private:
    bool checkDigest(const std::string& params, const std::string& method) const;

    AuthMode mode_;
    std::string realm_;
    std::string user_;
    std::string password_;
    std::string nonce_;
};

// The value of name="value" or name=value in a Digest parameter list ("" when absent).
std::string digestParam(const std::string& params, const std::string& name);

}  // namespace devsim::rtsp
