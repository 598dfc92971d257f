#include "api/gzip.hpp"

#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>
#include <cstdint>

namespace vantiro {

namespace {

void appendLE32(std::string& Out, std::uint32_t V) {
  for (int I = 0; I < 4; ++I) Out += static_cast<char>((V >> (8 * I)) & 0xFF);
}

}  // namespace

Result<std::string> gzipBytes(std::string_view Data) {
  namespace zlib = boost::beast::zlib;
  zlib::deflate_stream D;
  // Level 6, the usual default: most of level 9's size for a fraction of
  // its time, which matters when every scrape may be compressed afresh.
  D.reset(6, 15, 8, zlib::Strategy::normal);

  // ID1 ID2, deflate, no flags, no time stamp, no extra flags, unknown OS.
  std::string Out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  std::size_t Head = Out.size();
  Out.resize(Head + D.upper_bound(Data.size()) + 16);
  zlib::z_params P;
  P.next_in = Data.data();
  P.avail_in = Data.size();
  P.next_out = Out.data() + Head;
  P.avail_out = Out.size() - Head;
  for (;;) {
    boost::beast::error_code Ec;
    D.write(P, zlib::Flush::finish, Ec);
    if (Ec == zlib::error::end_of_stream) break;
    // The bound makes one round enough; more room is given all the same.
    if (P.avail_out > 0) {
      if (Ec) return fail("gzip: " + Ec.message());
      continue;
    }
    std::size_t Used = Out.size() - Head;
    Out.resize(Out.size() + 256);
    P.next_out = Out.data() + Head + Used;
    P.avail_out = Out.size() - Head - Used;
  }
  Out.resize(Head + P.total_out);

  boost::crc_32_type Crc;
  Crc.process_bytes(Data.data(), Data.size());
  appendLE32(Out, Crc.checksum());
  appendLE32(Out, static_cast<std::uint32_t>(Data.size()));  // the size modulo 2^32
  return Out;
}

}  // namespace vantiro
