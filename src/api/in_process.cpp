#include "api/in_process.hpp"

#include <exception>

#include "api/answers.hpp"

namespace vantiro {

HttpAnswer callInProcess(const HttpHandler& H, HttpRequest R) {
  try {
    std::string Body = std::move(R.Body);
    R.Body.clear();  // the head is seen without its body, as on the wire
    Dispatch D = H(R);
    if (D.Immediate) return std::move(*D.Immediate);
    if (D.Upgrade) {
      HttpAnswer A;
      A.Status = 101;
      return A;
    }
    if (!D.Work) return errorAnswer(404, "404 page not found");
    if (D.BodyLimit == NoBody) {
      if (Body.size() > DefaultStrayBodyLimit) return errorAnswer(413, "request body too large");
      Body.clear();  // read and dropped, as on the wire
    } else if (Body.size() > D.BodyLimit) {
      return errorAnswer(413, "request body too large");
    }
    R.Body = std::move(Body);
    return D.Work(R);
  } catch (const std::exception&) {
    return errorAnswer(500, "internal error");
  }
}

}  // namespace vantiro
