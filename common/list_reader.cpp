#include "list_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kReadChunk = 1 << 20;

}  // namespace

ListReader::ListReader(const std::string& path) {
  // Read-only on purpose: the lists belong to the scan step, and a write-protected list
  // must still be published.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    eof_ = true;
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::size_t>(st.st_size);
}

ListReader::~ListReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool ListReader::fill() {
  if (eof_) return false;
  // Drop what was handed out already, keep the partial line at the end.
  buffer_.erase(0, start_);
  start_ = 0;
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kReadChunk);
  ssize_t n;
  do {
    n = ::read(fd_, &buffer_[old], kReadChunk);
  } while (n < 0 && errno == EINTR);
  // A read error (a directory, say) ends the list like its end would.
  if (n <= 0) {
    buffer_.resize(old);
    eof_ = true;
    return false;
  }
  buffer_.resize(old + static_cast<std::size_t>(n));
  return true;
}

bool ListReader::next(std::string* line) {
  std::size_t scanned = start_;
  for (;;) {
    const char* begin = buffer_.data() + scanned;
    const void* nl = std::memchr(begin, '\n', buffer_.size() - scanned);
    if (nl != nullptr) {
      const std::size_t end = static_cast<const char*>(nl) - buffer_.data();
      line->assign(buffer_, start_, end - start_);
      start_ = end + 1;
      return true;
    }
    const std::size_t pending = buffer_.size() - start_;
    if (!fill()) {
      // The last line may lack its line feed.
      if (pending == 0) return false;
      line->assign(buffer_, start_, pending);
      start_ = buffer_.size();
      return true;
    }
    scanned = pending;  // fill() moved the partial line to the front
  }
}
