#pragma once
// Texts the access module's pages share (English; the message box and the
// controls translate them).
inline constexpr wchar_t kTextSelectObjects[] = L"Please select the objects you want to operate.";
inline constexpr wchar_t kTextConfirmDelete[] = L"Are you sure you want to perform the delete operation?";
inline constexpr wchar_t kTextConfirmClearAll[] = L"Are you sure you want to clear all records?";
inline constexpr wchar_t kTextExporting[] = L"Exporting data, please wait!";
inline constexpr wchar_t kTextClearing[] = L"Clearing records, please wait!";
inline constexpr wchar_t kTextExportFailed[] = L"Export failed.";
