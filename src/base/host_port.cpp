/*
 * Splits at the last colon and joins the parts again, with brackets around a host that holds
 * colons. Neither direction checks that the host or port means anything.
 */
#include "base/host_port.hpp"

namespace vantiro {

std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view HP) {
  std::size_t I = HP.rfind(':');
  if (I == std::string_view::npos) return std::nullopt;  // missing port
  std::size_t J = 0, K = 0;
  std::string_view Host;
  // A colon was found, so HP has a first character.
  if (HP[0] == '[') {
    std::size_t End = HP.find(']');
    if (End == std::string_view::npos || End + 1 != I) return std::nullopt;
    Host = HP.substr(1, End - 1);
    J = 1;
    K = End + 1;
  } else {
    Host = HP.substr(0, I);
    if (Host.find(':') != std::string_view::npos) return std::nullopt;  // too many colons
  }
  // J and K step over the matched pair, so a further bracket is refused.
  if (HP.substr(J).find('[') != std::string_view::npos) return std::nullopt;
  if (HP.substr(K).find(']') != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(Host), std::string(HP.substr(I + 1))};
}

std::string joinHostPort(std::string_view Host, std::string_view Port) {
  std::string Out;
  if (Host.find(':') != std::string_view::npos) {
    Out.append("[").append(Host).append("]");
  } else {
    Out.append(Host);
  }
  return Out.append(":").append(Port);
}

}  // namespace vantiro
