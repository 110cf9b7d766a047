#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

bool writeAll(int fd, std::string_view text) {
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

bool linkTarget(const std::string& path, std::string* target, std::string* err) {
  // As many links as the kernel follows in one path name.
  constexpr int kMaxLinks = 40;
  std::string at = path;
  std::vector<char> buffer(256);
  for (int links = 0;;) {
    const ssize_t n = ::readlink(at.c_str(), buffer.data(), buffer.size());
    // Not a link, nothing there, or a path whose fault the write will name.
    if (n < 0) break;
    if (static_cast<std::size_t>(n) == buffer.size()) {  // perhaps cut: ask again, with room
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (++links > kMaxLinks) return failed(err, path, ELOOP);
    std::string to(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t slash = at.rfind('/');
    if (!to.empty() && to.front() != '/' && slash != std::string::npos)
      to = at.substr(0, slash + 1) + to;
    at = std::move(to);
  }
  *target = std::move(at);
  return true;
}

bool write(const std::string& path, const std::string& text, std::string* err) {
  FileWriter out(path);
  out.append(text);
  return out.commit(err);
}

FileWriter::FileWriter(const std::string& path) {
  if (!linkTarget(path, &target_, &linkErr_)) {
    error_ = ELOOP;
    return;
  }
  shown_ = target_ == path ? path : path + " -> " + target_;
  struct stat old {};
  const bool replacing = ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  tmp_ = target_ + ".tmp." + std::to_string(getpid());
  // Until it has the old file's mode the temporary file is its owner's alone: the content may
  // be meant for fewer readers than the umask lets in.
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, replacing ? 0600 : 0666);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  if (replacing) {
    if (::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) != 0) {
      // Only the groups the account belongs to can be given; the mode is kept all the same.
    }
    if (::fchmod(fd_, old.st_mode & 07777) != 0) error_ = errno;
  }
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !tmp_.empty()) ::unlink(tmp_.c_str());
}

void FileWriter::append(std::string_view text) {
  if (buffer_.size() + text.size() < kBlock) {
    buffer_ += text;
    return;
  }
  flush();
  if (error_ == 0 && !writeAll(fd_, text)) error_ = errno;
}

void FileWriter::flush() {
  if (error_ == 0 && !writeAll(fd_, buffer_)) error_ = errno;
  buffer_.clear();
}

bool FileWriter::commit(std::string* err) {
  if (!linkErr_.empty()) {
    if (err != nullptr) *err = linkErr_;
    return false;
  }
  flush();
  if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  if (error_ == 0 && std::rename(tmp_.c_str(), target_.c_str()) != 0) error_ = errno;
  committed_ = error_ == 0;
  return committed_ || failed(err, shown_, error_);
}

bool appendFile(const std::string& path, const std::string& text, std::string* err) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return failed(err, path, errno);
  struct stat before {};
  int error = 0;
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
  if (fd >= 0) {
    struct stat st {};
    char last = '\n';
    const bool read =
        ::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1;
    ::close(fd);
    if (read && last != '\n' && !text.empty()) return appendFile(path, "\n" + text, err);
  }
  return appendFile(path, text, err);
}

bool readFile(const std::string& path, std::string* text, std::string* err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(err, path, errno);
  // Read into place: a file of tens of megabytes grown piece by piece is copied over and over.
  struct stat st {};
  std::string content(::fstat(fd, &st) == 0 && st.st_size > 0 ? st.st_size + 1 : 65536, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) content.resize(content.size() * 2);
    const ssize_t n = ::read(fd, &content[got], content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return failed(err, path, error);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  content.resize(got);
  *text = std::move(content);
  return true;
}
