// Result<T>: errors as values, with messages composed by prefixing context.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace vantiro {

struct Error {
  std::string Message;

  // "context: message", the way every layer adds what it was doing.
  [[nodiscard]] Error wrap(std::string_view Context) const {
    return Error{std::string(Context) + ": " + Message};
  }
};

// A value or an error; dropping one unread does not compile (a failure is
// never lost by accident). Drop one on purpose with dropResult.
template <class T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using tl::expected<T, Error>::expected;
};

// A result that carries no value: success or an error.
using Status = Result<void>;

// Drops a result on purpose. Why says why nothing follows from a failure
// ("nothing may be pending"); it is there for the reader.
template <class T>
inline void dropResult(const Result<T>& R, std::string_view Why) {
  static_cast<void>(R);
  static_cast<void>(Why);
}

inline tl::unexpected<Error> fail(std::string Message) {
  return tl::unexpected<Error>(Error{std::move(Message)});
}

inline tl::unexpected<Error> fail(Error E) { return tl::unexpected<Error>(std::move(E)); }

inline Status ok() { return {}; }

}  // namespace vantiro

// Returns the error of `expr` (a Result) from the enclosing function.
#define VT_TRY_STATUS(expr)                                     \
  do {                                                          \
    auto vtTryResult_ = (expr);                                 \
    if (!vtTryResult_.has_value())                              \
      return ::vantiro::fail(std::move(vtTryResult_).error());  \
  } while (0)
