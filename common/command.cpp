/*
 * Runs shell commands and does whole-file I/O on POSIX calls, along with shell quoting and date
 * stamps. The three runners differ in what they hand back: one string, lines as they arrive, or
 * the output with an exit status. File writers send their bytes through writeAll and report
 * trouble through failed, which turns a saved errno into the caller's message. appendLines looks
 * at the file's last byte and leaves the writing to appendFile.
 */
#include "command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
  // fgets hands over at most 127 characters at a time, so a line of 1000 characters comes in 8
  // pieces and is joined again here.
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
  // Bytes in use at the front of the buffer: the unfinished line kept from the last round, then
  // what fread adds.
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);  // a line longer than the block
    const std::size_t n = std::fread(buffer.data() + filled, 1, buffer.size() - filled, pipe.get());
    // The request is at least one byte because a full buffer was just doubled, so zero means end
    // of output or a read error.
    const bool end = n == 0;
    filled += n;
    std::size_t from = 0;
    while (from < filled) {
      const void* nl = std::memchr(buffer.data() + from, '\n', filled - from);
      if (nl == nullptr) break;
      const std::size_t to = static_cast<const char*>(nl) - buffer.data();
      // The view points into the buffer, which is overwritten later, so onLine must copy what it
      // wants to keep. On an early return the unique_ptr still calls pclose.
      if (!onLine(std::string_view(buffer.data() + from, to - from))) return;
      from = to + 1;
    }
    if (end) {
      // Output that does not end in a line end still has a last line to deliver.
      if (from < filled) onLine(std::string_view(buffer.data() + from, filled - from));
      return;
    }
    // Moves the unfinished line to the front. Source and target may overlap, hence memmove and not
    // memcpy.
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
  // A shell ended by SIGTERM (15) gives 143, the number a shell itself would report.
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

std::string formatLocalTime(std::time_t when, const char* format) {
  char buffer[80];
  std::tm local{};
  localtime_r(&when, &local);
  // strftime returns 0 when the result does not fit in the 80 bytes, which gives an empty string
  // here.
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::string DateTime() { return formatLocalTime(std::time(nullptr), "%d-%m-%Y"); }

std::string currentDT() { return formatLocalTime(std::time(nullptr), "%d%m%Y"); }

namespace {

// write may take fewer bytes than asked, so this loops until nothing is left. On false, errno
// still holds the reason.
bool writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Fills *err with "PATH: reason" from errno and returns false.
bool failed(std::string* err, const std::string& path, int error) {
  if (err != nullptr) *err = path + ": " + std::strerror(error);
  return false;
}

}  // namespace

bool write(const std::string& path, const std::string& text, std::string* err) {
  // The temporary file sits beside the target because rename works only within one filesystem; the
  // process id keeps two processes from sharing it.
  const std::string tmp = path + ".tmp." + std::to_string(getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failed(err, path, errno);
  int error = 0;
  if (!writeAll(fd, text)) error = errno;
  // The first error wins: a failing close must not hide why the write failed. The rename runs only
  // when write and close both succeeded, so an incomplete file does not replace the target.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
  if (error == 0) return true;
  ::unlink(tmp.c_str());
  return failed(err, path, error);
}

bool appendFile(const std::string& path, const std::string& text, std::string* err) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return failed(err, path, errno);
  struct stat before {};
  int error = 0;
  // The old length has to be known before the first byte goes out, since it is what a failed write
  // is cut back to.
  if (::fstat(fd, &before) != 0) error = errno;
  if (error == 0 && !writeAll(fd, text)) {
    error = errno;
    if (::ftruncate(fd, before.st_size) != 0) {
      // Nothing more we can do; the caller hears about the failure.
    }
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  return error == 0 || failed(err, path, error);
}

bool appendLines(const std::string& path, const std::string& text, std::string* err) {
  // Nothing is cut here: whatever the file holds stays. What an append that was killed midway
  // left behind is the day journal's to remove (ledger recover), which knows how long the file
  // was before the day; a guess from the bytes would also eat a hand-written last line.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened for reading goes straight to appendFile, which creates it or
  // reports the reason.
  if (fd >= 0) {
    struct stat st {};
    char last = '\n';
    const bool read =
        ::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1;
    ::close(fd);
    // The line end and the text go out as one append, so a failure takes both back.
    if (read && last != '\n' && !text.empty()) return appendFile(path, "\n" + text, err);
  }
  return appendFile(path, text, err);
}

bool readFile(const std::string& path, std::string* text, std::string* err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(err, path, errno);
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may set errno itself.
      const int error = errno;
      ::close(fd);
      return failed(err, path, error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  *text = std::move(content);
  return true;
}
