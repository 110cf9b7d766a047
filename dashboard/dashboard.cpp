// dashboard: the morning page index.html and the exports open-defects.csv and
// open-defects.sarif, made from the pipeline's database defects.db in the working directory.
// The runner starts it after the day is committed; it never writes the database.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "exit_status.h"
#include "exports.h"
#include "file_io.h"
#include "page.h"
#include "settings.h"
#include "snapshot.h"

namespace {

constexpr const char* kDatabase = "defects.db";

std::string workingDirectory() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
}

int fail(int status, const std::string& message) {
  std::cerr << "dashboard: " << message << "\n";
  return status;
}

int run() {
  std::string err;
  if (!loadSettings(&err)) return fail(exit_status::kConfig, err);
  PageOptions page;
  if (!repoWebBase(&page.repoWebBase, &err)) return fail(exit_status::kConfig, err);
  // loadSettings has checked both: LINK_REVISION is tag or commit, JIRA_BASE_URL (when set) an
  // http(s) address.
  page.linkCommit = settingValue("LINK_REVISION") == "commit";
  page.trackerBase = settingValue("JIRA_BASE_URL");
  while (page.trackerBase.size() > 8 && page.trackerBase.back() == '/') page.trackerBase.pop_back();

  struct stat st {};
  if (stat(kDatabase, &st) != 0) {
    const int error = errno;
    if (error == ENOENT)
      return fail(exit_status::kFailed,
                  std::string(kDatabase) + ": no such file in " + workingDirectory() +
                      "; the daily run creates it (runner/daily-run), and dashboard "
                      "runs in the pipeline's working directory");
    return fail(exit_status::kFailed, std::string(kDatabase) + ": " + std::strerror(error));
  }
  sqlite::Database db;
  Snapshot snap;
  if (!db.open(kDatabase, sqlite::Mode::kReadOnly, &err) || !readSnapshot(db, &snap, &err))
    return fail(exit_status::kFailed, err);
  db.close();

  // The exports first: when the page is there, so are the files it links to. One output at a
  // time, each let go once written.
  const char* kKept = "; the old one is left as it was";
  if (!write("open-defects.csv", renderCsv(snap), &err))
    return fail(exit_status::kFailed, "cannot write " + err + kKept);
  if (!write("open-defects.sarif", renderSarif(snap, {page.repoWebBase}), &err))
    return fail(exit_status::kFailed, "cannot write " + err + kKept);
  if (!write("index.html", renderPage(snap, page), &err))
    return fail(exit_status::kFailed, "cannot write " + err + kKept);

  if (snap.empty()) {
    std::cout << "dashboard: no scan recorded yet; wrote index.html, open-defects.csv, "
                 "open-defects.sarif\n";
  } else {
    const ScanFigures& f = snap.today();
    std::cout << "dashboard: " << snap.openNow() << " open, "
              << (snap.triaged > 0 ? std::to_string(snap.triaged) + " triaged, " : "") << f.added
              << " new, " << f.fixed << " fixed"
              << (f.suppressed > 0 ? ", " + std::to_string(f.suppressed) + " suppressed" : "")
              << " (scan of " << snap.latest().date
              << "); wrote index.html, open-defects.csv, open-defects.sarif\n";
  }
  return exit_status::kOk;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    return fail(exit_status::kFailed, e.what());
  }
}
