#include "secret_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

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
