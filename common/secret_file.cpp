#include "secret_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hex_digit.h"
#include "process.h"

namespace {

// A path as a person types it into a shell: bare when nothing in it needs quoting.
std::string typed(const std::string& path) {
  for (unsigned char c : path)
    if (!std::isalnum(c) && std::strchr("/._+-=@%:,", c) == nullptr) return shellQuote(path);
  return path;
}

}  // namespace

bool secretFileUsable(const char* setting, const std::string& path, std::string* cause,
                      std::string* fix) {
  const std::string named = std::string(setting) + ": ";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0) {
    const int error = errno;
    *cause = named + "cannot read '" + path + "' (" + std::strerror(error) + ")";
    *fix = "put the secret into " + typed(path) +
           " (mode 600, owned by the account that runs the pipeline), or set " + setting +
           " in pipeline.conf to the file that holds it";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *cause = named + "'" + path + "' is not a regular file";
    *fix = "set " + std::string(setting) + " in pipeline.conf to the file that holds the secret";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *cause = named + "permissions " + mode + " for '" + path +
             "' are too open: group or others may read or change the secret";
    *fix = "chmod 600 " + typed(path);
    return false;
  }
  return true;
}

std::string withoutCredentials(const std::string& text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t mark; (mark = text.find("://", from)) != std::string::npos;) {
    // A scheme: a letter, then letters, digits, +, - and . (RFC 3986).
    std::size_t scheme = mark;
    while (scheme > from && (std::isalnum(static_cast<unsigned char>(text[scheme - 1])) ||
                             std::strchr("+-.", text[scheme - 1]) != nullptr))
      --scheme;
    while (scheme < mark && !std::isalpha(static_cast<unsigned char>(text[scheme]))) ++scheme;
    const std::size_t host = mark + 3;
    std::size_t end = host;
    while (end < text.size() && std::strchr("/?# \t\r\n", text[end]) == nullptr) ++end;
    const std::size_t at = text.rfind('@', end == host ? host : end - 1);
    out += text.substr(from, host - from);
    from = scheme < mark && at != std::string::npos && at >= host ? at + 1 : host;
  }
  return out + text.substr(from);
}

namespace {

// %XX as the byte it stands for, as git reads an address's user name and password.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) {
      out += text[i];
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace

CloneAccess cloneAccess(const std::string& url) {
  CloneAccess a;
  a.address = url;
  const std::size_t mark = url.find("://");
  std::string scheme = mark == std::string::npos ? "" : url.substr(0, mark);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return a;
  const std::size_t host = mark + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", host), url.size());
  const std::size_t at = url.rfind('@', end - 1);
  if (at == std::string::npos || at < host) return a;
  const std::string userinfo = url.substr(host, at - host);
  const std::size_t colon = userinfo.find(':');
  a.user = percentDecoded(userinfo.substr(0, colon));
  if (colon != std::string::npos) a.password = percentDecoded(userinfo.substr(colon + 1));
  a.address = url.substr(0, host) + url.substr(at + 1);
  a.site = url.substr(0, host) + url.substr(at + 1, end - at - 1);
  return a;
}
