#pragma once
// The composition behind utf8_to_nfc (unicode_nfc.h), one backend per host:
// - unix_nfc_composition.cpp: utf8proc (UTF8PROC_STABLE | UTF8PROC_COMPOSE),
//   with the Unicode version of the host's library;
// - windows_nfc_composition.cpp: NormalizeString(NormalizationC) on the
//   UTF-16 form, with the Unicode version of the system's tables.
// Both take text already checked as valid UTF-8.

#include <string>
#include <string_view>

// The NFC of valid UTF-8 text; false when the host's library refuses it
// (out of memory, or a code point it will not normalise).
[[nodiscard]] bool compose_nfc(std::string_view valid_utf8, std::string& nfc);
