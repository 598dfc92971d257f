// A gzip member's data, inflated, for tests of compressed answers; the
// header and trailer themselves are gzip_test's.
#pragma once

#include <boost/beast/zlib/inflate_stream.hpp>
#include <string>

namespace vantiro::apitest {

inline std::string gunzip(const std::string& Z) {
  namespace zlib = boost::beast::zlib;
  if (Z.size() < 18) return "<short>";
  zlib::inflate_stream I;
  std::string Out(2 << 20, '\0');
  zlib::z_params P;
  P.next_in = Z.data() + 10;
  P.avail_in = Z.size() - 18;
  P.next_out = Out.data();
  P.avail_out = Out.size();
  boost::beast::error_code Ec;
  for (int Round = 0; Round < 100 && !Ec; ++Round) I.write(P, zlib::Flush::sync, Ec);
  Out.resize(P.total_out);
  return Out;
}

}  // namespace vantiro::apitest
