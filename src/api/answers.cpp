#include "api/answers.hpp"

namespace vantiro {

HttpAnswer jsonTextAnswer(std::string Json) {
  HttpAnswer A;
  A.Status = 200;
  A.Headers.emplace_back("Content-Type", "application/json");
  A.Body = std::move(Json);
  A.Body += '\n';
  return A;
}

HttpAnswer jsonAnswer(const nlohmann::json& V) {
  return jsonTextAnswer(compactJson(V));
}

HttpAnswer errorAnswer(int Status, std::string_view Message) {
  HttpAnswer A;
  A.Status = Status;
  A.Headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  A.Headers.emplace_back("X-Content-Type-Options", "nosniff");
  A.Body = std::string(Message) + "\n";
  return A;
}

}  // namespace vantiro
