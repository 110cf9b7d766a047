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

#include "command.h"
#include "exports.h"
#include "page.h"
#include "settings.h"
#include "snapshot.h"

namespace {

constexpr int kFailed = 1;
constexpr int kConfig = 78;
constexpr const char* kDatabase = "defects.db";

// LINK_REVISION: "tag" (the default) or "commit".
bool linkCommit(bool* commit, std::string* err) {
  const std::string v = settingValue("LINK_REVISION");
  if (v.empty() || v == "tag" || v == "commit") {
    *commit = v == "commit";
    return true;
  }
  *err = "LINK_REVISION: must be tag or commit, got \"" + v + "\"";
  return false;
}

// JIRA_BASE_URL, when set, without its trailing slashes: the ticket keys link to its
// /browse/ pages. The sender checks it the same way before it sends.
bool trackerBase(std::string* base, std::string* err) {
  std::string v = settingValue("JIRA_BASE_URL");
  if (v.empty()) {
    base->clear();
    return true;
  }
  const bool http = v.rfind("http://", 0) == 0 || v.rfind("https://", 0) == 0;
  bool clean = true;
  for (unsigned char c : v) clean = clean && c > ' ' && c != 0x7f && !std::strchr("\"'<>\\`", c);
  if (!http || !clean) {
    *err =
        "JIRA_BASE_URL: must be an http:// or https:// address without white space, quotes, "
        "<, > or \\, got \"" +
        v + "\"";
    return false;
  }
  while (v.size() > 8 && v.back() == '/') v.pop_back();
  *base = v;
  return true;
}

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
  if (!loadSettings(&err)) return fail(kConfig, err);
  PageOptions page;
  if (!repoWebBase(&page.repoWebBase, &err) || !linkCommit(&page.linkCommit, &err) ||
      !trackerBase(&page.trackerBase, &err))
    return fail(kConfig, err);

  struct stat st {};
  if (stat(kDatabase, &st) != 0) {
    const int error = errno;
    if (error == ENOENT)
      return fail(kFailed, std::string(kDatabase) + ": no such file in " + workingDirectory() +
                               "; the daily run creates it (runner/daily-run), and dashboard "
                               "runs in the pipeline's working directory");
    return fail(kFailed, std::string(kDatabase) + ": " + std::strerror(error));
  }
  sqlite::Database db;
  Snapshot snap;
  if (!db.open(kDatabase, sqlite::Mode::kReadOnly, &err) || !readSnapshot(db, &snap, &err))
    return fail(kFailed, err);
  db.close();

  // The exports first: when the page is there, so are the files it links to. One output at a
  // time, each let go once written.
  if (!write("open-defects.csv", renderCsv(snap), &err))
    return fail(kFailed, "cannot write " + err);
  if (!write("open-defects.sarif", renderSarif(snap, {page.repoWebBase}), &err))
    return fail(kFailed, "cannot write " + err);
  if (!write("index.html", renderPage(snap, page), &err))
    return fail(kFailed, "cannot write " + err);

  if (snap.empty()) {
    std::cout << "dashboard: no scan recorded yet; wrote index.html, open-defects.csv, "
                 "open-defects.sarif\n";
  } else {
    const ScanFigures& f = snap.today();
    std::cout << "dashboard: " << f.open << " open, " << f.added << " new, " << f.fixed
              << " fixed (scan of " << snap.latest().date
              << "); wrote index.html, open-defects.csv, open-defects.sarif\n";
  }
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    return fail(kFailed, e.what());
  }
}
