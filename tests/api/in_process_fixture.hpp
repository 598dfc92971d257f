// Handler tests without sockets: a server behind the usual guard (loopback
// only, pair code PairCode) and the requests a paired client sends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "api/in_process.hpp"
#include "api/server.hpp"
#include "core/config.hpp"

namespace vantiro::apitest {

inline constexpr const char* PairCode = "123456";

inline Config pairedConfig() {
  Config C = defaultConfig();
  C.Token = PairCode;
  C.AllowCIDRs = {"127.0.0.1/32"};
  EXPECT_TRUE(C.parseAllowlist().has_value());
  return C;
}

inline std::shared_ptr<Server> inProcessServer(ServerDeps D) { return NewServer(pairedConfig(), std::move(D)); }

// Target may carry a query ("/v1/x?a=b").
inline HttpRequest pairedRequest(std::string Method, std::string Target, std::string Body = {}) {
  HttpRequest R;
  R.Method = std::move(Method);
  R.Target = std::move(Target);
  auto Q = R.Target.find('?');
  R.Path = R.Target.substr(0, Q);
  R.Query = Q == std::string::npos ? "" : R.Target.substr(Q + 1);
  R.Body = std::move(Body);
  R.RemoteAddress = "127.0.0.1:5000";
  R.Headers = {{"Authorization", std::string("Bearer ") + PairCode}};
  return R;
}

}  // namespace vantiro::apitest
