/*
 * Looks up a handler by exact path, then by method, and answers 404 or 405 itself when there is
 * none. Blocking routes are wrapped by add, so the table stores a single kind of handler.
 */
#include "api/routes.hpp"

#include "api/answers.hpp"

namespace vantiro {

void RouteTable::add(std::string Method, std::string Path, BlockingHandler Work, std::size_t BodyLimit) {
  addHead(std::move(Method), std::move(Path),
          [Work = std::move(Work), BodyLimit](const HttpRequest&) { return Dispatch::work(Work, BodyLimit); });
}

void RouteTable::addHead(std::string Method, std::string Path, HttpHandler Fn) {
  Routes_[std::move(Path)][std::move(Method)] = std::move(Fn);
}

Dispatch RouteTable::dispatch(const HttpRequest& Head) const {
  auto P = Routes_.find(Head.Path);
  if (P == Routes_.end()) return Dispatch::answer(errorAnswer(404, NotFoundText));
  auto M = P->second.find(Head.Method);
  // The exact method wins over the catch-all "". A path registered with "" therefore never gives
  // 405.
  if (M == P->second.end()) M = P->second.find("");
  if (M == P->second.end()) return Dispatch::answer(errorAnswer(405, MethodText));
  return M->second(Head);
}

std::vector<std::pair<std::string, std::vector<std::string>>> RouteTable::routes() const {
  std::vector<std::pair<std::string, std::vector<std::string>>> Out;
  for (const auto& [Path, Methods] : Routes_) {
    std::vector<std::string> Names;
    for (const auto& [Method, Fn] : Methods) Names.push_back(Method);
    Out.emplace_back(Path, std::move(Names));
  }
  return Out;
}

}  // namespace vantiro
