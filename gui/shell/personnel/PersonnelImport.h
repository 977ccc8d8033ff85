#pragma once
// The work behind the import dialog, without a window: the person
// workbook import and the face-photo archive import. Both run on a worker
// thread (with that thread's own database connection) and answer a result
// the dialog turns into its summary.
#include <cstdint>
#include <vector>

#include "data/personnel/Personnel.h"
#include "platform/mfc/CString.h"

class CFaceDetectionControl;

// The fifteen header texts of a person workbook, in column order.
extern const wchar_t* const kPersonnelWorkbookHeaders[15];

inline constexpr wchar_t kCheckFileText[] = L"Please check the file is correct.";
inline constexpr wchar_t kNotWorkbookText[] = L"The file is not a valid workbook.";
inline constexpr wchar_t kImportFailedText[] = L"Import failed.";

enum class ImportStatus {
  kDone,         // the file was read; the counts tell the rest
  kBadFile,      // not a person workbook: nothing written
  kNotWorkbook,  // not a workbook the reader takes at all: nothing written
  kFailed,       // the file or the store could not be used: nothing written
};

// One thing of a row that was not imported, and why.
struct ImportNotice {
  int row = 0;  // the worksheet's row number
  CString text;
};

// How many notices a result keeps and the log lists, one line each; the
// others are only counted (a crafted file may refuse millions of rows).
inline constexpr size_t kImportNoticesKept = 10000;

struct PersonnelImportResult {
  ImportStatus status = ImportStatus::kFailed;
  int inserted = 0;
  int updated = 0;
  int unchanged = 0;  // rows equal to the stored person: nothing written
  int failed = 0;     // rows the store could not write
  std::vector<int> skippedRows;       // rows not imported at all
  // Skipped rows and fields left out, with the reason: the first
  // kImportNoticesKept, and how many there were in all.
  std::vector<ImportNotice> notices;
  size_t noticeCount = 0;
};

// Excel's serial day number as "%Y-%m-%d", in the 1900 date system
// (serial 1 is 1900-01-01; 60 is the 1900-02-29 that system counts).
// Empty for serials below 1 or past 9999-12-31.
CString ExcelSerialToDateText(double serial);

// A private key as the person dialog takes it: 2 to 8 digits.
bool IsValidPrivateKeyText(const CString& key);

// Reads the first worksheet of the .xlsx file at path and inserts or
// updates its persons (matched by Personnel ID), then marks the devices of
// every changed person's authority groups. All writes run in one
// transaction of the calling thread's connection.
PersonnelImportResult ImportPersonnelWorkbook(const CString& path);

// "Inserted n, updated m, skipped k (rows …), failed j." (without the
// skipped rows' numbers when withRows is false).
CString FormatImportCounts(const PersonnelImportResult& result, bool withRows = true);
// The counts, then the rows' reasons (at most a few dozen lines; the log
// has the kept ones).
CString FormatImportSummary(const PersonnelImportResult& result);
// Each kept notice as a line: "Row 5: The name is empty."
std::vector<CString> ImportNoticeLines(const PersonnelImportResult& result);

struct PhotoImportResult {
  // kBadFile: the archive is over a bound of PhotoArchiveLimits and nothing
  // was imported; error says which.
  ImportStatus status = ImportStatus::kFailed;
  int imported = 0;
  int invalid = 0;                    // photos kept in invalidFolder
  CString invalidFolder;              // Temp/Invalid/<time stamp>, made only when needed
  // The first few archive entries refused for their name or kind, and how
  // many were refused in all.
  std::vector<CString> refused;
  uint64_t refusedCount = 0;
  std::vector<CString> failedNames;   // photos accepted but not stored
  CString error;                      // the archive could not be read (completely)
  bool storeError = false;            // a database error stopped the import
};

// What a face-photo archive may hold: each photo at most photoBytes, the
// photos together at most totalBytes, at most entries entries of any kind
// (folders and other files included), of which at most refusedEntries are
// refused for their name or kind.
struct PhotoArchiveLimits {
  uint64_t photoBytes = uint64_t{8} << 20;
  uint64_t totalBytes = uint64_t{4} << 30;
  uint64_t entries = 100000;
  uint64_t refusedEntries = 1000;
};

// Unpacks the photos at the top level of the archive (.zip, .7z or .rar;
// nothing else of it) into a fresh private folder under Temp, registers
// each with the face engine, stores the accepted faces as the persons'
// photos and removes the folder again. Photos the engine refuses or that
// match no person are kept in Temp/Invalid/<time stamp>/. An archive over
// one of the limits is refused whole.
PhotoImportResult ImportPersonnelPhotos(const CString& archivePath, CFaceDetectionControl* face,
                                        const PhotoArchiveLimits& limits = {});

// "Imported n photos, failed m.", then a line for each of what else
// happened (photos kept aside, refused entries, a damaged archive, a
// database error); the summary is both.
CString FormatPhotoCounts(const PhotoImportResult& result);
std::vector<CString> PhotoNoticeLines(const PhotoImportResult& result);
CString FormatPhotoSummary(const PhotoImportResult& result);

// The Personnel ID a photo file name stands for: the name without its
// extension, or the text before the first "+" after the first character.
CString PhotoPersonnelID(const CString& fileName);
// True for names whose lower-cased form has its first ".jpg", ".jpeg" or
// ".png" at its very end.
bool IsPhotoFileName(const CString& fileName);
