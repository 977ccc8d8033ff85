#pragma once
// An uploaded JSON file whose root object holds its elements in an array
// under one member's name ("Records", "MobileAccess"), read with bounded
// memory: the file's content comes through AesDataFileReader (nothing is
// written), the document through CJsonStreamReader.
//
// Scan reads the whole file once and says what the whole-document parser
// would have made of it; the array that counts is the one of the root's
// last member of the name (a member that comes again replaces the earlier
// one). The elements can be handled during Scan, or read again afterwards
// from the array's start (Rewind, NextElement) without reading what comes
// before it. The object is used by one thread at a time, which may be any
// thread; Stop may be called from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/util/RegularFile.h"
#include "service/protocol/Aes.h"
#include "service/records/JsonStreamReader.h"

class CJsonArrayFile {
 public:
  enum class Outcome {
    kArray,          // a JSON document whose root object's last member of the name is an array
    kNoMember,       // a JSON document whose root object has no member of the name
    kNotArray,       // ... whose last member of the name is no array
    kRootNotObject,  // a JSON document whose root is no object
    kNotJson,        // no JSON document as the whole-document parser takes one
    kTooDeep,        // nested deeper than that parser goes (it throws there)
    kUnreadable,     // the file cannot be read, or its decryption fails
    kStopped,        // Stop was called
  };
  enum class Element { kElement, kEnd, kFailed, kMore };
  // Bytes of a string kept (the rest is decoded and counted): enough for
  // any text field of the program (JsonTextToWide).
  static constexpr size_t kTextCap = 4096;

  CJsonArrayFile(std::string path, std::string member);
  // A file open already (CRegularFile): the object takes the descriptor
  // over and reads its header at once.
  CJsonArrayFile(int fd, std::string member);
  ~CJsonArrayFile();

  // Opens the file and reads its header: false when it cannot be opened.
  bool Open();
  // What the file is; Scan reads the plain content of an encrypted data file
  // and the bytes of any other as they are.
  AesDataFileKind Kind() const { return file_.Kind(); }
  // Why the file could not be read (kUnreadable): a read or a cipher failure.
  AesDataFileReader::Failure FileFailure() const { return file_.GetFailure(); }

  // Called when an array of the member begins (an earlier one's elements
  // no longer count), and for each of its elements with the element's
  // first event: it reads the element (ReadJsonElement) and returns false
  // when the document fails inside it.
  using ArrayStart = std::function<void()>;
  using ElementRead = std::function<bool(CJsonStreamReader& reader, CJsonStreamReader::Event first)>;
  // Reads the whole file once (what follows the root value too, as it has
  // always been read whole). Without onElement, the elements are passed
  // over and the objects among them counted.
  Outcome Scan(const ArrayStart& onArray = {}, const ElementRead& onElement = {});
  // After kArray: the objects among the array's elements (without onElement).
  uint64_t ObjectCount() const { return objects_; }

  // After kArray: reads the array again from its start.
  bool Rewind();
  // The next element of the array: the fields as ReadJsonElement fills them.
  // kFailed when the file cannot be read any more, reads otherwise than at
  // Scan (it changed in place; what the reader still holds of it is read
  // as it was), or Stop was called. With a budget, the call takes at most
  // *budget bytes of the array (and the few of a short token it began),
  // takes what it took off *budget, and returns kMore when the budget ran
  // out before the element's end: the next call, with the same fields, goes
  // on from there. Without one it reads the element whole.
  Element NextElement(JsonField* fields, size_t count, bool* isObject, uint64_t* budget = nullptr);
  // Stop was called, or the reading thread's reads were stopped
  // (ReadStopRequested: the service's threads beside its worker end).
  bool Stopped() const { return stop_.load(std::memory_order_relaxed) || ReadStopRequested(); }
  void Stop() { stop_.store(true, std::memory_order_relaxed); }

 private:
  CJsonStreamReader::Source MakeSource();

  std::string path_;
  std::string member_;
  AesDataFileReader file_;
  std::atomic<bool> stop_{false};
  bool opened_ = false;
  uint64_t arrayOffset_ = 0;
  uint64_t objects_ = 0;
  uint64_t objectsAgain_ = 0;
  bool scannedArray_ = false;
  std::unique_ptr<CJsonStreamReader> elements_;
  bool elementsEnded_ = false;
  // The element NextElement read in part (kMore).
  CJsonElementReader element_;
  bool inElement_ = false;
};
