#pragma once
// The devices' data files as text, written member by member into one
// buffer: byte for byte what jsoncpp's StyledWriter (three-blank indent,
// "key" : value, non-ASCII and control characters as \uXXXX) gives for the
// same document, except that every line ends in CR LF. Building the
// Json::Value tree and styling it took seconds for a site of 50,000 users.
//
// Supported documents are those the data files use: objects, arrays whose
// elements are non-empty objects or arrays, strings and integers. The
// styled writer lays out arrays of plain values and arrays holding empty
// containers on a single line; those are not written here (asserted).
// Members must be given in ascending byte order of their names, the order
// in which the styled writer lists them (asserted).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class StyledJsonWriter {
 public:
  explicit StyledJsonWriter(size_t reserve = 0) { text_.reserve(reserve); }

  StyledJsonWriter& BeginObject();
  StyledJsonWriter& EndObject();
  StyledJsonWriter& BeginArray();
  StyledJsonWriter& EndArray();
  // The next member of the current object; its value follows.
  StyledJsonWriter& Key(std::string_view name);
  StyledJsonWriter& String(std::string_view value);
  StyledJsonWriter& Int(int64_t value);
  StyledJsonWriter& UInt(uint64_t value);

  // The text written so far. A long document is written out in pieces:
  // take the text, then ClearText (the place in the document is kept), or
  // swap it for an empty buffer.
  std::string_view Text() const { return text_; }
  void ClearText() { text_.clear(); }
  void SwapText(std::string* other) { text_.swap(*other); }
  void Reserve(size_t size) { text_.reserve(size); }

  // The rest of the finished document with its closing line break; the
  // writer is left empty.
  std::string Finish();

  // A writer for the following elements of the array now open, made
  // elsewhere (on another thread): it starts with an empty text at this
  // place in the document, as if `before` elements preceded. Its text goes
  // into the document after this writer's text; this writer then counts
  // them with AddElements before it goes on.
  StyledJsonWriter Fragment(size_t before) const;
  void AddElements(size_t count);

 private:
  struct Level {
    bool array;
    size_t count;
    std::string lastKey;  // kept for the order check of debug builds
  };
  void BeginValue(bool scalar);
  void Close(char bracket);
  void NewLine(size_t depth);

  std::string text_;
  std::vector<Level> levels_;
};

// Appends the value as the styled writer quotes it.
void AppendStyledJsonString(std::string* out, std::string_view value);

// The text of a fixed, zero-terminated field (never read past its end).
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  return std::string_view(field, length);
}
