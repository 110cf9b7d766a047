/*
 * Gives a defect an identity that does not depend on its own line number: a hash over its file,
 * checker, message, source line text and a twin ordinal. messageKey blanks the line numbers a
 * message cites, SourceLines fetches the source line with its blanks evened out, and
 * IdentitySet::derive counts the ordinal up until an identity is accepted. Where held_ has an
 * identity hashed over the unblanked message, derive can return that one instead, so a defect
 * already in the ledger keeps it.
 */
#include "identity.h"

#include <openssl/evp.h>

#include "checkout.h"
#include "defect_line.h"
#include "file_io.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The identity's hash over the message `text`.
std::string hashIdentity(const std::string& file, const std::string& checker,
                         const std::string& text, const std::string& code, int twin) {
  const std::string path = file.compare(0, kCheckoutPrefix.size(), kCheckoutPrefix) == 0
                               ? file.substr(kCheckoutPrefix.size())
                               : file;
  // The NUL after each field keeps "ab" + "c" apart from "a" + "bc". Order, separators and the
  // decimal ordinal all feed the hash: change one and new identities no longer match the stored
  // ones.
  std::string input = path;
  input += '\0';
  input += checker;
  input += '\0';
  input += text;
  input += '\0';
  input += code;
  input += '\0';
  input += std::to_string(twin);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Eight digest bytes become 16 hex digits, high half first.
  for (unsigned int i = 0; i < 8 && i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Where the number of the first line reference at or after `from` begins, its end in *end;
// npos when there is none.
std::size_t lineReference(std::string_view message, std::size_t from, std::size_t* end) {
  static constexpr std::string_view kReference = "at line ";
  for (std::size_t at = message.find(kReference, from); at != std::string::npos;
       at = message.find(kReference, at + 1)) {
    if (at > 0 && message[at - 1] != ' ') continue;
    const std::size_t number = at + kReference.size();
    *end = number;
    while (*end < message.size() && message[*end] >= '0' && message[*end] <= '9') ++*end;
    if (*end > number) return number;
  }
  return std::string::npos;
}

}  // namespace

std::string messageKey(std::string_view message) {
  std::string key;
  std::size_t done = 0;  // message[0, done) is in key
  for (std::size_t number, end; (number = lineReference(message, done, &end)) != std::string::npos;
       done = end) {
    key.append(message.substr(done, number - done));
    key += 'N';
  }
  if (done == 0) return std::string(message);
  key.append(message.substr(done));
  return key;
}

bool hasLineReference(std::string_view message) {
  std::size_t end = 0;
  return lineReference(message, 0, &end) != std::string::npos;
}

std::string deriveIdentity(const std::string& file, const std::string& checker,
                           const std::string& message, const std::string& code, int twin) {
  return hashIdentity(file, checker, messageKey(message), code, twin);
}

std::string earlierIdentity(const std::string& file, const std::string& checker,
                            const std::string& message, const std::string& code, int twin) {
  return hashIdentity(file, checker, message, code, twin);
}

std::string normalizeCode(const std::string& line) {
  std::string out;
  bool gap = false;
  for (char c : line) {
    if (isBlank(c)) {
      // A gap is only noted here and written before the next non-blank, which drops blanks at both
      // ends: "\tx =  y \r" gives "x = y".
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

std::string SourceLines::code(const std::string& file, std::int64_t number) {
  // Only the last file is kept, so asking file by file avoids rereading. A failed read is
  // remembered too.
  if (file != current_) {
    current_ = file;
    lines_.clear();
    std::string text;
    // A file that cannot be read has no lines: its defects get an empty code.
    if (readFile(xmlUnescape(file), &text)) lines_ = textLines(text);
  }
  if (number < 1 || number > static_cast<std::int64_t>(lines_.size())) return "";
  return normalizeCode(lines_[static_cast<std::size_t>(number - 1)]);
}

std::string IdentitySet::derive(const std::string& file, const std::string& checker,
                                const std::string& message, const std::string& code) {
  const std::string key = messageKey(message);
  // With a line reference: what a version before messageKey derived (the lowest twin ordinal
  // free), when the ledger holds it.
  for (int twin = 0; !held_.empty() && key != message; ++twin) {
    std::string earlier = earlierIdentity(file, checker, message, code, twin);
    if (holds(earlier)) continue;
    // The first ordinal not passed over decides: if held_ lacks it, higher ones are not tried.
    if (held_.count(earlier) == 0) break;
    taken_.insert(earlier);
    return earlier;
  }
  for (int twin = 0;; ++twin) {
    std::string identity = hashIdentity(file, checker, key, code, twin);
    if (carry(identity)) return identity;
  }
}

// Adds to *held without clearing it; after a failed step it may be partly filled.
bool heldIdentities(sqlite::Database& db, std::unordered_set<std::string>* held, std::string* err) {
  sqlite::Statement st;
  if (!st.prepare(db,
                  "SELECT identity, message FROM defects WHERE fixed_in IS NULL AND message "
                  "LIKE '%at line %'",
                  err))
    return false;
  for (;;) {
    bool row = false;
    if (!st.step(&row, err)) return false;
    if (!row) return true;
    if (hasLineReference(st.columnText(1))) held->insert(st.columnText(0));
  }
}
