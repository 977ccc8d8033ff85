#pragma once
// The one check of the names an operator gives persons and departments:
// the person dialog, the department dialog and the person import all take
// a name by it.
#include "platform/mfc/CString.h"

// Longest person name the person record keeps.
inline constexpr int kPersonNameMaxLength = 63;

// True for a character that shows nothing where a name is shown: Unicode
// white space (the no-break spaces included), control characters, format
// characters (zero-width spaces and joiners, direction marks, the
// byte-order mark, ...) and the other code points fonts draw as nothing
// (default-ignorable ones such as fillers and variation selectors).
bool IsInvisibleCharacter(wchar_t c);
// A name empty or of invisible characters alone: it would show as no name.
bool IsBlankName(const CString& text);
// A person's name as the person dialog takes it: 1 to 63 characters, at
// least one of them visible. Invisible characters around the visible ones
// stay as typed, as spaces do.
bool IsValidPersonName(const CString& text);
