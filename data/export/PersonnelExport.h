#pragma once
// The personnel register as a workbook and the persons' photos as a zip
// archive. The exports are members of the personnel classes, defined here:
// - CPersonnel::ExportPersonnelToExcel (path), reached through
//   CPersonnelManager: writes every person (with the mobile-access PIN) to
//   the ".xlsx" path: row 1 the fifteen headers with their notes, then one
//   row per person in the order of their IDs. Every value is text; the
//   columns other than Gender and Certificate Type are formatted as text. A
//   stored text longer than its field of the person record is written
//   empty, as the person readers read it. The register is read in pages and
//   the sheet written as it goes, so the memory stays small however many
//   persons there are. The file holds private keys and PINs, so it is made
//   with mode 0600. 0, or -1 when the persons cannot be read or the
//   workbook cannot be written (the file then stays as it was).
// - CPersonnelManager::ExportPersonnelPhotos (path [, skipped]): packs the
//   photo of every person that has one into the zip archive at the path,
//   named as GetPhotoEntryName says (one entry per name: of persons with
//   the same name the one read last wins). Photos are read only from the
//   avatar folder: an Avatar text that leads outside it is skipped, logged
//   and, when skipped is given, listed there (as the Avatar text). Persons
//   without a photo file are left out. 0, or -1 when the persons cannot be
//   read or the archive cannot be written.
// - CPersonnelManager::GetAppFolder / GetAvatarFolder: the program folder
//   and the avatar folder, without a trailing slash.
#include "data/personnel/Personnel.h"
#include "platform/mfc/CString.h"

// The archive entry name of a person's photo: "<Personnel ID>+<Name>.jpg",
// with each character that cannot stand in a file name ("/", "\", ":",
// "*", "?", """, "<", ">", "|" and control characters) replaced by "_".
CString GetPhotoEntryName(const CString& personnelID, const CString& name);
