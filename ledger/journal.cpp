#include "journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_io.h"

const char kDayDir[] = ".day";
const char kPreviousScanFile[] = ".day/previous-scan";

namespace {

// Reads errno, so nothing that may change it can run between the failing call and this one. The
// result is false so that callers can return it directly.
bool failed(std::string* err, const std::string& path) {
  *err = path + ": " + std::strerror(errno);
  return false;
}

std::string kept(const std::string& name) { return std::string(kDayDir) + "/" + name; }

// Flushes a directory's entries (the links, the renames) to the disk.
bool syncDir(const char* dir, std::string* err) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(err, dir);
  const bool ok = ::fsync(fd) == 0;
  // close may overwrite errno, and the message has to give the reason fsync failed.
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok || failed(err, dir);
}

// The day's lists, which the day's programs write through a link the operator made (the
// runner removes the file a link leads to at the day's start, not the link): behind a link,
// what the file held is kept as a copy (it may lie on another file system, where no hard link
// goes) and put back through the link, which stays.
bool writtenThrough(const std::string& name) {
  return name == "results.xml" || name == "current_fixed_diff.xml";
}

bool isLink(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

const std::vector<std::string>& replacedFiles() {
  static const std::vector<std::string> names = {"Defectsnew.xml", "Defectsold.xml",
                                                 "Defectsprev.xml", "results.xml",
                                                 "current_fixed_diff.xml"};
  return names;
}

const std::vector<std::string>& appendedFiles() {
  static const std::vector<std::string> names = {"overalldefects.xml", "overall_fixed_diff.xml"};
  return names;
}

bool takeSnapshot(std::vector<DayFile>* files, std::string* err) {
  if (!dropSnapshot(err)) return false;
  if (::mkdir(kDayDir, 0755) != 0) return failed(err, kDayDir);
  files->clear();
  for (const std::string& name : replacedFiles()) {
    struct stat st {};
    DayFile f;
    f.name = name;
    if (::lstat(name.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
      if (S_ISLNK(st.st_mode) && writtenThrough(name)) {
        std::string target, text;
        if (!linkTarget(name, &target, err)) return false;
        struct stat file {};
        if (::stat(target.c_str(), &file) == 0) {
          if (!S_ISREG(file.st_mode)) continue;
          if (!readFile(target, &text, err) || !write(kept(name), text, err)) return false;
          f.existed = true;
        } else if (errno != ENOENT) {
          return failed(err, target);
        }
        files->push_back(f);
        continue;
      }
      // Any other link is kept as the link itself, as a rename would move it; nothing of the
      // day writes through one (the rotation moves the names), so its file holds what it held.
      if (::linkat(AT_FDCWD, name.c_str(), AT_FDCWD, kept(name).c_str(), 0) != 0)
        return failed(err, kept(name));
      f.existed = true;
    } else if (errno != ENOENT) {
      return failed(err, name);
    }
    files->push_back(f);
  }
  for (const std::string& name : appendedFiles()) {
    struct stat st {};
    DayFile f;
    f.name = name;
    f.appended = true;
    if (::stat(name.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) continue;
      f.existed = true;
      f.length = st.st_size;
    } else if (errno != ENOENT) {
      return failed(err, name);
    }
    files->push_back(f);
  }
  return syncDir(kDayDir, err);
}

bool putBack(const std::vector<DayFile>& files, std::vector<std::string>* notes, std::string* err) {
  for (const DayFile& f : files) {
    const char* name = f.name.c_str();
    if (f.appended) {
      struct stat st {};
      if (::stat(name, &st) != 0) {
        if (errno != ENOENT) return failed(err, f.name);
        if (f.existed)
          notes->push_back(f.name + " is gone; it held " + std::to_string(f.length) +
                           " bytes before the day");
        continue;
      }
      if (!f.existed) {
        // Everything in it was added by the day. Through a link that led to nothing before
        // the day, the appends made its file: that goes, and the link stays.
        std::string made;
        if (!linkTarget(f.name, &made, err)) return false;
        if (::unlink(made.c_str()) != 0) return failed(err, made);
        notes->push_back(f.name + " removed (the day made it)");
      } else if (st.st_size > f.length) {
        if (::truncate(name, f.length) != 0) return failed(err, f.name);
        notes->push_back(f.name + " cut back from " + std::to_string(st.st_size) + " to " +
                         std::to_string(f.length) + " bytes");
      } else if (st.st_size < f.length) {
        notes->push_back(f.name + " is shorter (" + std::to_string(st.st_size) +
                         " bytes) than before the day (" + std::to_string(f.length) +
                         "); left as it is");
      }
      continue;
    }
    if (writtenThrough(f.name) && isLink(f.name)) {
      std::string target, text;
      if (!linkTarget(f.name, &target, err)) return false;
      if (!f.existed) {
        if (::unlink(target.c_str()) == 0)
          notes->push_back(f.name + " -> " + target + " removed (the day made it)");
        else if (errno != ENOENT)
          return failed(err, target);
        continue;
      }
      if (!readFile(kept(f.name), &text)) {
        notes->push_back("cannot put back " + f.name + ": " + kept(f.name) + " is missing; " +
                         f.name + " is left as it is");
        continue;
      }
      // Whole, through the link, as the day's programs write it.
      if (!write(f.name, text, err)) return false;
      continue;
    }
    if (!f.existed) {
      if (::unlink(name) == 0)
        notes->push_back(f.name + " removed (the day made it)");
      else if (errno != ENOENT)
        return failed(err, f.name);
      continue;
    }
    // Through a temporary second link, so the one in .day/ stays until the whole snapshot is
    // dropped: a put-back cut short is simply done again.
    const std::string link = kept(f.name);
    const std::string tmp = f.name + ".ledger-tmp";
    ::unlink(tmp.c_str());
    if (::linkat(AT_FDCWD, link.c_str(), AT_FDCWD, tmp.c_str(), 0) != 0) {
      if (errno != ENOENT) return failed(err, link);
      notes->push_back("cannot put back " + f.name + ": " + link + " is missing; " + f.name +
                       " is left as it is");
      continue;
    }
    if (std::rename(tmp.c_str(), name) != 0) {
      const int error = errno;
      ::unlink(tmp.c_str());
      errno = error;
      return failed(err, f.name);
    }
    // When both names were already the same file, rename did nothing and the second one stays.
    ::unlink(tmp.c_str());
  }
  return syncDir(".", err);
}

bool dropSnapshot(std::string* err) {
  DIR* dir = ::opendir(kDayDir);
  // A missing directory gives true through ENOENT; for another error failed sets the message and
  // gives false.
  if (dir == nullptr) return errno == ENOENT || failed(err, kDayDir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (::unlink(kept(name).c_str()) != 0 && errno != ENOENT) {
      const int error = errno;
      ::closedir(dir);
      errno = error;
      return failed(err, kept(name));
    }
  }
  ::closedir(dir);
  return ::rmdir(kDayDir) == 0 || errno == ENOENT || failed(err, kDayDir);
}

bool notePreviousScan(const std::string& commit, const std::string& reportKey, std::string* err) {
  if (commit.empty() || reportKey.empty()) return true;
  return write(kPreviousScanFile, "commit\t" + commit + "\nreport\t" + reportKey + "\n", err);
}
