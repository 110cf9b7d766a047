/*
 * Reads, extends and tests defect lines by plain text search, and converts attribute values to and
 * from their XML-escaped form. The lookups return the raw text between the quotation marks; only
 * authorName decodes it. insertAttribute writes its value as given, so a caller must escape it
 * first.
 */
#include "defect_line.h"

std::string GetData(const std::string& name, const std::string& line) {
  const std::size_t at = line.find(name + "=\"");
  if (at == std::string::npos) return "";
  // The 2 skips the equals sign and the opening quotation mark.
  const std::size_t start = at + name.size() + 2;
  // The value ends at the first quotation mark. An '=' right before it makes the value empty:
  // only there can an equals sign be followed by a quotation mark. A value left open runs to
  // the end of the line.
  const std::size_t quote = line.find('"', start);
  if (quote == std::string::npos) return line.substr(start);
  if (quote > start && line[quote - 1] == '=') return "";
  return line.substr(start, quote - start);
}

std::string attribute(std::string_view text, const std::string& name) {
  const std::string marker = " " + name + "=\"";
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t start = at + marker.size();
  const std::size_t quote = text.find('"', start);
  return std::string(
      text.substr(start, quote == std::string::npos ? std::string::npos : quote - start));
}

std::string authorName(const std::string& line) { return xmlUnescape(GetData("author", line)); }

void insertAttribute(std::string& line, const std::string& name, const std::string& value) {
  // Counts back over "/>", so the line must end right there, with no line end after it. Repeated
  // inserts land in call order, each before the pair.
  const std::size_t at = line.size() >= 2 ? line.size() - 2 : 0;
  line.insert(at, " " + name + "=\"" + value + "\" ");
}

bool isDefectLine(const std::string& line) {
  return line.size() > 40 && line.find("<error") != std::string::npos;
}

bool isStrictDefectLine(const std::string& line) {
  return line.size() > 40 && line.find("<error ") != std::string::npos;
}

std::string xmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input: the & of a reference just written is not escaped again. An apostrophe
  // may stay, as values stand in double quotation marks.
  for (char c : text) {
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
      default:
        out += c;
    }
  }
  return out;
}

std::string xmlUnescape(const std::string& text) {
  static const struct {
    const char* ref;
    char c;
  } kRefs[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  // Decoded text goes to out and is not scanned again, so "&amp;quot;" becomes "&quot;" and not a
  // quotation mark.
  for (std::size_t i = 0; i < text.size();) {
    bool decoded = false;
    if (text[i] == '&') {
      for (const auto& r : kRefs) {
        // A reference cut short by the end of the text compares unequal and is copied as it
        // stands.
        if (text.compare(i, std::char_traits<char>::length(r.ref), r.ref) == 0) {
          out += r.c;
          i += std::char_traits<char>::length(r.ref);
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += text[i++];
  }
  return out;
}
