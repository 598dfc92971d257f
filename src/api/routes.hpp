// The route table: exact paths with their methods, and the API subsystems
// that fill it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "api/http_types.hpp"

namespace vantiro {

// Paths match exactly (no prefixes; a trailing slash is another path). Built
// once, before the first request; dispatch may then run on any thread.
class RouteTable {
 public:
  // A method of "" answers every method; otherwise other methods get 405
  // "method". Adding a path and method twice keeps the later route.
  //
  // Work runs on the worker pool once the body (at most BodyLimit bytes) is in.
  void add(std::string Method, std::string Path, BlockingHandler Work, std::size_t BodyLimit = DefaultBodyLimit);
  // Decides on the request head itself (WebSocket upgrades, streamed bodies);
  // runs on the I/O thread and must not block.
  void addHead(std::string Method, std::string Path, HttpHandler Fn);

  // Unknown path: 404 "404 page not found"; known path, other method: 405.
  Dispatch dispatch(const HttpRequest& Head) const;

  // Every registered path with its methods ("" for any), sorted by path.
  std::vector<std::pair<std::string, std::vector<std::string>>> routes() const;

 private:
  // Path, then method.
  std::map<std::string, std::map<std::string, HttpHandler>> Routes_;
};

// One API subsystem: owns its state and its seams, and registers its routes.
class ApiSubsystem {
 public:
  virtual ~ApiSubsystem() = default;
  virtual void registerRoutes(RouteTable& Routes) = 0;
};

}  // namespace vantiro
