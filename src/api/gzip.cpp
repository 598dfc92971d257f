#include "api/gzip.hpp"

#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>
#include <cstdint>

namespace vantiro {

namespace zlib = boost::beast::zlib;

namespace {

void appendLE32(std::string& Out, std::uint32_t V) {
  for (int I = 0; I < 4; ++I) Out += static_cast<char>((V >> (8 * I)) & 0xFF);
}

// ID1 ID2, deflate, no flags, no time stamp, no extra flags, unknown OS.
constexpr std::string_view GzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

}  // namespace

struct GzipWriter::State {
  zlib::deflate_stream D;
  zlib::z_params P;
  boost::crc_32_type Crc;
  std::uint64_t Size = 0;
  std::string Out{GzipHeader};

  // At least Want bytes of room after what deflate has written.
  void room(std::size_t Want) {
    std::size_t Used = GzipHeader.size() + P.total_out;
    if (Out.size() - Used < Want) Out.resize(std::max(Out.size() * 2, Used + Want));
    P.next_out = Out.data() + Used;
    P.avail_out = Out.size() - Used;
  }
};

GzipWriter::GzipWriter() : S_(std::make_unique<State>()) {
  // Level 6, the usual default: most of level 9's size for a fraction of
  // its time, which matters when every scrape may be compressed afresh.
  S_->D.reset(6, 15, 8, zlib::Strategy::normal);
}

GzipWriter::~GzipWriter() = default;

Status GzipWriter::write(std::string_view Data) {
  State& S = *S_;
  S.Crc.process_bytes(Data.data(), Data.size());
  S.Size += Data.size();
  S.P.next_in = Data.data();
  S.P.avail_in = Data.size();
  while (S.P.avail_in > 0) {
    S.room(Data.size() / 4 + 256);
    boost::beast::error_code Ec;
    S.D.write(S.P, zlib::Flush::none, Ec);
    // need_buffers only says that no progress was possible: more room follows.
    if (Ec && Ec != zlib::error::need_buffers) return fail("gzip: " + Ec.message());
  }
  return ok();
}

Result<std::string> GzipWriter::finish() {
  State& S = *S_;
  S.P.next_in = nullptr;
  S.P.avail_in = 0;
  for (S.room(S.D.upper_bound(0) + 64);; S.room(256)) {
    boost::beast::error_code Ec;
    S.D.write(S.P, zlib::Flush::finish, Ec);
    if (Ec == zlib::error::end_of_stream) break;
    // Out of room: more is given; anything else is a fault.
    if (Ec && S.P.avail_out > 0 && Ec != zlib::error::need_buffers) return fail("gzip: " + Ec.message());
  }
  S.Out.resize(GzipHeader.size() + S.P.total_out);
  appendLE32(S.Out, S.Crc.checksum());
  appendLE32(S.Out, static_cast<std::uint32_t>(S.Size));  // the size modulo 2^32
  return std::move(S.Out);
}

Result<std::string> gzipBytes(std::string_view Data) {
  GzipWriter W;
  if (Status St = W.write(Data); !St) return fail(St.error());
  return W.finish();
}

}  // namespace vantiro
