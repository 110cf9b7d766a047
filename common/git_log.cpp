/*
 * Converts between git's text and the forms callers use: dates reordered for lists, author
 * placeholders chosen, quoted paths decoded, and requested paths normalised so that they match the
 * names git prints.
 */
#include "git_log.h"

#include <utility>

std::string listDate(const LastCommit& commit) {
  const std::string& date = commit.date;
  // Also keeps substr from throwing on a date too short to hold a day.
  if (date.size() < 10) return "";
  return date.substr(8, 2) + "-" + date.substr(5, 2) + "-" + date.substr(0, 4);
}

const AuthorFormat& authorFormat(AuthorNames names) {
  static const AuthorFormat kRecorded{"", "%an", "%ae"};
  // The prefix ends in a space because callers append the next git argument directly to it.
  static const AuthorFormat kMapped{"-c mailmap.file= -c mailmap.blob= ", "%aN", "%aE"};
  return names == AuthorNames::kMailmap ? kMapped : kRecorded;
}

std::string unquotePath(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    // A backslash with only the closing quote after it is kept as an ordinary character.
    if (c != '\\' || i + 2 >= text.size()) {
      out += c;
      continue;
    }
    c = text[++i];
    switch (c) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      default:
        if (c >= '0' && c <= '7' && i + 2 < text.size()) {
          // Three octal digits make one byte: \303 gives 3*64 + 0*8 + 3 = 195.
          out += static_cast<char>(((c - '0') << 6) | ((text[i + 1] - '0') << 3) |
                                   (text[i + 2] - '0'));
          i += 2;
        } else {
          out += c;  // \" and \\ .
        }
    }
  }
  return out;
}

// Writes *out only on success; "a/./b//c" becomes "a/b/c".
bool canonicalPath(const std::string& path, std::string* out) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  std::string result;
  std::size_t from = 0;
  bool last = false;
  while (!last) {
    std::size_t to = path.find('/', from);
    if (to == std::string::npos) {
      to = path.size();
      last = true;
    }
    const std::string_view part(path.data() + from, to - from);
    // An inner "." is merely skipped below, but a final one is refused.
    if (part == ".." || (last && part == ".")) return false;
    if (!part.empty() && part != ".") {
      if (!result.empty()) result += '/';
      result.append(part);
    }
    from = to + 1;
  }
  if (result.empty()) return false;
  *out = std::move(result);
  return true;
}
