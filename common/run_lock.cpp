/*
 * Keeps runs in one working directory apart with an exclusive flock on a file there, taken without
 * waiting. A descriptor named in the environment is tried first, so a program started by a run
 * shares that run's lock; otherwise the file is opened anew and the descriptor stays open for the
 * life of the process. When the lock is taken elsewhere, /proc is searched for processes that have
 * the file open, and they are named in the message.
 */
#include "run_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_io.h"

const char kRunLockFile[] = ".daily-run.lock";
const char kRunLockVariable[] = "DAILY_RUN_LOCK_FD";

namespace {

// At most nine digits, so the largest value, 999999999, fits an int and atoi cannot overflow.
bool digits(const std::string& text) {
  return !text.empty() && text.size() < 10 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// An inode number is unique only within its device, so both must match.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A process's command line as one line: its arguments separated by blanks, what would act on a
// terminal shown as \xNN, cut to a length a message can hold.
std::string commandLine(const std::string& pid) {
  std::string raw;
  // Kernel threads and zombies have an empty cmdline; their short name in comm stands in for it.
  if (!readFile("/proc/" + pid + "/cmdline", &raw) || raw.empty()) {
    readFile("/proc/" + pid + "/comm", &raw);
    while (!raw.empty() && raw.back() == '\n') raw.pop_back();
  }
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  std::string text;
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : raw) {
    if (c == '\0') {
      text += ' ';
    } else if (c < ' ' || c == 0x7f) {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 15];
    } else {
      text += static_cast<char>(c);
    }
  }
  // 117 characters and the three dots make 120.
  if (text.size() > 120) text = text.substr(0, 117) + "...";
  return text.empty() ? "?" : text;
}

std::string named(const std::vector<std::string>& holders) {
  if (holders.empty()) return "a process this account cannot see";
  std::string text;
  // Four are named at most: six holders end in "and 2 more".
  for (std::size_t i = 0; i < holders.size() && i < 4; ++i)
    text += (i == 0 ? "" : ", ") + holders[i];
  if (holders.size() > 4) text += " and " + std::to_string(holders.size() - 4) + " more";
  return text;
}

RunLock busy(std::string* err) {
  *err = std::string(kRunLockFile) + ": held by " + named(processesWithOpen(kRunLockFile)) +
         ": another run (or a program started by hand) is at work in this working directory; "
         "run this again once it has finished";
  return RunLock::kBusy;
}

}  // namespace

std::vector<std::string> processesWithOpen(const std::string& path) {
  // The pid is kept as a number so that the sort puts 9 before 10.
  std::vector<std::pair<long, std::string>> found;
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return {};
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  const std::string self = std::to_string(::getpid());
  while (const dirent* e = ::readdir(proc)) {
    const std::string pid = e->d_name;
    // This process is left out because takeRunLock may already have the file open when it asks who
    // else has.
    if (!digits(pid) || pid == self) continue;
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* d = ::opendir(fds.c_str());
    if (d == nullptr) continue;  // gone, or not ours to look into
    bool holds = false;
    while (const dirent* f = ::readdir(d)) {
      struct stat st {};
      // stat follows the link to the open file itself; a descriptor closed in the meantime fails
      // here and is passed over.
      if (f->d_name[0] == '.' || ::stat((fds + "/" + f->d_name).c_str(), &st) != 0) continue;
      if (sameFile(st, target)) {
        holds = true;
        break;
      }
    }
    ::closedir(d);
    if (holds)
      found.push_back({std::atol(pid.c_str()), "pid " + pid + " (" + commandLine(pid) + ")"});
  }
  ::closedir(proc);
  std::sort(found.begin(), found.end());
  std::vector<std::string> holders;
  for (auto& f : found) holders.push_back(std::move(f.second));
  return holders;
}

RunLock takeRunLock(std::string* err) {
  // Inherited from the run: its descriptor, on this very file.
  const char* named = std::getenv(kRunLockVariable);
  if (named != nullptr && digits(named)) {
    const int fd = std::atoi(named);
    struct stat held {
    }, file{};
    // Standard streams are ruled out, and the descriptor must be open on the lock file of the
    // current directory, so a number reused for another file is not taken for the lock.
    if (fd > 2 && ::fstat(fd, &held) == 0 && ::stat(kRunLockFile, &file) == 0 &&
        sameFile(held, file)) {
      // A flock belongs to the open file description, which an inherited descriptor shares, so
      // asking again succeeds while the run holds it.
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return RunLock::kHeld;
      if (errno == EWOULDBLOCK) return busy(err);
    }
    // Not the run's lock (a variable left over in a shell): taken as by hand.
  }
  // Never closed: the lock is held until the process ends.
  const int fd = ::open(kRunLockFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    *err = std::string(kRunLockFile) + ": cannot open it: " + std::strerror(errno);
    return RunLock::kFailed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return RunLock::kHeld;
  // Only this error means that another holder exists; others are reported as a failure to lock.
  if (errno == EWOULDBLOCK) return busy(err);
  *err = std::string(kRunLockFile) + ": cannot lock it: " + std::strerror(errno);
  ::close(fd);
  return RunLock::kFailed;
}
