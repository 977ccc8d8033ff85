#pragma once
// A list of configuration items for a device: 32 texts of 96 characters,
// each "key=value" or a lone key, zero-filled when made. An item is free
// when its first character is 0; the list ends at the first free item.
constexpr int kConfigItemCount = 32;
constexpr int kConfigItemSize = 96;

using ConfigItems = wchar_t[kConfigItemCount][kConfigItemSize];
