#include "wiki.h"

#include <cstring>

namespace {

// Letters and digits as the tracker's effect rule sees them. A byte beyond ASCII counts as
// neither: a mark beside one is then taken for markup and escaped, which can only show a mark
// that would not have acted, never let one act.
bool wordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The text effects' marks; "??" is the only one of two characters.
const char* effectMark(const std::string& value, std::size_t i) {
  static const char* const kMarks[] = {"??", "*", "_", "-", "+", "^", "~"};
  for (const char* mark : kMarks)
    if (value.compare(i, std::strlen(mark), mark) == 0) return mark;
  return nullptr;
}

// Whether the mark at `i` opens an effect: see wiki.h.
bool opensEffect(const std::string& value, std::size_t i, const std::string& mark) {
  const std::size_t m = mark.size();
  if (i > 0 && wordChar(value[i - 1])) return false;
  if (i + m >= value.size() || space(value[i + m])) return false;
  for (std::size_t j = value.find(mark, i + m + 1); j != std::string::npos;
       j = value.find(mark, j + 1)) {
    if (space(value[j - 1])) continue;
    if (j + m == value.size() || !wordChar(value[j + m])) return true;
  }
  return false;
}

// Whether the "[" at `i` opens a span the tracker reads as a link, mention, anchor or
// attachment.
bool opensLink(const std::string& value, std::size_t i) {
  const std::size_t close = value.find(']', i + 1);
  const std::string span =
      value.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
  if (!span.empty() && (span[0] == '~' || span[0] == '#' || span[0] == '^')) return true;
  return span.find_first_of("|:") != std::string::npos;
}

}  // namespace

// A backslash of the value itself that would come to stand right before such a backslash, or
// at the value's end (where the row's own markup follows), would pair with it (the tracker reads
// a double backslash as a line break and the character after it as markup again): a space
// keeps them apart.
std::string wikiText(const std::string& value, bool alsoClosing) {
  std::string out;
  out.reserve(value.size());
  const auto guardBackslash = [&out] {
    if (!out.empty() && out.back() == '\\') out += ' ';
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    bool markup = false;
    std::size_t width = 1;
    switch (c) {
      case '{':
      case '}':
      case '|':
        markup = true;
        break;
      case ']':
        markup = alsoClosing;
        break;
      case '!':
        markup = value.find('!', i + 1) != std::string::npos;
        break;
      case '[':
        markup = opensLink(value, i);
        break;
      default:
        if (const char* mark = effectMark(value, i)) {
          markup = opensEffect(value, i, mark);
          // Both characters of an opening "??" go out together, after one backslash.
          if (markup) width = std::strlen(mark);
        }
        break;
    }
    if (markup) {
      guardBackslash();
      out += '\\';
    }
    out.append(value, i, width);
    i += width - 1;
  }
  guardBackslash();
  return out;
}

// Percent-encoding keeps the address pointing where it should: a backslash is no part of an
// address.
std::string linkAddress(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7f || std::strchr("\"<>\\^`{|}[]!", c) != nullptr) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
