/*
 * Turns the "Records" array of a JSON file into ServiceAccessRecord values, one per call. Check
 * must come first: it scans the whole file, and only a scan that finds the array lets Next give
 * anything. Next then rewinds once and walks the elements, whose members land in the Fields list
 * and are converted from there into the caller's record. The list belongs to the reader, not to a
 * call, so an element cut short by the budget can be finished by the next call.
 */
#include "service/records/RecordFileReader.h"

#include <cctype>
#include <string>

#include "core/util/StringUtil.h"
#include "platform/text/Unicode.h"
#include "service/records/JsonArrayFile.h"
#include "service/records/JsonStreamReader.h"
#include "service/records/RecordImport.h"
#include "service/util/ServiceUtil.h"

namespace {

static_assert(CJsonArrayFile::kTextCap / 4 >= 256, "JsonTextToWide decides every text field");

// What atoi reads of a text, kept however long the text is: white space,
// a sign and the digits after leading zeros, as many as still change
// atoi's result. atoi stops at a NUL and at any byte that is not ASCII,
// as it does on the text after the import's wide round trip.
class CAtoiText final : public IJsonTextSink {
 public:
  void Clear() override {
    text_.clear();
    // Without this, a text that ended in kDone would make Append ignore the next one.
    phase_ = kSpaces;
  }
  void Append(const char* data, size_t size) override {
    // The phase outlives the call, so a text may be split anywhere: "-0" and then "012" leave
    // "-12".
    for (size_t i = 0; i < size && phase_ != kDone; ++i) Take(data[i]);
  }
  int Value() const { return SafeAtoi(text_.c_str()); }

 private:
  enum Phase { kSpaces, kSign, kZeros, kDigits, kDone };
  // More digits than a long holds, with a sign.
  static constexpr size_t kKept = 32;

  void Take(char c) {
    const auto byte = static_cast<unsigned char>(c);
    switch (phase_) {
      case kSpaces:
        // The unsigned byte keeps std::isspace defined for negative chars, and the 0x80 bound
        // keeps a locale from adding white space of its own.
        if (byte != 0 && byte < 0x80 && std::isspace(byte)) return;
        phase_ = kSign;
        [[fallthrough]];
      case kSign:
        // Moving on before the test allows one sign at most: "+-5" stops at the '-' with no digit
        // kept.
        phase_ = kZeros;
        if (c == '+' || c == '-') {
          text_ += c;
          return;
        }
        [[fallthrough]];
      case kZeros:
        // Dropped zeros use up none of kKept: "0042" leaves "42".
        if (c == '0') return;
        phase_ = kDigits;
        [[fallthrough]];
      case kDigits:
        if (c >= '0' && c <= '9') {
          // Further digits change nothing: with no leading zeros, the 31 or more kept are already
          // past the 19 of a 64-bit long.
          if (text_.size() < kKept) text_ += c;
          return;
        }
        phase_ = kDone;
        return;
      case kDone:
        return;
    }
  }

  std::string text_;
  Phase phase_ = kSpaces;
};

template <size_t N>
void CopyText(wchar_t (&field)[N], const JsonField& value) {
  // Any other kind leaves the field as it was, which is empty because Next clears the record
  // first.
  if (value.kind == JsonField::kString) SafeWcscpy(field, N, JsonTextToWide(value.text).c_str());
}

int IntOf(const JsonField& value) {
  return value.kind == JsonField::kNumber && value.number.IsInt() ? value.number.AsInt() : 0;
}

}  // namespace

struct CRecordFileReader::Fields {
  // The order must match the initializers of list, since Next finds each member by its index here.
  enum { kPerId, kPicName, kRelay, kSecurityRelay, kTime, kResponse, kAccessMode, kType, kCount };
  CAtoiText time;
  // The "Time" entry points into this same object, so a copied Fields would still write to the
  // original's time.
  JsonField list[kCount] = {{"PerID"},    {"PicName"},  {"Relay"},      {"SecurityRelay"},
                            {"Time", &time}, {"Response"}, {"AccessMode"}, {"Type"}};
};

CRecordFileReader::CRecordFileReader(const CString& path, const CString& mac)
    : file_(std::make_unique<CJsonArrayFile>(orvo::text::WideToUtf8(path.GetString()), "Records")),
      fields_(std::make_unique<Fields>()),
      mac_(mac) {}

CRecordFileReader::CRecordFileReader(int fd, const CString& mac)
    : file_(std::make_unique<CJsonArrayFile>(fd, "Records")), fields_(std::make_unique<Fields>()), mac_(mac) {}

// Defined here because unique_ptr needs the complete CJsonArrayFile and Fields, which the header
// only declares.
CRecordFileReader::~CRecordFileReader() = default;

AesDataFileKind CRecordFileReader::Kind() const { return file_->Kind(); }

void CRecordFileReader::Stop() { file_->Stop(); }

bool CRecordFileReader::Stopped() const { return file_->Stopped(); }

CRecordFileReader::CheckResult CRecordFileReader::Check() {
  using Outcome = CJsonArrayFile::Outcome;
  // Reset before the scan, so that after an outcome without an array RecordCount is 0 and Next
  // gives kEnd at once.
  count_ = 0;
  hasArray_ = started_ = failed_ = false;
  switch (file_->Scan()) {
    case Outcome::kArray:
      hasArray_ = true;
      count_ = file_->ObjectCount();
      return CheckResult::kRecordFile;
    case Outcome::kNoMember:
    case Outcome::kNotArray:
    case Outcome::kRootNotObject:
      return CheckResult::kRecordFile;
    case Outcome::kNotJson:
      return CheckResult::kNotRecordFile;
    case Outcome::kTooDeep:
      return CheckResult::kTooDeep;
    case Outcome::kUnreadable:
      // A data file the cipher fails on was read as it is, and its bytes
      // (0xAA first) never were a document.
      return file_->FileFailure() == AesDataFileReader::Failure::kCipher ? CheckResult::kNotRecordFile
                                                                          : CheckResult::kUnreadable;
    case Outcome::kStopped:
      return CheckResult::kStopped;
  }
  return CheckResult::kUnreadable;
}

CRecordFileReader::Read CRecordFileReader::Next(ServiceAccessRecord* record, uint64_t* budget) {
  if (!hasArray_ || failed_ || record == nullptr) return Read::kEnd;
  if (!started_) {
    // Set once per Check: rewinding again would lose the place after kMore and repeat the first
    // record.
    started_ = true;
    if (!file_->Rewind()) {
      failed_ = true;
      return Read::kEnd;
    }
  }
  JsonField* f = fields_->list;
  for (;;) {
    bool isObject = false;
    switch (file_->NextElement(f, Fields::kCount, &isObject, budget)) {
      case CJsonArrayFile::Element::kEnd: return Read::kEnd;
      // The failure is kept, so later calls end at the guard above without touching the file.
      case CJsonArrayFile::Element::kFailed: failed_ = true; return Read::kEnd;
      case CJsonArrayFile::Element::kMore: return Read::kMore;
      case CJsonArrayFile::Element::kElement: break;
    }
    // Leaves the loop, while the break in the switch leaves only the switch; a non-object element
    // goes round again on the same budget.
    if (isObject) break;
  }
  *record = ServiceAccessRecord{};
  SafeWcscpy(record->DeviceMAC, std::size(record->DeviceMAC), mac_.GetString());
  CopyText(record->PersonnelID, f[Fields::kPerId]);
  CopyText(record->Snapshot, f[Fields::kPicName]);
  CopyText(record->RelayFlag, f[Fields::kRelay]);
  CopyText(record->SecurityRelayFlag, f[Fields::kSecurityRelay]);
  record->CreateTime = f[Fields::kTime].kind == JsonField::kString ? fields_->time.Value() : 0;
  record->Status = IntOf(f[Fields::kResponse]);
  record->AccessMode = IntOf(f[Fields::kAccessMode]);
  // A "Type" of 3 gives 2; one that is not an integer counts as 0, which maps to 0.
  record->VerificationMode = FileVerificationMode(IntOf(f[Fields::kType]));
  return Read::kRecord;
}
