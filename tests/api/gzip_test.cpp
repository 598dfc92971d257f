// gzip members that any gunzip reads: header, raw deflate, CRC-32 and size.
#include "api/gzip.hpp"

#include <gtest/gtest.h>

#include <boost/beast/zlib/inflate_stream.hpp>
#include <cstdint>
#include <string>

namespace vantiro {
namespace {

std::uint32_t le32(const std::string& S, std::size_t At) {
  std::uint32_t V = 0;
  for (int I = 3; I >= 0; --I) V = (V << 8) | static_cast<unsigned char>(S[At + I]);
  return V;
}

std::string inflateRaw(std::string_view Deflated, std::size_t Room) {
  namespace zlib = boost::beast::zlib;
  zlib::inflate_stream I;
  std::string Out(Room + 1, '\0');
  zlib::z_params P;
  P.next_in = Deflated.data();
  P.avail_in = Deflated.size();
  P.next_out = Out.data();
  P.avail_out = Out.size();
  // Beast's inflate does not always report the end of a stream that ends
  // with its input (Python's gzip module, in the end-to-end scripts, does):
  // all input taken and no error but "need buffers" is taken as the end.
  boost::beast::error_code Ec;
  for (int Round = 0; Round < 100 && !Ec; ++Round) I.write(P, zlib::Flush::sync, Ec);
  EXPECT_TRUE(Ec == zlib::error::end_of_stream || Ec == zlib::error::need_buffers) << Ec.message();
  EXPECT_EQ(P.avail_in, 0u);  // nothing after the deflate stream but the trailer
  Out.resize(P.total_out);
  return Out;
}

TEST(GzipTest, RoundTripsWithHeaderAndTrailer) {
  std::string Noisy;
  std::uint32_t X = 12345;
  for (int I = 0; I < 300000; ++I) {
    X = X * 1103515245 + 12345;
    Noisy += static_cast<char>(X >> 24);
  }
  struct Case {
    const char* Name;
    std::string Data;
    std::uint32_t Crc;  // 0: not checked against a known value
  };
  const Case Cases[] = {
      {"empty", "", 0x00000000},
      {"check value", "123456789", 0xCBF43926},  // CRC-32's published check
      {"exposition-like", std::string(2000, 'v') + "\n# HELP x y\n", 0},
      {"incompressible, larger than any one buffer", Noisy, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    auto Z = gzipBytes(C.Data);
    ASSERT_TRUE(Z.has_value()) << Z.error().Message;
    ASSERT_GE(Z->size(), 18u);
    EXPECT_EQ(Z->substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));  // magic, deflate, no flags
    EXPECT_EQ(le32(*Z, 4), 0u);                                       // no time stamp
    EXPECT_EQ(le32(*Z, Z->size() - 4), C.Data.size());
    if (C.Crc || C.Data.empty()) {
      EXPECT_EQ(le32(*Z, Z->size() - 8), C.Crc);
    }
    EXPECT_EQ(inflateRaw(std::string_view(*Z).substr(10, Z->size() - 18), C.Data.size()), C.Data);
  }
}

// Written in pieces, the member is the one gzipBytes makes of the whole.
TEST(GzipTest, PiecesMakeTheSameMember) {
  std::string Data;
  for (int I = 0; I < 5000; ++I) Data += "{\"ts\":" + std::to_string(1700000000 + I) + ",\"cpu\":{\"usage\":12.5}},";
  auto Whole = gzipBytes(Data);
  ASSERT_TRUE(Whole.has_value());
  for (std::size_t Piece : {std::size_t{1} << 20, std::size_t{16384}, std::size_t{7}}) {
    SCOPED_TRACE(Piece);
    GzipWriter W;
    for (std::size_t At = 0; At < Data.size(); At += Piece) ASSERT_TRUE(W.write(std::string_view(Data).substr(At, Piece)).has_value());
    auto Z = W.finish();
    ASSERT_TRUE(Z.has_value()) << Z.error().Message;
    EXPECT_EQ(inflateRaw(std::string_view(*Z).substr(10, Z->size() - 18), Data.size()), Data);
    EXPECT_EQ(le32(*Z, Z->size() - 4), Data.size());
    EXPECT_EQ(le32(*Z, Z->size() - 8), le32(*Whole, Whole->size() - 8));
  }
}

}  // namespace
}  // namespace vantiro
