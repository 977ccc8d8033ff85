#pragma once
// The user-interface translation of the exports' texts (English key ->
// text of the loaded language).
#include "platform/mfc/CString.h"

CString TranslateExportText(const CString& english);
