// The WebSocket client frame reader, fed as the session feeds it.
// First byte: bit 0 picks the mode, the rest the longest built message and the split.
//  - raw: the remaining bytes as a client stream; every split of it gives
//    the same answers at the same stream offsets, and no answer is one the
//    session could not send.
//  - built: the bytes describe well-formed masked frames (data fragments
//    of messages up to a length, pings, pongs, a final close); the reader answers
//    exactly the pings, with their payloads, and then the close.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/ws_frame.hpp"

using vantiro::WsFrameReader;

namespace {

struct Answer {
  WsFrameReader::Event What;
  std::uint16_t Code;
  std::string Payload;
  std::size_t At;  // stream offset just past the frame that caused it
  bool operator==(const Answer&) const = default;
};

// Feeds Stream in pieces of the given sizes (cycled; 0 means "the rest"),
// each piece until it is consumed, as the session does, and stops at a close
// or a fault.
std::vector<Answer> read(std::string_view Stream, std::string_view Pieces, std::size_t Scale = 1) {
  WsFrameReader Reader;
  std::vector<Answer> Out;
  std::size_t Pos = 0, Turn = 0;
  while (Pos < Stream.size()) {
    std::size_t Piece = Pieces.empty() ? 0 : static_cast<unsigned char>(Pieces[Turn++ % Pieces.size()]) * Scale;
    std::string_view Left = Stream.substr(Pos, Piece == 0 ? std::string_view::npos : Piece);
    while (!Left.empty()) {
      WsFrameReader::Result R = Reader.feed(Left.data(), Left.size());
      if (R.Used > Left.size()) std::abort();
      if (R.What == WsFrameReader::Event::None && R.Used != Left.size()) std::abort();  // stops only to answer
      if (R.What != WsFrameReader::Event::None && R.Used == 0) std::abort();         // an answer takes a byte
      Left.remove_prefix(R.Used);
      Pos += R.Used;
      if (R.What == WsFrameReader::Event::None) continue;
      Out.push_back({R.What, R.Code, R.Payload, Pos});
      if (R.What == WsFrameReader::Event::Close || R.What == WsFrameReader::Event::Fail) {
        // A reader that answered a close or a fault takes nothing more.
        WsFrameReader::Result Again = Reader.feed(Stream.data(), Stream.size());
        if (Again.What != WsFrameReader::Event::Fail || Again.Used != 0) std::abort();
        return Out;
      }
    }
  }
  return Out;
}

void checkAnswers(const std::vector<Answer>& A) {
  for (const Answer& X : A) {
    switch (X.What) {
      case WsFrameReader::Event::Ping:
        if (X.Payload.size() > 125 || X.Code != 0) std::abort();
        break;
      case WsFrameReader::Event::Close:
        if (!vantiro::isValidCloseCode(X.Code)) std::abort();
        break;
      case WsFrameReader::Event::Fail:
        if (X.Code != 1002 && X.Code != 1007) std::abort();  // data of any size is dropped, never refused
        break;
      case WsFrameReader::Event::None:
        std::abort();
    }
  }
}

void clientFrame(std::string& Out, std::uint8_t First, std::string_view Payload, const unsigned char Mask[4]) {
  Out.push_back(static_cast<char>(First));
  std::uint64_t N = Payload.size();
  if (N < 126) {
    Out.push_back(static_cast<char>(0x80 | N));
  } else if (N <= 0xFFFF) {
    Out.push_back(static_cast<char>(0x80 | 126));
    Out.push_back(static_cast<char>(N >> 8));
    Out.push_back(static_cast<char>(N & 0xFF));
  } else {
    Out.push_back(static_cast<char>(0x80 | 127));
    for (int Shift = 56; Shift >= 0; Shift -= 8) Out.push_back(static_cast<char>((N >> Shift) & 0xFF));
  }
  Out.append(reinterpret_cast<const char*>(Mask), 4);
  std::size_t At = Out.size();
  Out.resize(At + N);
  for (std::size_t I = 0; I < N; ++I) Out[At + I] = static_cast<char>(Payload[I] ^ Mask[I % 4]);
}

// Each frame: a kind byte, a length byte, then that many payload bytes.
void built(std::string_view In, std::size_t Longest, std::string_view Pieces) {
  std::string Stream;
  std::vector<Answer> Want;
  bool InMessage = false;
  std::size_t MessageSize = 0;
  const unsigned char Mask[4] = {static_cast<unsigned char>(Longest), 0x5a, 0xa5, 0x3c};
  while (In.size() >= 2 && Stream.size() < (1u << 16)) {
    std::uint8_t Kind = static_cast<std::uint8_t>(In[0]);
    std::size_t Len = static_cast<unsigned char>(In[1]);
    In.remove_prefix(2);
    if (Kind & 0x80) Len *= 263;  // long data frames: 16- and 64-bit lengths
    std::string Payload(In.substr(0, Len));
    In.remove_prefix(std::min(Len, In.size()));
    Payload.resize(Len, 'p');
    switch (Kind % 3) {
      case 0: {  // a data fragment, its message kept to the longest
        if (MessageSize + Payload.size() > Longest) Payload.resize(Longest - MessageSize);
        MessageSize += Payload.size();
        bool Fin = (Kind & 0x40) != 0;
        clientFrame(Stream, static_cast<std::uint8_t>((Fin ? 0x80 : 0) | (InMessage ? 0x0 : 0x2)), Payload, Mask);
        InMessage = !Fin;
        if (Fin) MessageSize = 0;
        break;
      }
      case 1:  // a ping, answered
        Payload.resize(std::min<std::size_t>(Payload.size(), 125));
        clientFrame(Stream, 0x89, Payload, Mask);
        Want.push_back({WsFrameReader::Event::Ping, 0, Payload, Stream.size()});
        break;
      default:  // an unsolicited pong, ignored
        Payload.resize(std::min<std::size_t>(Payload.size(), 125));
        clientFrame(Stream, 0x8A, Payload, Mask);
        break;
    }
  }
  clientFrame(Stream, 0x88, std::string("\x03\xe8", 2), Mask);
  Want.push_back({WsFrameReader::Event::Close, 1000, "", Stream.size()});
  // Long streams in longer pieces: the raw mode splits heads byte by byte.
  if (read(Stream, Pieces, Stream.size() > 4096 ? 61 : 1) != Want) std::abort();
  if (read(Stream, "") != Want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  // Built messages are at most this long; the reader keeps none of them.
  static constexpr std::size_t Longests[] = {0, 125, 4096, 1 << 20};
  std::size_t Longest = Longests[(Data[0] >> 1) & 3];
  // The split: a few piece sizes taken from the input's second byte onward.
  std::size_t NPieces = 1 + (Data[0] >> 3) % 4;
  std::string_view All(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  std::string_view Pieces = All.substr(0, std::min(NPieces, All.size()));
  std::string_view Rest = All.substr(Pieces.size());
  if (Data[0] & 1) {
    built(Rest, Longest, Pieces);
    return 0;
  }
  std::vector<Answer> Whole = read(Rest, "");
  checkAnswers(Whole);
  if (read(Rest, Pieces) != Whole) std::abort();
  if (read(Rest, "\x01") != Whole) std::abort();
  return 0;
}
