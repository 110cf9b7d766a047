/*
 * Turns the text of an issueUpdates body into Issue records and builds a body of the same shape
 * from such records. readBody repairs the bytes, parses them, and for each element finds the ID,
 * moves the sender's labels out, and keeps the rest as compact JSON with a SHA-1 fingerprint.
 * labeledText parses that stored text again to put the labels back, and bulkBody joins the
 * results. The compact writer serves both directions and feeds the fingerprint, so changing its
 * escapes, number format or separators changes the fingerprints of the issues affected. No state
 * is kept between calls.
 */
#include "payload.h"

#include <openssl/evp.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

void appendString(std::string* out, const std::string& s) {
  *out += '"';
  // The loop variable must be unsigned: as a signed char, a byte from 0x80 up would be negative,
  // pass the c < 0x20 test and be escaped. As it stands, UTF-8 sequences are copied through byte
  // by byte.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\b':
        *out += "\\b";
        break;
      case '\f':
        *out += "\\f";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          *out += buffer;
        } else {
          *out += static_cast<char>(c);
        }
    }
  }
  *out += '"';
}

// Numbers are doubles to the old reader: the shortest digits that read back the same,
// written in fixed notation unless the exponent is below -4 or 15 past the digits.
void appendNumber(std::string* out, double v) {
  // Zero is handled apart because its sign would be lost by a plain comparison: -0.0 == 0 is true,
  // yet it is written as -0.
  if (v == 0) {
    *out += std::signbit(v) ? "-0" : "0";
    return;
  }
  char buffer[64];
  // Scientific form gives the shortest digits and the exponent separately, so the layout can be
  // chosen below. For 1234.5 it is 1.2345e+03: digits 12345, decpt 4, n 5, which prints as 1234.5.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
  std::string sci(buffer, r.ptr);  // [-]d[.ddd]e[+-]xx
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const std::size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the decimal point
  const int exponent = std::atoi(sci.c_str() + e + 1);
  const int decpt = exponent + 1;  // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  *out += sign;
  // With one digit, 1e15 has decpt 16, not above 1 + 15, and prints as 1 and fifteen zeros, while
  // 1e16 prints as 1e+16. At the small end 0.0001 has decpt -3 and stays fixed, and 0.00001 has
  // decpt -4 and becomes 1e-05.
  if (decpt <= -4 || decpt > n + 15) {
    *out += digits[0];
    if (n > 1) *out += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    *out += exp;
  } else if (decpt <= 0) {
    *out += "0." + std::string(static_cast<std::size_t>(-decpt), '0') + digits;
  } else if (decpt >= n) {
    *out += digits + std::string(static_cast<std::size_t>(decpt - n), '0');
  } else {
    *out += digits.substr(0, decpt) + "." + digits.substr(decpt);
  }
}

// Writes the value recursively with no white space, taking object members in the order Json
// iterates them.
void appendCompact(std::string* out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      *out += '{';
      bool first = true;
      for (const auto& [key, value] : v.items()) {
        if (!first) *out += ',';
        first = false;
        appendString(out, key);
        *out += ':';
        appendCompact(out, value);
      }
      *out += '}';
      break;
    }
    case Json::value_t::array: {
      *out += '[';
      bool first = true;
      for (const auto& value : v) {
        if (!first) *out += ',';
        first = false;
        appendCompact(out, value);
      }
      *out += ']';
      break;
    }
    case Json::value_t::string:
      appendString(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      *out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Integers go through double as well, so those beyond 2^53 may be rounded: 9007199254740993
      // is written as 9007199254740992.
      appendNumber(out, v.get<double>());
      break;
    default:
      *out += "null";
  }
}

// The ||ID|| row's value: the first "||ID||" followed by at least one character other than
// | and a line end, up to the next |. False when the element has no place for a description
// (it or its fields are not objects).
bool defectId(const Json& element, std::string* id) {
  id->clear();
  // True with an empty id means the element is well formed but has no ID. readBody reports that as
  // kNoId, and a false return as kBad.
  if (element.is_null()) return true;
  if (!element.is_object()) return false;
  const auto fields = element.find("fields");
  if (fields == element.end() || fields->is_null()) return true;
  if (!fields->is_object()) return false;
  const auto description = fields->find("description");
  if (description == fields->end() || description->is_null() ||
      (description->is_boolean() && !description->get<bool>()))
    return true;
  // A description that is not a string is searched in its compact JSON form, so a marker nested
  // inside a structure is found too.
  const std::string text =
      description->is_string() ? description->get<std::string>() : compactJson(*description);
  const std::string mark = "||ID||";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    const std::size_t start = at + mark.size();
    const std::size_t end = text.find_first_of("|\n", start);
    // An empty cell, or a line end before the closing bar, disqualifies this marker and the search
    // moves on. In ||ID||||ID||7| the first marker is followed directly by a bar, so the second
    // one gives 7.
    if (end != std::string::npos && end > start && text[end] == '|') {
      *id = text.substr(start, end - start);
      return true;
    }
  }
  return true;
}

// Takes the sender's labels out of the element's fields.labels (the member goes when nothing
// else is left in it) and returns the identity one of them named.
std::string takeLabels(Json* element) {
  std::string identity;
  if (!element->is_object()) return identity;
  const auto fields = element->find("fields");
  if (fields == element->end() || !fields->is_object()) return identity;
  const auto labels = fields->find("labels");
  if (labels == fields->end() || !labels->is_array()) return identity;
  const std::string prefix = kIdentityLabelPrefix;
  Json kept = Json::array();
  bool ours = false;
  for (const auto& label : *labels) {
    if (label.is_string()) {
      const std::string& l = label.get_ref<const std::string&>();
      if (l == kDefectLabel) {
        ours = true;
        continue;
      }
      // The size test leaves a label that is just the prefix in place, since it names no identity.
      // When several labels name one, the first wins, but all of them are removed.
      if (l.size() > prefix.size() && l.compare(0, prefix.size(), prefix) == 0) {
        if (identity.empty()) identity = l.substr(prefix.size());
        ours = true;
        continue;
      }
    }
    kept.push_back(label);
  }
  // Without a label of ours the element stays untouched, so a labels array that arrived empty is
  // kept and not erased.
  if (!ours) return identity;
  if (kept.empty())
    fields->erase("labels");
  else
    *labels = kept;
  return identity;
}

// The element's fields.project.key when it is a string, else "".
std::string projectKey(const Json& element) {
  if (!element.is_object()) return "";
  const auto fields = element.find("fields");
  if (fields == element.end() || !fields->is_object()) return "";
  const auto project = fields->find("project");
  if (project == fields->end() || !project->is_object()) return "";
  const auto key = project->find("key");
  return key != project->end() && key->is_string() ? key->get<std::string>() : "";
}

}  // namespace

// Inverse of the prefix stripping in takeLabels; both must use the same prefix for an identity to
// survive the round trip.
std::string identityLabel(const std::string& identity) { return kIdentityLabelPrefix + identity; }

std::string compactJson(const Json& value) {
  std::string out;
  appendCompact(&out, value);
  return out;
}

std::string replaceBadUtf8(const std::string& text) {
  static const char kReplacement[] = "\xef\xbf\xbd";
  std::string out;
  out.reserve(text.size());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char first = static_cast<unsigned char>(text[i]);
    std::size_t length = first < 0x80   ? 1
                         : first < 0xc2 ? 0  // a continuation byte or an overlong lead
                         : first < 0xe0 ? 2
                         : first < 0xf0 ? 3
                         : first < 0xf5 ? 4
                                        : 0;
    if (length == 1) {
      out += text[i++];
      continue;
    }
    bool good = length != 0;
    if (length == 0) {
      length = 1;
    } else if (i + length > size) {
      good = false;
      length = size - i;
    } else {
      // The mask keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f for three, 0x07
      // for four.
      unsigned long cp = first & (0xff >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xc0) != 0x80) {
          good = false;
          // Stop before the byte that broke the sequence, so that it is read again as a possible
          // start. E2 82 41 42 becomes one replacement character followed by AB.
          length = k;
          break;
        }
        cp = (cp << 6) | (c & 0x3f);
      }
      // Smallest code point that needs each length, indexed by length. E0 80 80 decodes to 0,
      // below 0x800, and is rejected as overlong; surrogates and values such as F4 90 80 80
      // (0x110000) are rejected as well.
      static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      if (good && (cp < kLeast[length] || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff))
        good = false;
    }
    if (good)
      out.append(text, i, length);
    else
      out += kReplacement;
    i += length;
  }
  return out;
}

// Each run of tabs and line ends becomes one space, so a, CR, LF, b gives "a b". Ordinary spaces
// are copied and end a run, so they are not merged with it.
std::string oneLine(const std::string& text) {
  std::string out;
  bool inRun = false;
  for (char c : text) {
    if (c == '\t' || c == '\r' || c == '\n') {
      if (!inRun) out += ' ';
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  return out;
}

// Lower-case hex, two digits per byte, high half first: 40 characters for SHA-1's 20 bytes.
std::string sha1Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

BodyCheck readBody(const std::string& text, std::vector<Issue>* issues) {
  issues->clear();
  // With exceptions turned off, a syntax error yields a discarded value, which the next line
  // tests.
  const Json body = Json::parse(replaceBadUtf8(text), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return BodyCheck::kBad;
  const auto updates = body.find("issueUpdates");
  if (updates == body.end() || !updates->is_array()) return BodyCheck::kBad;
  bool everyId = true;
  // The element is copied because takeLabels edits it while body stays const.
  for (Json element : *updates) {
    Issue issue;
    // A missing ID does not end the loop, so a malformed element further on still makes the result
    // kBad rather than kNoId.
    if (!defectId(element, &issue.id)) return BodyCheck::kBad;
    everyId = everyId && !issue.id.empty();
    issue.identity = takeLabels(&element);
    issue.project = projectKey(element);
    issue.text = compactJson(element);
    // Hashed after the sender's labels are gone, so neither they nor the identity affect the
    // fingerprint. The line end is part of the hashed input.
    issue.fingerprint = sha1Hex(issue.text + "\n");
    issues->push_back(std::move(issue));
  }
  if (!everyId) {
    issues->clear();
    return BodyCheck::kNoId;
  }
  return BodyCheck::kOk;
}

std::string labeledText(const Issue& issue) {
  Json element = Json::parse(issue.text, nullptr, false);
  const auto fields = element.is_object() ? element.find("fields") : element.end();
  // readBody only takes issues whose fields hold a description, so fields is an object.
  if (fields == element.end() || !fields->is_object()) return issue.text;
  // Creates the member when takeLabels erased it. Labels kept from the element come first, then
  // the defect label, then the identity label if there is one.
  Json& labels = (*fields)["labels"];
  if (!labels.is_array()) labels = Json::array();
  labels.push_back(kDefectLabel);
  if (!issue.identity.empty()) labels.push_back(identityLabel(issue.identity));
  return compactJson(element);
}

std::string bulkBody(const std::vector<Issue>& issues) {
  std::string body = "{\"issueUpdates\":[";
  for (std::size_t i = 0; i < issues.size(); ++i) {
    if (i > 0) body += ',';
    // Each piece is already JSON text, so it is joined without escaping. An empty vector gives a
    // body with an empty array.
    body += labeledText(issues[i]);
  }
  return body + "]}";
}

std::string issueDescription(const Issue& issue) {
  const Json element = Json::parse(issue.text, nullptr, false);
  if (!element.is_object()) return "";
  const auto fields = element.find("fields");
  if (fields == element.end() || !fields->is_object()) return "";
  const auto description = fields->find("description");
  // Only a string description is returned, so an issue whose ID was found in a structured one
  // gives "" here.
  if (description == fields->end() || !description->is_string()) return "";
  return description->get<std::string>();
}
