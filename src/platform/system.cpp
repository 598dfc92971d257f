/*
 * Wraps the OS random source in a callable and reduces an executable's link text to its file name.
 */
#include "platform/system.hpp"

#include "base/strings.hpp"

namespace vantiro::platform {

RandomBytes secureRandom() {
  return [](std::span<std::uint8_t> Out) { return secureRandomBytes(Out); };
}

std::string exeLinkName(std::string_view Link) {
  constexpr std::string_view Deleted = " (deleted)";
  // Linux adds this mark once the file is unlinked: "/opt/app (deleted)" gives "app".
  if (endsWith(Link, Deleted)) Link.remove_suffix(Deleted.size());
  std::size_t Slash = Link.rfind('/');
  return std::string(Slash == std::string_view::npos ? Link : Link.substr(Slash + 1));
}

}  // namespace vantiro::platform
