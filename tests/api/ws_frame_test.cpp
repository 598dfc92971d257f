// WebSocket framing as pure functions: frames sent, client frames read, the key.
#include "api/ws_frame.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

// A masked client frame, as a browser sends it.
std::string clientFrame(std::uint8_t First, std::string_view Payload, bool Masked = true) {
  std::string F;
  F.push_back(static_cast<char>(First));
  std::uint8_t MaskBit = Masked ? 0x80 : 0;
  // Up to 125 the length fits in the second byte. Above that the marker 126 is followed by two
  // bytes, high byte first: 3000 is 0x0BB8 and goes out as 0B B8. There is no eight-byte form
  // here, so a payload must stay below 65536 or its length would be cut.
  if (Payload.size() < 126) {
    F.push_back(static_cast<char>(MaskBit | Payload.size()));
  } else {
    F.push_back(static_cast<char>(MaskBit | 126));
    F.push_back(static_cast<char>(Payload.size() >> 8));
    F.push_back(static_cast<char>(Payload.size() & 0xFF));
  }
  const unsigned char Mask[4] = {0x11, 0x22, 0x33, 0x44};
  if (Masked) F.append(reinterpret_cast<const char*>(Mask), 4);
  for (std::size_t I = 0; I < Payload.size(); ++I)
    F.push_back(static_cast<char>(Payload[I] ^ (Masked ? Mask[I % 4] : 0)));
  return F;
}

// The code goes first, high byte first: 1000 is 0x03E8, so the payload starts with 03 E8 and the
// reason follows. The code is not checked, which lets the tests build forbidden ones such as 999
// or 65535.
std::string closePayload(std::uint16_t Code, std::string_view Reason = "") {
  std::string P{static_cast<char>(Code >> 8), static_cast<char>(Code & 0xFF)};
  return P + std::string(Reason);
}

// The sizes sit on both sides of each switch of length form: 125 is the last in one byte, 126 and
// 65535 bound the two-byte form, and 65536 is the first to need eight bytes. The second byte never
// has its top bit set, because server frames carry no mask.
TEST(WsFrame, ServerFramesUseTheShortestLength) {
  struct Case {
    std::size_t Size;
    // Heads with a zero byte in them are built with an explicit length, since a string made from a
    // plain literal ends at the first zero.
    std::string Head;
  };
  const Case Cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, "\x81\x7e\xff\xff"},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Size);
    std::string F = wsTextFrame(std::string(C.Size, 'x'));
    EXPECT_EQ(F.substr(0, C.Head.size()), C.Head);
    EXPECT_EQ(F.size(), C.Head.size() + C.Size);
  }
  // 1001 is 0x03E9, so the payload is the two bytes 03 E9.
  EXPECT_EQ(wsCloseFrame(1001), std::string("\x88\x02\x03\xe9", 4));
  // The literal is in two parts because a, b and c are hex digits: written together, they would be
  // read as part of the \x03 escape.
  EXPECT_EQ(wsPongFrame("abc"), "\x8a\x03" "abc");
}

// A key is the Base64 form of 16 bytes: 24 characters ending in "==". The refused ones break this
// by length, by the amount of padding, by a character outside the alphabet or by something after
// the padding.
TEST(WsFrame, HandshakeKey) {
  EXPECT_EQ(webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_TRUE(isWebSocketKey("dGhlIHNhbXBsZSBub25jZQ=="));
  for (const char* Bad : {"", "abc", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZ===",
                          "dGhlIHNhbXBsZSBub25j*Q==", "dGhlIHNhbXBsZSBub25jZQ==x"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(isWebSocketKey(Bad));
  }
}

TEST(WsFrame, ReaderAnswersAsTabled) {
  using E = WsFrameReader::Event;
  struct Case {
    const char* Name;
    std::string Bytes;
    E Event;
    std::uint16_t Code;
  };
  std::string Big(3000, 'a');
  const Case Cases[] = {
      {"text is discarded", clientFrame(0x81, "hello"), E::None, 0},
      {"fragmented text within the limit", clientFrame(0x01, "he") + clientFrame(0x80, "llo"), E::None, 0},
      {"pong is ignored", clientFrame(0x8A, "x"), E::None, 0},
      {"ping", clientFrame(0x89, "abc"), E::Ping, 0},
      {"ping between fragments", clientFrame(0x01, "he") + clientFrame(0x89, "p"), E::Ping, 0},
      {"close without code", clientFrame(0x88, ""), E::Close, 1000},
      {"close 1000 with reason", clientFrame(0x88, closePayload(1000, "bye")), E::Close, 1000},
      {"close 4999", clientFrame(0x88, closePayload(4999)), E::Close, 4999},
      {"close code 5000", clientFrame(0x88, closePayload(5000)), E::Fail, 1002},
      {"close code 65535", clientFrame(0x88, closePayload(65535)), E::Fail, 1002},
      {"close code 1005", clientFrame(0x88, closePayload(1005)), E::Fail, 1002},
      {"close code 999", clientFrame(0x88, closePayload(999)), E::Fail, 1002},
      {"close of one byte", clientFrame(0x88, "x"), E::Fail, 1002},
      {"close reason not UTF-8", clientFrame(0x88, closePayload(1000, "\xff")), E::Fail, 1007},
      {"unmasked frame", clientFrame(0x81, "hi", false), E::Fail, 1002},
      {"reserved bit", clientFrame(0xC1, "hi"), E::Fail, 1002},
      {"unknown opcode", clientFrame(0x83, "hi"), E::Fail, 1002},
      {"continuation without a start", clientFrame(0x80, "hi"), E::Fail, 1002},
      {"new message inside a fragmented one", clientFrame(0x01, "a") + clientFrame(0x81, "b"), E::Fail, 1002},
      {"fragmented control frame", clientFrame(0x09, "p"), E::Fail, 1002},
      // Data is dropped whatever its size: nothing of it is kept.
      {"fragmented message of 6000 bytes", clientFrame(0x01, Big) + clientFrame(0x80, Big), E::None, 0},
      {"one frame of 10 KiB", clientFrame(0x81, std::string(10240, 'a')), E::None, 0},
      {"one frame of 64 KiB less one", clientFrame(0x82, std::string(65535, 'a')), E::None, 0},
      {"many messages",
       clientFrame(0x81, Big) + clientFrame(0x81, Big) + clientFrame(0x01, Big) + clientFrame(0x80, "x") +
           clientFrame(0x82, Big),
       E::None, 0},
      {"ping after a large message", clientFrame(0x81, std::string(20000, 'a')) + clientFrame(0x89, "p"), E::Ping, 0},
      {"ping of 125 bytes", clientFrame(0x89, std::string(125, 'p')), E::Ping, 0},
      {"ping of 126 bytes", clientFrame(0x89, std::string(126, 'p')), E::Fail, 1002},
      {"pong of 126 bytes", clientFrame(0x8A, std::string(126, 'p')), E::Fail, 1002},
      {"close of 126 bytes", clientFrame(0x88, closePayload(1000, std::string(124, 'r'))), E::Fail, 1002},
      {"RSV2", clientFrame(0xA1, "hi"), E::Fail, 1002},
      {"RSV3", clientFrame(0x91, "hi"), E::Fail, 1002},
      {"RSV3 on a ping", clientFrame(0x99, "p"), E::Fail, 1002},
      {"reserved data opcode 7", clientFrame(0x87, "hi"), E::Fail, 1002},
      {"reserved control opcode B", clientFrame(0x8B, "hi"), E::Fail, 1002},
      {"reserved control opcode F", clientFrame(0x8F, "hi"), E::Fail, 1002},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Fed whole and one byte at a time: the split must not matter.
    for (bool ByteWise : {false, true}) {
      WsFrameReader R;
      WsFrameReader::Result Got;
      std::size_t At = 0;
      while (At < C.Bytes.size() && Got.What == E::None) {
        std::size_t N = ByteWise ? 1 : C.Bytes.size() - At;
        Got = R.feed(C.Bytes.data() + At, N);
        At += Got.Used;
        if (Got.What == E::None) {
          ASSERT_EQ(Got.Used, N);
        }
      }
      EXPECT_EQ(Got.What, C.Event);
      if (C.Event == E::Close || C.Event == E::Fail) {
        EXPECT_EQ(Got.Code, C.Code);
      }
      if (C.Event == E::Ping) {
        std::string_view N(C.Name);
        EXPECT_EQ(Got.Payload.size(), N == "ping" ? 3u : N == "ping of 125 bytes" ? 125u : 1u);
      }
    }
  }
}

// A frame whose length needs 64 bits is skipped as its bytes come; only a
// length with the top bit set breaks the protocol.
TEST(WsFrame, ReaderSkipsHugeFramesWithoutKeepingThem) {
  auto Head = [](std::uint64_t Len) {
    std::string H{'\x82', '\xff'};
    for (int Shift = 56; Shift >= 0; Shift -= 8) H.push_back(static_cast<char>((Len >> Shift) & 0xFF));
    return H + "\x11\x22\x33\x44";
  };
  WsFrameReader R;
  std::string Start = Head(std::uint64_t(1) << 40);
  EXPECT_EQ(R.feed(Start.data(), Start.size()).What, WsFrameReader::Event::None);
  std::string Chunk(1 << 20, 'z');
  for (int I = 0; I < 16; ++I) {
    WsFrameReader::Result Got = R.feed(Chunk.data(), Chunk.size());
    ASSERT_EQ(Got.What, WsFrameReader::Event::None);
    ASSERT_EQ(Got.Used, Chunk.size());
  }
  WsFrameReader Bad;
  std::string Top = Head(std::uint64_t(1) << 63);
  WsFrameReader::Result Got = Bad.feed(Top.data(), Top.size());
  EXPECT_EQ(Got.What, WsFrameReader::Event::Fail);
  EXPECT_EQ(Got.Code, 1002);
}

}  // namespace
}  // namespace vantiro
