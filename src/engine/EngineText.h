// Text helpers of the engine: UTF-16 and UTF-8, and the path shape of the records.
#pragma once

// Text helpers of the engine: UTF-16 <-> UTF-8, and the file path shape of the records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rimeflow {

// Longest UTF-16 text read from a caller's NUL-terminated string; longer input is refused.
inline constexpr std::size_t kMaxInputUnits = 32767;

// Reads a NUL-terminated UTF-16 string as UTF-8. Unpaired surrogates become U+FFFD.
// Returns false for a null pointer or a text longer than kMaxInputUnits.
bool Utf16ToUtf8(const char16_t* text, std::string& out);

// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Copies a text into a fixed record field of `units` code units: NUL-padded when shorter,
// cut (without its NUL) when longer. A surrogate pair is never split at the cut.
void CopyToField(const std::u16string& text, char16_t* field, std::size_t units);

// The shape of a file path in the records: relative, "\" separators, no empty, "." or ".."
// parts and no drive or root prefix.
//   "Album/cd1/01.flac"   -> "Album\cd1\01.flac"
//   "/etc/passwd"         -> "etc\passwd"
//   "a/../../b"           -> "a\b"
//   "C:\x\y"              -> "x\y"
std::string RecordPath(std::string_view path);

}  // namespace rimeflow
