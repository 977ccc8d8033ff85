#pragma once
// Secrets kept in the SystemSetting table (the SMTP account password) are
// stored encrypted, never in the clear. The value is AES-256-GCM under a
// key that lives in config/SettingKey.bin of the program folder; the file is
// made on first use, readable and writable by its owner only (mode 0600).
// Both programs share the program folder, so both read the same key.
//
// Stored form: "enc1:" followed by the Base64 of nonce (12 bytes),
// ciphertext and tag (16 bytes). The setting's key name is the additional
// authenticated data, so a value copied to another key does not decrypt.
#include <string>

namespace orvo::settings {

// Path of the key file: <program folder>/config/SettingKey.bin.
std::wstring SettingKeyFilePath();

// Encrypts a secret for storage under the given setting key. An empty
// secret is stored empty. Throws std::runtime_error when no key is at hand
// (the key file cannot be made or read) or the cipher fails.
std::wstring EncryptSettingSecret(const std::wstring& settingKey, const std::wstring& secret);

// The secret of a stored value. A value without the "enc1:" mark is a value
// written before secrets were encrypted and is returned as it stands. A
// marked value that does not decrypt (wrong key, altered text) gives an
// empty text and a warning in the log that names the key, never the value.
std::wstring DecryptSettingSecret(const std::wstring& settingKey, const std::wstring& stored);

// True when the stored value carries the encryption mark.
bool IsEncryptedSettingValue(const std::wstring& stored);

}  // namespace orvo::settings
