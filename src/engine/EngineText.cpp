/*
 * Converts between UTF-16 and UTF-8 by decoding each side to code points and re-encoding them with
 * AppendUtf8 or AppendUtf16, writing U+FFFD for anything malformed. CopyToField fits converted
 * text into a fixed-width char16_t field without splitting a surrogate pair. RecordPath rewrites a
 * path as backslash-joined relative parts. None of these functions keep state.
 */
#include "EngineText.h"

#include <vector>

namespace rimeflow {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Callers pass only scalar values up to 0x10FFFF, so four bytes is the longest form. For example,
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(char32_t cp, std::u16string& out) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // Example: U+1F600 minus 0x10000 is 0xF600. Its top ten bits, 0x3D, give 0xD83D, and its low
    // ten bits, 0x200, give 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool IsHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

bool Utf16ToUtf8(const char16_t* text, std::string& out) {
  out.clear();
  if (!text) return false;
  std::size_t n = 0;
  // The length is measured first, so an over-long string fails before anything is appended. The
  // scan reads at most kMaxInputUnits + 1 units.
  while (text[n] != 0) {
    if (++n > kMaxInputUnits) return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    // A high surrogate joins only an immediately following low one. A lone high or low unit
    // becomes one U+FFFD.
    if (IsHigh(u) && i + 1 < n && IsLow(text[i + 1])) {
      // Example: D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
      AppendUtf8(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00), out);
      ++i;
    } else if (IsHigh(u) || IsLow(u)) {
      AppendUtf8(kReplacement, out);
    } else {
      AppendUtf8(u, out);
    }
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // ok starts false when the lead byte claims more continuation bytes than remain in the text.
    bool ok = i + extra < text.size();
    std::size_t j = 1;
    for (; ok && j <= static_cast<std::size_t>(extra); ++j) {
      const unsigned char cc = static_cast<unsigned char>(text[i + j]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, values past U+10FFFF and encoded surrogates are refused even when the bytes
    // are well formed. For example, C0 80 decodes to 0, which is below min 0x80.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      // After a bad continuation byte at offset j, decoding resumes at that byte as a new lead. A
      // truncated sequence skips only its lead byte. A complete but out-of-range sequence is
      // skipped whole and yields a single U+FFFD.
      i += (j > 1 ? j : 1);
      continue;
    }
    AppendUtf16(cp, out);
    i += extra + 1;
  }
  return out;
}

void CopyToField(const std::u16string& text, char16_t* field, std::size_t units) {
  std::size_t n = text.size() < units ? text.size() : units;
  // A trailing high surrogate is dropped only when the text is actually cut, so the field ends in
  // NUL rather than half a pair.
  if (n == units && n < text.size() && IsHigh(text[n - 1])) --n;
  // Every one of the `units` slots is written, so stale content past the text is cleared.
  for (std::size_t i = 0; i < units; ++i) field[i] = i < n ? text[i] : u'\0';
}

std::string RecordPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Letting i reach path.size() treats the end like a separator, so the last part is emitted too.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      std::string_view part = path.substr(start, i - start);
      start = i + 1;
      // Each part is judged alone: ".." removes nothing before it, so the result never climbs
      // above its start.
      if (part.empty() || part == "." || part == "..") continue;
      // Only a two-character first part ending in ':' is dropped. "C:" goes, but "C:x" or a later
      // "d:" stays.
      if (parts.empty() && part.size() == 2 && part[1] == ':') continue;  // drive prefix
      parts.push_back(part);
    }
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out.push_back('\\');
    out.append(part);
  }
  return out;
}

}  // namespace rimeflow
