// WebSocket framing on the server side, as pure functions of bytes: the
// frames the agent sends, the reader of client frames, the handshake key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantiro {

// Server frames are never masked, so one frame serves every client.
std::string wsTextFrame(std::string_view Payload);
std::string wsPongFrame(std::string_view Payload);  // at most 125 bytes are kept
std::string wsCloseFrame(std::uint16_t Code);

// Codes a peer may send in a close frame.
bool isValidCloseCode(std::uint16_t Code);

// A Sec-WebSocket-Key as the protocol requires: base64 of 16 bytes.
bool isWebSocketKey(std::string_view Key);
// The Sec-WebSocket-Accept answer to Key.
std::string webSocketAccept(std::string_view Key);

// Reads client frames from any split of the byte stream and discards data
// messages of any size, keeping only a few counters: it never buffers a
// payload except a control frame's (at most 125 bytes).
class WsFrameReader {
 public:
  enum class Event { None, Ping, Close, Fail };
  struct Result {
    Event What = Event::None;
    std::size_t Used = 0;      // bytes of the input consumed
    std::uint16_t Code = 0;    // Close: the code to answer with; Fail: the code to close with
    std::string Payload;       // Ping: the payload to echo
  };

  // Consumes Data up to and including the first frame that needs an answer
  // (a ping, a close, or a protocol fault), or all of it. After Close or
  // Fail the reader stays failed.
  Result feed(const char* Data, std::size_t Size);

 private:
  enum class State { Head, Payload, Failed };
  Result fail(std::size_t Used, std::uint16_t Code);
  Result finishFrame(std::size_t Used);

  State State_ = State::Head;
  unsigned char Head_[14] = {};
  std::size_t HeadLen_ = 0;
  std::uint64_t Remaining_ = 0;  // payload bytes still to come in this frame
  unsigned char Mask_[4] = {};
  std::uint8_t Opcode_ = 0;
  bool Fin_ = false, InMessage_ = false;
  std::string Control_;  // unmasked payload of the control frame being read
};

}  // namespace vantiro
