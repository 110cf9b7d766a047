#include "identity.h"

#include <openssl/evp.h>

#include "checkout.h"
#include "defect_line.h"
#include "file_io.h"

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::string deriveIdentity(const std::string& file, const std::string& checker,
                           const std::string& message, const std::string& code, int twin) {
  const std::string path = file.compare(0, kCheckoutPrefix.size(), kCheckoutPrefix) == 0
                               ? file.substr(kCheckoutPrefix.size())
                               : file;
  std::string input = path;
  input += '\0';
  input += checker;
  input += '\0';
  input += message;
  input += '\0';
  input += code;
  input += '\0';
  input += std::to_string(twin);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < 8 && i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string normalizeCode(const std::string& line) {
  std::string out;
  bool gap = false;
  for (char c : line) {
    if (isBlank(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

std::string SourceLines::code(const std::string& file, std::int64_t number) {
  if (file != current_) {
    current_ = file;
    lines_.clear();
    std::string text;
    // A file that cannot be read has no lines: its defects get an empty code.
    if (readFile(xmlUnescape(file), &text)) {
      std::size_t from = 0;
      while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        lines_.push_back(text.substr(from, end - from));
        from = end + 1;
      }
    }
  }
  if (number < 1 || number > static_cast<std::int64_t>(lines_.size())) return "";
  return normalizeCode(lines_[static_cast<std::size_t>(number - 1)]);
}

std::string IdentitySet::derive(const std::string& file, const std::string& checker,
                                const std::string& message, const std::string& code) {
  for (int twin = 0;; ++twin) {
    std::string identity = deriveIdentity(file, checker, message, code, twin);
    if (taken_.insert(identity).second) return identity;
  }
}
