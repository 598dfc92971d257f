#include "base/json_writer.hpp"

namespace vantiro {

void JsonWriter::newLine() {
  if (AfterItem_) Out_ += ',';
  if (Depth_ == 0) return;  // a value of its own starts where Out ends
  Out_ += '\n';
  Out_.append(static_cast<std::size_t>(Indent_ * Depth_), ' ');
}

void JsonWriter::closeLine() {
  Out_ += '\n';
  Out_.append(static_cast<std::size_t>(Indent_ * Depth_), ' ');
}

JsonWriter& JsonWriter::keyText(std::string_view K) {
  separate();
  appendJsonString(Out_, K);
  Out_ += Indent_ > 0 ? ": " : ":";
  AfterKey_ = true;
  AfterItem_ = false;
  return *this;
}

}  // namespace vantiro
