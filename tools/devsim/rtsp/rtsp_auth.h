// Checks of RTSP credentials: Basic, or Digest with MD5 (offered with qop="auth"; answers with
// or without qop are accepted). One Authenticator per connection. The nonce is the device's, so
// an answer computed on one connection is also accepted on the next (as cameras do for a while).
#pragma once

#include <random>
#include <string>

#include "devsim/device_config.h"
#include "devsim/rtsp/rtsp_message.h"

namespace devsim::rtsp {

class Authenticator {
  public:
    Authenticator(AuthMode mode, std::string realm, std::string user, std::string password,
                  std::string nonce);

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

// 32 random hexadecimal digits.
std::string makeNonce(std::mt19937& rng);

// The value of name="value" or name=value in a Digest parameter list ("" when absent).
std::string digestParam(const std::string& params, const std::string& name);

}  // namespace devsim::rtsp
