/*
 * Walks a stream of WebSocket frames and rewrites close codes of 5000 and above in place. State_
 * moves from the two header bytes through optional length and mask bytes to the payload, then
 * back. All progress is kept in members, so input may be cut anywhere.
 */
#include "api/ws_wire.hpp"

namespace vantiro {

std::size_t CloseCodeFilter::feed(unsigned char* Data, std::size_t N) {
  std::size_t I = 0;
  while (I < N) {
    unsigned char B = Data[I];
    switch (State_) {
      case State::Head0:
        Opcode_ = B & 0x0F;
        State_ = State::Head1;
        ++I;
        break;
      case State::Head1:
        Masked_ = (B & 0x80) != 0;
        Length_ = B & 0x7F;
        Pos_ = 0;
        ++I;
        if (Length_ >= 126) {
          Need_ = Length_ == 126 ? 2 : 8;
          Length_ = 0;
          State_ = State::Length;
        } else {
          Need_ = Masked_ ? 4 : 0;
          State_ = Masked_ ? State::Mask : (Length_ ? State::Payload : State::Head0);
        }
        break;
      case State::Length:
        // High byte first: 0x01 then 0x2C gives 300.
        Length_ = (Length_ << 8) | B;
        ++I;
        if (--Need_ == 0) {
          Need_ = Masked_ ? 4 : 0;
          State_ = Masked_ ? State::Mask : (Length_ ? State::Payload : State::Head0);
        }
        break;
      case State::Mask:
        // Need_ counts from 4 to 1, filling Key_[0] to Key_[3].
        Key_[4 - Need_] = B;
        ++I;
        if (--Need_ == 0) State_ = Length_ ? State::Payload : State::Head0;
        break;
      case State::Payload: {
        if (Opcode_ == 0x8 && Pos_ == 0 && Length_ >= 2) {
          // No state has changed, so the byte can be given again.
          if (I + 1 >= N) return I;  // both halves of the code are needed at once
          unsigned char K0 = Masked_ ? Key_[0] : 0, K1 = Masked_ ? Key_[1] : 0;
          unsigned Code = (unsigned(Data[I] ^ K0) << 8) | unsigned(Data[I + 1] ^ K1);
          if (Code >= 5000) {
            constexpr unsigned Refused = 1004;
            // Masked again with the same key: 0x03 under K0 = 0x10 is stored as 0x13.
            Data[I] = static_cast<unsigned char>((Refused >> 8) ^ K0);
            Data[I + 1] = static_cast<unsigned char>((Refused & 0xFF) ^ K1);
          }
          I += 2;
          Pos_ = 2;
        } else {
          // Other payload is skipped in one step, up to the frame's or the input's end.
          std::uint64_t Skip = std::min<std::uint64_t>(Length_ - Pos_, N - I);
          I += static_cast<std::size_t>(Skip);
          Pos_ += Skip;
        }
        if (Pos_ == Length_) State_ = State::Head0;
        break;
      }
    }
  }
  return I;
}

}  // namespace vantiro
