#include "wiki.h"

#include <cstring>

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
      case '[': {
        const std::size_t close = value.find(']', i + 1);
        const std::string span =
            value.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        markup = span.find('|') != std::string::npos || span.find("://") != std::string::npos;
        break;
      }
      default:
        break;
    }
    if (markup) {
      guardBackslash();
      out += '\\';
    }
    out += c;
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
