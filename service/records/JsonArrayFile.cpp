/*
 * Reads one named array out of a JSON file in two ways that share a single file position. Scan
 * parses the document from the start, classifies it, and records where the last matching array
 * begins and how many objects it holds. Rewind seeks back to that offset and starts a second
 * reader there, from which NextElement delivers one element at a time, in budgeted slices if
 * asked. The recorded object count then serves to notice a file that changed between the passes.
 */
#include "service/records/JsonArrayFile.h"

#include <algorithm>
#include <utility>

#include "service/protocol/DeviceKeys.h"

CJsonArrayFile::CJsonArrayFile(std::string path, std::string member)
    : path_(std::move(path)), member_(std::move(member)), file_(GetBuiltInAesKey().c_str()) {}

CJsonArrayFile::CJsonArrayFile(int fd, std::string member)
    : member_(std::move(member)), file_(GetBuiltInAesKey().c_str()) {
  opened_ = file_.Open(fd);
}

CJsonArrayFile::~CJsonArrayFile() = default;

bool CJsonArrayFile::Open() {
  if (!opened_) opened_ = file_.Open(path_.c_str());
  return opened_;
}

// A stop is passed on as a read failure, which the reader turns into kSourceFailed; callers ask
// Stopped() to tell the two apart.
CJsonStreamReader::Source CJsonArrayFile::MakeSource() {
  return [this](char* buf, size_t size) -> ptrdiff_t {
    if (Stopped()) return -1;
    return file_.Read(buf, size);
  };
}

CJsonArrayFile::Outcome CJsonArrayFile::Scan(const ArrayStart& onArray, const ElementRead& onElement) {
  using Reader = CJsonStreamReader;
  scannedArray_ = false;
  objects_ = 0;
  // Both readers pull from file_, so an element reader left from before would continue at a wrong
  // position.
  elements_.reset();
  if (!Open() || !file_.Seek(0)) return Stopped() ? Outcome::kStopped : Outcome::kUnreadable;
  Reader reader(MakeSource(), kTextCap);
  enum { kMissing, kArray, kOther } last = kMissing;
  bool rootObject = false;
  uint64_t offset = 0;
  uint64_t objects = 0;
  // The document, up to the end of its root value.
  const bool parsed = [&] {
    Reader::Event event = reader.Next();
    rootObject = event == Reader::kObjectBegin;
    if (!rootObject) return reader.SkipValue(event);
    for (;;) {
      event = reader.Next();
      if (event == Reader::kObjectEnd) return true;
      if (event != Reader::kKey) return false;
      // Compared before the next event is read, because a string value overwrites the reader's
      // text.
      const bool named = reader.Text().Is(member_);
      event = reader.Next();
      if (!named || event != Reader::kArrayBegin) {
        if (named) last = kOther;
        if (!reader.SkipValue(event)) return false;
        continue;
      }
      last = kArray;
      offset = reader.TokenOffset();
      // A repeated member starts over: {"Records":[{},{}],"Records":[{}]} ends with one object and
      // the second array's offset.
      objects = 0;
      if (onArray) onArray();
      for (event = reader.Next(); event != Reader::kArrayEnd; event = reader.Next()) {
        if (event == Reader::kError) return false;
        if (event == Reader::kObjectBegin) ++objects;
        if (!(onElement ? onElement(reader, event) : reader.SkipValue(event))) return false;
      }
    }
  }();
  if (!parsed && reader.GetFailure() == Reader::kSourceFailed) {
    return Stopped() ? Outcome::kStopped : Outcome::kUnreadable;
  }
  // What follows the root value (or an error) is not parsed, but the file
  // is read whole as it always was: one that cannot be read or decrypted
  // is told as such, whatever its document.
  auto rest = std::make_unique_for_overwrite<char[]>(Reader::kChunk);
  for (ptrdiff_t n = 1; n != 0;) {
    n = Stopped() ? -1 : file_.Read(rest.get(), Reader::kChunk);
    if (n < 0) return Stopped() ? Outcome::kStopped : Outcome::kUnreadable;
  }
  // Told only after the rest was read, so a read failure outranks a syntax error.
  if (!parsed) return reader.GetFailure() == Reader::kTooDeep ? Outcome::kTooDeep : Outcome::kNotJson;
  if (!rootObject) return Outcome::kRootNotObject;
  if (last == kMissing) return Outcome::kNoMember;
  if (last == kOther) return Outcome::kNotArray;
  // Set on this path alone, so Rewind refuses after any other outcome.
  scannedArray_ = true;
  arrayOffset_ = offset;
  objects_ = objects;
  return Outcome::kArray;
}

bool CJsonArrayFile::Rewind() {
  elements_.reset();
  elementsEnded_ = false;
  inElement_ = false;
  objectsAgain_ = 0;
  if (!scannedArray_ || !file_.Seek(arrayOffset_)) return false;
  // The array is a member of the root object: one container around it.
  elements_ = std::make_unique<CJsonStreamReader>(MakeSource(), kTextCap, 1);
  if (elements_->Next() == CJsonStreamReader::kArrayBegin) return true;
  elements_.reset();
  return false;
}

CJsonArrayFile::Element CJsonArrayFile::NextElement(JsonField* fields, size_t count, bool* isObject,
                                                    uint64_t* budget) {
  using Reader = CJsonStreamReader;
  if (elementsEnded_) return Element::kEnd;
  // Stop is checked here as well, since elements already buffered need no call to the source.
  if (!elements_ || Stopped()) {
    elements_.reset();
    return Element::kFailed;
  }
  const uint64_t from = elements_->Offset();
  elements_->Allow(budget != nullptr ? *budget : UINT64_MAX);
  const Element element = [&] {
    if (!inElement_) {
      const Reader::Event first = elements_->Next();
      if (first == Reader::kMore) return Element::kMore;
      // The array read again holds as many objects as at Scan, or the file
      // changed in between.
      if (first == Reader::kArrayEnd && objectsAgain_ == objects_) {
        elementsEnded_ = true;
        return Element::kEnd;
      }
      if (first == Reader::kArrayEnd || first == Reader::kError) return Element::kFailed;
      // Start clears the fields, so it runs once per element; a resumed call skips it and keeps
      // what was filled.
      element_.Start(*elements_, first, fields, count);
      inElement_ = true;
    }
    switch (element_.Read(*elements_)) {
      case CJsonElementReader::kMore: return Element::kMore;
      case CJsonElementReader::kFailed: return Element::kFailed;
      case CJsonElementReader::kRead: break;
    }
    inElement_ = false;
    *isObject = element_.IsObject();
    // Only objects are counted: [{},1,{}] gives 2, and a third object fails.
    return *isObject && ++objectsAgain_ > objects_ ? Element::kFailed : Element::kElement;
  }();
  // Clamped because a short token may overrun: with 10 allowed and 12 taken, 0 remains.
  if (budget != nullptr) *budget -= std::min(*budget, elements_->Offset() - from);
  // Without a reader, later calls keep failing until Rewind succeeds.
  if (element == Element::kFailed) elements_.reset();
  return element;
}
