#pragma once
// Operator passwords are stored as a salted, slow hash:
//   "pbkdf2-sha256$<iterations>$<salt, 32 hex digits>$<hash, 64 hex digits>"
// (PBKDF2-HMAC-SHA256 over the password's UTF-8 form). Older databases hold
// the bare MD5 text of the password (32 hex digits); such a value is still
// accepted so that the next successful login can replace it.
#include "platform/mfc/CString.h"

// Iterations of a new hash.
constexpr int kPasswordHashIterations = 600000;

// A new stored form of the password, with a fresh random salt. Empty when
// no random salt could be had.
CString HashPassword(const CString& password);

// True when the password matches the stored value, in either form.
// *legacy (when given) tells whether the stored value is the old MD5 form.
bool VerifyPassword(const CString& stored, const CString& password, bool* legacy = nullptr);

// True when the stored value is in the old MD5 form.
bool IsLegacyPasswordHash(const CString& stored);
