// The config.json decoder: never crashes, never quotes the file in its
// errors, and what it accepts survives an encode-decode round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string Text(reinterpret_cast<const char*>(Data), Size);
  vantiro::Result<vantiro::Config> C = vantiro::decodeConfig(Text);
  if (!C) {
    // No text of the file in the message: once the reader's own token names
    // are taken out, nothing quoted is left, and no run of six digits (a pair
    // code; positions in fuzz-sized inputs are shorter).
    std::string Msg = C.error().Message;
    for (const char* Name : {"'[', '{', or a literal", "'+', '-', or digit", "'\\u'", "'-'", "'.'", "'['", "'{'", "']'",
                             "'}'", "':'", "','"})
      for (std::size_t At; (At = Msg.find(Name)) != std::string::npos;) Msg.erase(At, std::strlen(Name));
    if (Msg.find('\'') != std::string::npos) std::abort();
    int Digits = 0;
    for (char Ch : Msg)
      if ((Digits = (Ch >= '0' && Ch <= '9') ? Digits + 1 : 0) >= 6) std::abort();
    return 0;
  }
  std::string Once = vantiro::encodeConfig(*C);
  vantiro::Result<vantiro::Config> Back = vantiro::decodeConfig(Once);
  if (!Back) std::abort();
  if (vantiro::encodeConfig(*Back) != Once) std::abort();
  if (Back->AllowCIDRs != C->AllowCIDRs || Back->Listen != C->Listen || Back->Token != C->Token) std::abort();
  return 0;
}
