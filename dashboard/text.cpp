/*
 * Nearly all the text functions work on raw bytes and build a new string or append to the
 * caller's. One UTF-8 decoder, sequenceLength, decides what counts as a character: validUtf8 and
 * htmlEscape step through the text with it, while the CSV and JSON writers first check the whole
 * text and make a repaired copy only if the check fails. The date functions share one validator,
 * since isoDate only reorders the fields and leaves it to dayNumber to judge whether the day
 * exists.
 */
#include "text.h"

#include <cstdio>

#include "checkout.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // Lead bytes C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // A smaller second byte would make an overlong form: E0 80 80 would spell a character below
    // U+0800, which has a shorter encoding. F0 below has the same limit, and F4 is capped so that
    // nothing exceeds U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read, as a sequence cut off by the end of the text
  // would be read past its end.
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return n;
}

// Whether the sequence at text[i] of length n is a C1 control character (U+0080..U+009F).
bool isC1(std::string_view text, std::size_t i, std::size_t n) {
  return n == 2 && static_cast<unsigned char>(text[i]) == 0xC2 &&
         static_cast<unsigned char>(text[i + 1]) < 0xA0;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = sequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequenceLength(text, i);
    if (n == 0) {
      out += kReplacement;
      // Skips one byte only, so a valid character after a broken sequence survives: E2 82 41 gives
      // two replacements and then "A".
      ++i;
    } else {
      out.append(text.data() + i, n);
      i += n;
    }
  }
  return out;
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequenceLength(text, i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The test for n == 0 also covers bytes that begin no sequence. Tab and newline pass, but CR
    // is replaced like the other control characters.
    if (n == 0 || isC1(text, i, n) || c == 0x7F || (c < 0x20 && c != '\t' && c != '\n')) {
      out += kReplacement;
      i += n == 0 ? 1 : n;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Copies the whole sequence; the cases above are all ASCII, so they can't match the lead
        // byte of a longer one.
        out.append(text.data() + i, n);
    }
    i += n;
  }
  return out;
}

void appendCsvField(std::string* out, std::string_view text) {
  // Declared outside the if because text may point into it for the rest of the function.
  std::string repaired;
  if (!isValidUtf8(text)) {
    repaired = validUtf8(text);
    text = repaired;
  }
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    if (formula) *out += '\'';
    *out += text;
    return;
  }
  *out += '"';
  // The apostrophe goes inside the quotes, so that it is part of the field's value: =A1,B1 becomes
  // "'=A1,B1".
  if (formula) *out += '\'';
  for (char c : text) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

void appendJsonString(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string repaired;
  if (!isValidUtf8(text)) {
    repaired = validUtf8(text);
    text = repaired;
  }
  *out += '"';
  std::size_t plain = 0;  // start of the run of characters that go as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass unescaped, which relies on the text being valid UTF-8 by now.
    if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') continue;
    out->append(text.data() + plain, i - plain);
    plain = i + 1;
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else {
      *out += "\\u00";
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    }
  }
  // Flushes the run after the last escaped character, or the whole text if nothing was escaped.
  out->append(text.data() + plain, text.size() - plain);
  *out += '"';
}

std::string uriPath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too; é in
  // UTF-8 becomes %C3%A9.
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string_view repositoryPath(std::string_view file) {
  if (file.substr(0, kCheckoutPrefix.size()) == kCheckoutPrefix)
    file.remove_prefix(kCheckoutPrefix.size());
  return file;
}

namespace {

// Positions past the end count as non-digits.
bool digits(std::string_view s, std::size_t from, std::size_t count) {
  for (std::size_t k = from; k < from + count; ++k)
    if (k >= s.size() || s[k] < '0' || s[k] > '9') return false;
  return true;
}

// Checks neither bounds nor characters, so callers run digits over the same range first.
int number(std::string_view s, std::size_t from, std::size_t count) {
  int n = 0;
  for (std::size_t k = from; k < from + count; ++k) n = n * 10 + (s[k] - '0');
  return n;
}

}  // namespace

std::string isoDate(std::string_view d) {
  if (d.size() != 10 || d[2] != '-' || d[5] != '-' || !digits(d, 0, 2) || !digits(d, 3, 2) ||
      !digits(d, 6, 4))
    return "";
  std::string iso = std::string(d.substr(6, 4)) + "-" + std::string(d.substr(3, 2)) + "-" +
                    std::string(d.substr(0, 2));
  long day;
  // Rejects well-shaped dates that don't exist, such as 31-02-2024.
  return dayNumber(iso, &day) ? iso : "";
}

// *day is written only on success.
bool dayNumber(std::string_view iso, long* day) {
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-' || !digits(iso, 0, 4) ||
      !digits(iso, 5, 2) || !digits(iso, 8, 2))
    return false;
  long y = number(iso, 0, 4);
  const int m = number(iso, 5, 2), d = number(iso, 8, 2);
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return false;
  // Days from civil (Howard Hinnant's algorithm).
  y -= m <= 2;
  const long era = y / 400;
  const long yoe = y - era * 400;
  // Years are counted from March here, so the leap day falls at the end and doy is 0 on 1 March.
  // For 2024-03-01, era is 5, yoe 24 and doe 8766, which gives day 19783.
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  *day = era * 146097 + doe - 719468;
  return true;
}

std::string grouped(long long n) {
  std::string digitsText = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digitsText.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: for 1234567, before the 2 and
    // the 5. The sign is added afterwards, so -123 doesn't get one.
    if (i > 0 && (digitsText.size() - i) % 3 == 0) out += ',';
    out += digitsText[i];
  }
  return n < 0 ? "-" + out : out;
}
