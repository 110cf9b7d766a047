#include "shown_text.h"

#include <cstdio>

#include "secret_file.h"

namespace {

std::string escapedByte(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", c);
  return text;
}

// The length of the UTF-8 character starting at `at`, or 0 when it is not one.
std::size_t utf8Length(const std::string& s, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(s[at]);
  const std::size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
  if (n == 0 || c >= 0xf5 || at + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[at + k]) & 0xc0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string withControlsEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += (c < 0x20 && c != '\t') || c == 0x7f ? escapedByte(c) : std::string(1, text[i]);
      ++i;
      continue;
    }
    const std::size_t n = utf8Length(text, i);
    if (n == 0) {
      // Not UTF-8: a byte that an 8-bit terminal reads as a C1 control is escaped; the others
      // (Latin-1 letters) stay.
      out += c <= 0x9f ? escapedByte(c) : std::string(1, text[i]);
      ++i;
      continue;
    }
    const unsigned char second = static_cast<unsigned char>(text[i + 1]);
    if (c == 0xc2 && second <= 0x9f) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(second));
      out += code;
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

std::string shownLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return withControlsEscaped(withoutCredentials(line));
}
