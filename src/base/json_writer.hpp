// The one way the agent writes JSON: a streaming writer that appends to a
// string, commas and (when asked) indentation placed by the writer.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_text.hpp"
#include "base/strings.hpp"

namespace vantiro {

// Writes one JSON value into Out: keys and values in the order called,
// strings as appendJsonString writes them, integers in decimal, doubles as
// appendShortest writes them (so NaN and infinities become 0: JSON has
// neither). Compact by default; with Indent > 0 each member and element
// stands on a line of its own, "key": value, and an empty container stays
// "{}" / "[]". The caller keeps the nesting right (a key only in an object,
// every begin ended); the writer holds no stack and allocates nothing but
// Out's growth. The small steps are inline: the metrics sample is written
// many times a second, and a name known at build time then costs one append.
// A member name written in the source: checked when the program is built
// to be plain text (no byte appendJsonString would escape) of at most
// MaxSize bytes, and held as the writer puts it out after an earlier
// member: ,"name":
class JsonName {
 public:
  static constexpr std::size_t MaxSize = 27;
  template <std::size_t N>
  consteval JsonName(const char (&S)[N]) {
    if (N - 1 > MaxSize || !plainJsonText(std::string_view(S, N - 1)))
      throw "a member name in the source must be plain and short";
    std::size_t I = 0;
    Text_[I++] = ',';
    Text_[I++] = '"';
    for (std::size_t K = 0; K + 1 < N; ++K) Text_[I++] = S[K];
    Text_[I++] = '"';
    Text_[I++] = ':';
    Size_ = static_cast<std::uint8_t>(I);
  }
  constexpr std::string_view name() const { return {Text_ + 2, std::size_t{Size_} - 4}; }
  // The name quoted, with the colon, and with the comma before it or not.
  constexpr std::string_view written(bool AfterMember) const {
    return AfterMember ? std::string_view(Text_, Size_) : std::string_view(Text_ + 1, std::size_t{Size_} - 1);
  }

 private:
  char Text_[MaxSize + 4] = {};
  std::uint8_t Size_ = 0;
};

class JsonWriter {
 public:
  explicit JsonWriter(std::string& Out, int Indent = 0) : Out_(Out), Indent_(Indent) {}

  JsonWriter& beginObject() { return open('{'); }
  JsonWriter& endObject() { return close('}'); }
  JsonWriter& beginArray() { return open('['); }
  JsonWriter& endArray() { return close(']'); }

  // An object's next member name; its value follows. A name written in the
  // source is a JsonName; one that comes from data goes through keyText.
  JsonWriter& key(const JsonName& K) {
    if (Indent_ > 0) return keyText(K.name());
    Out_.append(K.written(AfterItem_));
    AfterKey_ = true;
    AfterItem_ = false;
    return *this;
  }
  JsonWriter& keyText(std::string_view K);

  JsonWriter& value(std::string_view S) {
    separate();
    appendJsonString(Out_, S);
    return item();
  }
  JsonWriter& value(const char* S) { return value(std::string_view(S)); }
  JsonWriter& value(bool B) {
    separate();
    Out_.append(B ? "true" : "false", B ? 4 : 5);
    return item();
  }
  JsonWriter& value(double V) {
    separate();
    appendShortest(Out_, V);
    return item();
  }
  template <std::integral Int>
    requires(!std::same_as<Int, bool>)
  JsonWriter& value(Int V) {
    separate();
    char Buf[24];
    Out_.append(Buf, std::to_chars(Buf, Buf + sizeof Buf, V).ptr);
    return item();
  }
  // A value that is already JSON text, written as it is.
  JsonWriter& rawValue(std::string_view Json) {
    separate();
    Out_.append(Json);
    return item();
  }

  // key(K) then value(V).
  template <class T>
  JsonWriter& member(const JsonName& K, const T& V) {
    key(K);
    return value(V);
  }

 private:
  // Before a value or a key: the comma after an earlier one and, indented,
  // the line break and indentation; nothing for a value right after its key.
  void separate() {
    if (AfterKey_) {
      AfterKey_ = false;
    } else if (Indent_ > 0) {
      newLine();
    } else if (AfterItem_) {
      Out_ += ',';
    }
  }
  JsonWriter& item() {
    AfterItem_ = true;
    return *this;
  }
  JsonWriter& open(char C) {
    separate();
    Out_ += C;
    ++Depth_;
    AfterItem_ = false;
    return *this;
  }
  JsonWriter& close(char C) {
    --Depth_;
    if (Indent_ > 0 && AfterItem_) closeLine();
    Out_ += C;
    return item();
  }
  void newLine();
  void closeLine();

  std::string& Out_;
  int Indent_ = 0;
  int Depth_ = 0;
  bool AfterItem_ = false;  // a value or member ended here, so a comma is due
  bool AfterKey_ = false;
};

}  // namespace vantiro
