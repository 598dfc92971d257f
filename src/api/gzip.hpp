// gzip (RFC 1952) over Beast's raw deflate: answers compressed on the fly.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantiro {

// One gzip member written piece by piece, so that a large answer is
// compressed as it is made and never held whole in its plain form: no
// name, no time stamp, the CRC-32 and size trailer. Not thread-safe.
class GzipWriter {
 public:
  GzipWriter();
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Fails only if the deflate stream reports an error.
  Status write(std::string_view Data);
  // The whole member; the writer is done after it.
  Result<std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> S_;
};

// Data as one gzip member, as GzipWriter writes it.
Result<std::string> gzipBytes(std::string_view Data);

}  // namespace vantiro
