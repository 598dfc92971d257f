#include "api/ws_frame.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace vantiro {
namespace {

std::string frame(std::uint8_t Opcode, std::string_view Payload) {
  std::string F;
  // The longest header is 10 bytes: the opcode, the length marker and an 8-byte length.
  F.reserve(Payload.size() + 10);
  F.push_back(static_cast<char>(0x80 | Opcode));
  std::uint64_t N = Payload.size();
  if (N < 126) {
    F.push_back(static_cast<char>(N));
  } else if (N <= 0xFFFF) {
    // Lengths go out high byte first: 300 bytes are announced as 126, 1, 44, since 1 * 256 + 44 =
    // 300.
    F.push_back(static_cast<char>(126));
    F.push_back(static_cast<char>(N >> 8));
    F.push_back(static_cast<char>(N & 0xFF));
  } else {
    F.push_back(static_cast<char>(127));
    for (int Shift = 56; Shift >= 0; Shift -= 8) F.push_back(static_cast<char>((N >> Shift) & 0xFF));
  }
  F.append(Payload);
  return F;
}

bool validUtf8(std::string_view S) {
  std::size_t I = 0;
  while (I < S.size()) {
    unsigned char C = static_cast<unsigned char>(S[I]);
    // The lead byte's high bits give the sequence length; 0 marks a stray continuation byte or an
    // invalid lead.
    std::size_t Len = C < 0x80 ? 1 : (C >> 5) == 6 ? 2 : (C >> 4) == 14 ? 3 : (C >> 3) == 30 ? 4 : 0;
    if (Len == 0 || I + Len > S.size()) return false;
    std::uint32_t Cp = Len == 1 ? C : Len == 2 ? (C & 0x1F) : Len == 3 ? (C & 0x0F) : (C & 0x07);
    for (std::size_t K = 1; K < Len; ++K) {
      unsigned char D = static_cast<unsigned char>(S[I + K]);
      if ((D >> 6) != 2) return false;
      Cp = (Cp << 6) | (D & 0x3F);
    }
    static constexpr std::uint32_t Min[] = {0, 0, 0x80, 0x800, 0x10000};
    // Min, indexed by Len, rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two
    // bytes must reach. Surrogates and values above 0x10FFFF are no characters either.
    if (Cp < Min[Len] || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) return false;
    I += Len;
  }
  return true;
}

}  // namespace

std::string wsTextFrame(std::string_view Payload) { return frame(0x1, Payload); }
// 125 is the protocol's limit for a control payload, and still fits the one-byte length.
std::string wsPongFrame(std::string_view Payload) { return frame(0xA, Payload.substr(0, 125)); }

std::string wsCloseFrame(std::uint16_t Code) {
  char P[2] = {static_cast<char>(Code >> 8), static_cast<char>(Code & 0xFF)};
  return frame(0x8, std::string_view(P, 2));
}

bool isValidCloseCode(std::uint16_t Code) {
  if (Code >= 3000 && Code <= 4999) return true;
  switch (Code) {
    case 1000: case 1001: case 1002: case 1003: case 1007: case 1008: case 1009: case 1010: case 1011:
      return true;
    default:
      return false;
  }
}

bool isWebSocketKey(std::string_view Key) {
  // 16 bytes are 22 base64 digits and "==".
  if (Key.size() != 24 || Key.substr(22) != "==") return false;
  for (char C : Key.substr(0, 22))
    if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '+' || C == '/'))
      return false;
  return true;
}

std::string webSocketAccept(std::string_view Key) {
  std::string In(Key);
  In += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char Digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(In.data()), In.size(), Digest);
  // A 20-byte digest encodes to 28 characters, and EVP_EncodeBlock adds a terminating zero, so 29
  // of the 32 bytes are used; N leaves out the zero.
  unsigned char Out[32] = {};
  int N = EVP_EncodeBlock(Out, Digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(Out), static_cast<std::size_t>(N));
}

WsFrameReader::Result WsFrameReader::fail(std::size_t Used, std::uint16_t Code) {
  State_ = State::Failed;
  Result R;
  R.What = Event::Fail;
  R.Used = Used;
  R.Code = Code;
  return R;
}

WsFrameReader::Result WsFrameReader::finishFrame(std::size_t Used) {
  State_ = State::Head;
  HeadLen_ = 0;
  Result R;
  R.Used = Used;
  if (Opcode_ == 0x9) {
    R.What = Event::Ping;
    R.Payload = std::move(Control_);
  } else if (Opcode_ == 0x8) {
    State_ = State::Failed;  // nothing is read after a close
    if (Control_.empty()) {
      R.What = Event::Close;
      R.Code = 1000;
      return R;
    }
    if (Control_.size() < 2) return fail(Used, 1002);
    std::uint16_t Code = static_cast<std::uint16_t>((static_cast<unsigned char>(Control_[0]) << 8) |
                                                    static_cast<unsigned char>(Control_[1]));
    if (!isValidCloseCode(Code)) return fail(Used, 1002);
    if (!validUtf8(std::string_view(Control_).substr(2))) return fail(Used, 1007);
    R.What = Event::Close;
    R.Code = Code;
  } else if (Opcode_ < 0x8 && Fin_) {
    InMessage_ = false;
  }
  Control_.clear();
  return R;
}

WsFrameReader::Result WsFrameReader::feed(const char* Data, std::size_t Size) {
  std::size_t I = 0;
  while (I < Size) {
    if (State_ == State::Failed) return fail(I, 1002);
    if (State_ == State::Head) {
      Head_[HeadLen_++] = static_cast<unsigned char>(Data[I++]);
      if (HeadLen_ < 2) continue;
      std::size_t Need = 2;
      std::uint8_t Len7 = Head_[1] & 0x7F;
      if (Len7 == 126) Need += 2;
      if (Len7 == 127) Need += 8;
      Need += 4;  // client frames are masked
      if (HeadLen_ == 2) {
        Fin_ = (Head_[0] & 0x80) != 0;
        Opcode_ = Head_[0] & 0x0F;
        bool Control = Opcode_ >= 0x8;
        if ((Head_[0] & 0x70) != 0) return fail(I, 1002);  // no extension was agreed
        if ((Head_[1] & 0x80) == 0) return fail(I, 1002);  // unmasked client frame
        if (Opcode_ != 0x0 && Opcode_ != 0x1 && Opcode_ != 0x2 && Opcode_ != 0x8 && Opcode_ != 0x9 && Opcode_ != 0xA)
          return fail(I, 1002);
        if (Control && (!Fin_ || Len7 > 125)) return fail(I, 1002);
        if (!Control && (Opcode_ == 0x0) != InMessage_) return fail(I, 1002);
      }
      if (HeadLen_ < Need) continue;
      std::uint64_t Len = Len7;
      std::size_t P = 2;
      if (Len7 == 126) {
        Len = (std::uint64_t(Head_[2]) << 8) | Head_[3];
        P = 4;
      } else if (Len7 == 127) {
        Len = 0;
        for (int K = 0; K < 8; ++K) Len = (Len << 8) | Head_[2 + K];
        P = 10;
        if (Len >> 63) return fail(I, 1002);
      }
      std::copy(Head_ + P, Head_ + P + 4, Mask_);
      Remaining_ = Len;
      if (Opcode_ < 0x8) InMessage_ = true;
      State_ = State::Payload;
      if (Remaining_ == 0) {
        Result R = finishFrame(I);
        if (R.What != Event::None || State_ == State::Failed) return R;
      }
      continue;
    }
    // Payload: data is skipped, a control payload kept unmasked.
    std::size_t Take = static_cast<std::size_t>(std::min<std::uint64_t>(Remaining_, Size - I));
    if (Opcode_ >= 0x8) {
      std::size_t Offset = Control_.size();
      for (std::size_t K = 0; K < Take; ++K)
        Control_.push_back(static_cast<char>(Data[I + K] ^ Mask_[(Offset + K) % 4]));
    }
    I += Take;
    Remaining_ -= Take;
    if (Remaining_ == 0) {
      Result R = finishFrame(I);
      if (R.What != Event::None || State_ == State::Failed) return R;
    }
  }
  Result R;
  R.Used = I;
  return R;
}

}  // namespace vantiro
