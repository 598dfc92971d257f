// Request-head rules and the close-code filter, without sockets.
#include "api/http_checks.hpp"

#include <gtest/gtest.h>

#include "api/ws_wire.hpp"

namespace vantiro {
namespace {

TEST(HttpChecksTest, HeadsAreAcceptedAsTabled) {
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Headers;
    unsigned Version;
    bool Ok;
  };
  std::vector<Case> Cases = {
      {"1.1 with Host", {{"Host", "x"}}, 11, true},
      {"1.1 without Host", {}, 11, false},
      {"1.0 without Host", {}, 10, true},
      {"chunked in any case", {{"host", "x"}, {"Transfer-Encoding", "Chunked"}}, 11, true},
      {"chunked then gzip", {{"Host", "x"}, {"Transfer-Encoding", "chunked, gzip"}}, 11, false},
      {"gzip then chunked", {{"Host", "x"}, {"Transfer-Encoding", "gzip, chunked"}}, 11, false},
      {"xchunked", {{"Host", "x"}, {"Transfer-Encoding", "xchunked"}}, 11, false},
      {"two fields", {{"Host", "x"}, {"Transfer-Encoding", "chunked"}, {"transfer-encoding", "chunked"}}, 11, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    HttpRequest R;
    R.Headers = C.Headers;
    EXPECT_EQ(acceptableHead(R, C.Version), C.Ok);
  }
}

TEST(HttpChecksTest, WebSocketKeysAreSixteenBytesOfBase64) {
  EXPECT_TRUE(isWebSocketKey("dGhlIHNhbXBsZSBub25jZQ=="));
  EXPECT_TRUE(isWebSocketKey("AAAAAAAAAAAAAAAAAAAA+/=="));
  for (const char* Bad : {"", "abc", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ===",
                          "dGhlIHNhbXBsZSBub25j ZQ==", "dGhlIHNhbXBsZSBub25jZQ=A", "dGhlIHNhbXBsZSBub25jZSBi"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(isWebSocketKey(Bad));
  }
}

std::string frame(unsigned char Opcode, const std::string& Payload, bool Masked, bool LongLength = false) {
  const unsigned char Key[4] = {0xa1, 0x02, 0x5c, 0xff};
  std::string F;
  F += static_cast<char>(0x80 | Opcode);
  unsigned char M = Masked ? 0x80 : 0;
  if (LongLength) {
    F += static_cast<char>(M | 126);
    F += static_cast<char>(Payload.size() >> 8);
    F += static_cast<char>(Payload.size() & 0xff);
  } else {
    F += static_cast<char>(M | Payload.size());
  }
  if (Masked)
    for (unsigned char K : Key) F += static_cast<char>(K);
  for (std::size_t I = 0; I < Payload.size(); ++I) F += static_cast<char>(Payload[I] ^ (Masked ? Key[I % 4] : 0));
  return F;
}

unsigned closeCodeOf(const std::string& Bytes, std::size_t At, bool Masked) {
  const unsigned char Key[4] = {0xa1, 0x02, 0x5c, 0xff};
  auto B = [&](std::size_t I) { return static_cast<unsigned char>(Bytes[At + I]) ^ (Masked ? Key[I] : 0); };
  return (unsigned(B(0)) << 8) | B(1);
}

// Feeds Bytes in pieces of Step bytes, holding back what the filter asks.
std::string filtered(std::string Bytes, std::size_t Step) {
  CloseCodeFilter F;
  std::string Out, Pending;
  for (std::size_t I = 0; I < Bytes.size(); I += Step) {
    Pending += Bytes.substr(I, Step);
    std::size_t N = F.feed(reinterpret_cast<unsigned char*>(Pending.data()), Pending.size());
    Out += Pending.substr(0, N);
    Pending.erase(0, N);
  }
  EXPECT_TRUE(Pending.empty());
  return Out;
}

TEST(CloseCodeFilterTest, UndefinedCodesBecomeOnesTheWebSocketLayerRefuses) {
  std::string Text = frame(0x1, std::string(300, 'a'), true, true);
  struct Case {
    unsigned Sent, Seen;
    bool Masked;
  };
  for (const Case& C : {Case{1000, 1000, true}, Case{4999, 4999, true}, Case{5000, 1004, true},
                        Case{65535, 1004, true}, Case{5000, 1004, false}}) {
    std::string Close = frame(0x8, {static_cast<char>(C.Sent >> 8), static_cast<char>(C.Sent & 0xff), 'b', 'y'},
                              C.Masked);
    std::string Stream = Text + frame(0x9, "", true) + Close;
    for (std::size_t Step : {std::size_t(1), std::size_t(2), std::size_t(7), Stream.size()}) {
      SCOPED_TRACE(testing::Message() << C.Sent << " in pieces of " << Step);
      std::string Out = filtered(Stream, Step);
      ASSERT_EQ(Out.size(), Stream.size());
      EXPECT_EQ(Out.substr(0, Text.size()), Text);
      EXPECT_EQ(closeCodeOf(Out, Out.size() - 4, C.Masked), C.Seen);
    }
  }
}

}  // namespace
}  // namespace vantiro
