/*
 * Starts commands with popen and reads their standard output through the pipe. Two of the readers
 * keep the pipe in a unique_ptr that calls pclose, so it is closed on an early return or a throw
 * as well; the one that reports a status calls pclose itself, since the wait status comes from
 * there. Quoting is a separate step, for the caller to apply to each word before the command
 * string is put together.
 */
#include "process.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

std::string exec(const std::string& command) {
  std::array<char, 128> buffer;
  std::string result;
  // pclose waits for the command; its status is deliberately ignored.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("popen() failed!");
  while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get()) != nullptr) {
    result += buffer.data();
  }
  return result;
}

void execLines(const std::string& command, const std::function<bool(std::string_view)>& onLine) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("popen() failed!");
  // Large blocks and lines handed out in place: a history walk is tens of megabytes.
  std::vector<char> buffer(1 << 16);
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);  // a line longer than the block
    const std::size_t n = std::fread(buffer.data() + filled, 1, buffer.size() - filled, pipe.get());
    const bool end = n == 0;
    filled += n;
    std::size_t from = 0;
    while (from < filled) {
      const void* nl = std::memchr(buffer.data() + from, '\n', filled - from);
      if (nl == nullptr) break;
      const std::size_t to = static_cast<const char*>(nl) - buffer.data();
      // The view points into buffer, which is moved or resized later, so onLine must copy what it
      // wants to keep.
      if (!onLine(std::string_view(buffer.data() + from, to - from))) return;
      from = to + 1;
    }
    if (end) {
      if (from < filled) onLine(std::string_view(buffer.data() + from, filled - from));
      return;
    }
    // The unfinished line goes to the front and the next read continues it: after "ab\ncd", "cd"
    // stays and filled is 2.
    std::memmove(buffer.data(), buffer.data() + from, filled - from);
    filled -= from;
  }
}

int execStatus(const std::string& command, std::string* out) {
  out->clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, n);
  const int status = pclose(pipe);
  if (status == -1) return -1;
  // SIGTERM is 15, so a shell ended by it gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}
