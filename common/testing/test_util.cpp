/*
 * Gives tests a throwaway working directory, a git with pinned configuration and identity, and
 * helpers that build files, commits and unusual environments. Much of the work goes through a
 * shell, so run() is the centre: it captures the output and turns the child's end into one number,
 * which the mount and git helpers check. hermeticGit() has to come before the commit helpers,
 * since the fixed committer comes from the environment it sets.
 */
#include "testing/test_util.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "file_io.h"
#include "process.h"
#include "settings.h"

ScopedTempDir::ScopedTempDir() {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
  const char* base = getenv("TMPDIR");
  // mkdtemp() replaces the six X's inside this string, so path_ can take the real name only after
  // the call.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/teskal-test-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  if (chdir(path_.c_str()) != 0) throw std::runtime_error("cannot enter " + path_);
}

ScopedTempDir::~ScopedTempDir() {
  // Leaves the directory before removing it. previous_ is empty when getcwd() failed at
  // construction, and then the process stays where it is.
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    // Nowhere to go back to; still remove the temp dir below.
  }
  if (getenv("KEEP_TEST_DIRS") == nullptr) {
    // Some tests make directories unreadable; give them back before removing.
    std::system(
        ("chmod -R u+rwx " + shellQuote(path_) + " 2>/dev/null; rm -rf " + shellQuote(path_))
            .c_str());
  }
}

FullFileSystem::FullFileSystem(const std::string& dir, const std::string& size, bool full)
    : dir_(dir) {
  mounted_ = run("mkdir -p " + shellQuote(dir) + " && mount -t tmpfs -o size=" + size + " tmpfs " +
                 shellQuote(dir) + " 2>/dev/null")
                 .status == 0;
  if (mounted_ && full) fill();
}

FullFileSystem::~FullFileSystem() {
  // A plain umount fails while something still uses the mount; the lazy one detaches it from the
  // tree at once.
  if (mounted_) run("umount " + shellQuote(dir_) + " 2>/dev/null || umount -l " + shellQuote(dir_));
}

void FullFileSystem::makeRoom() { run("rm -f " + shellQuote(dir_ + "/.filler")); }

void FullFileSystem::fill() {
  // Runs until the file system refuses the next byte.
  run("cat /dev/zero > " + shellQuote(dir_ + "/.filler") + " 2>/dev/null");
}

TempDirTest::TempDirTest() { hermeticGit(dir_.path() + "/.home"); }

RunResult run(const std::string& command) {
  RunResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, n);
  const int status = pclose(pipe);
  // A child killed by SIGKILL (9) gives 137, as a shell reports it; when popen() failed, status
  // keeps its -1.
  if (WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.status = 128 + WTERMSIG(status);
  return r;
}

std::string slurp(const std::string& path) {
  std::string text;
  readFile(path, &text);
  return text;
}

void spit(const std::string& path, const std::string& text) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0)
    std::system(("mkdir -p " + shellQuote(path.substr(0, slash))).c_str());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat() does not follow links, so a dangling symlink exists too.
  return lstat(path.c_str(), &st) == 0;
}

bool processRuns(const std::string& pid) {
  const std::string stat = slurp("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
  // The command name stands in parentheses and may hold ") " itself, so the last one is taken: "42
  // (a) b) S 1" gives S. A process that is gone leaves the text empty, and so gives false.
  const std::size_t paren = stat.rfind(") ");
  return !pid.empty() && paren != std::string::npos && stat.compare(paren + 2, 1, "Z") != 0;
}

void hermeticGit(const std::string& home) {
  std::system(("mkdir -p " + shellQuote(home)).c_str());
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  setenv("GIT_COMMITTER_NAME", "Test Committer", 1);
  setenv("GIT_COMMITTER_EMAIL", "committer@orvex.test", 1);
  setenv("GIT_COMMITTER_DATE", "2024-01-01T12:00:00Z", 1);
  setenv("GIT_AUTHOR_NAME", "Test Author", 1);
  setenv("GIT_AUTHOR_EMAIL", "author@orvex.test", 1);
  setenv("GIT_TERMINAL_PROMPT", "0", 1);
  // --global writes under the HOME set above; run earlier, these would change the user's own
  // configuration.
  std::system(
      "git config --global init.defaultBranch main && "
      "git config --global advice.detachedHead false && "
      "git config --global pull.rebase false");
}

std::string git(const std::string& dir, const std::string& args) {
  const RunResult r = run("git -C " + shellQuote(dir) + " " + args);
  EXPECT_EQ(r.status, 0) << "git " << args;
  return r.out;
}

void makeCommit(const std::string& dir, const std::string& file, const std::string& content,
                const std::string& author, const std::string& mail, const std::string& date,
                const std::string& message) {
  spit(dir + "/" + file, content);
  const std::string when = date + "T10:00:00Z";
  git(dir, "add -- " + shellQuote(file));
  // The x identity is only a fallback: GIT_COMMITTER_NAME and GIT_COMMITTER_EMAIL outrank
  // user.name and user.email.
  git(dir, "-c user.name=x -c user.email=x commit -q -m " + shellQuote(message) +
               " --author=" + shellQuote(author + " <" + mail + ">") + " --date=" + when);
}

void forcePushReplacingHead(const std::string& dir, const std::string& file,
                            const std::string& content, const std::string& author,
                            const std::string& mail) {
  // Needs a commit below HEAD. The new commit becomes a sibling of the dropped one, so once that
  // is published a push without --force is refused.
  git(dir, "reset -q --hard HEAD~1");
  makeCommit(dir, file, content, author, mail, "2024-03-03", "rewritten");
  git(dir, "push -q --force origin HEAD");
}

std::string unsetSettings(const std::string& prefix) {
  std::string words;
  for (const Setting& s : settingsTable())
    if (std::string(s.name).compare(0, prefix.size(), prefix) == 0)
      words += (words.empty() ? "-u " : " -u ") + std::string(s.name);
  return words;
}

std::string pathWithout(const std::string& program, const std::string& path,
                        const std::string& dir) {
  run("mkdir -p " + shellQuote(dir));
  std::size_t from = 0;
  while (from <= path.size()) {
    // The last directory has no colon after it, so npos is brought down to the size: "a:b" gives
    // "a", then "b" with from at 4, which ends the loop.
    const std::size_t end = std::min(path.find(':', from), path.size());
    const std::string each = path.substr(from, end - from);
    if (!each.empty())
      run("for f in " + shellQuote(each) + "/*; do n=${f##*/}; [ \"$n\" = " + shellQuote(program) +
          " ] || [ -e " + shellQuote(dir) + "/\"$n\" ] || ln -s \"$f\" " + shellQuote(dir) +
          "/\"$n\"; done 2>/dev/null");
    from = end + 1;
  }
  return dir;
}

std::string withoutProgram(const std::string& program, const std::string& command) {
  // Tries a mount namespace first, so that a caller learns from the empty string that it cannot be
  // had here. The bind lives in that namespace alone: other processes keep the program, and
  // nothing has to be undone.
  if (getuid() != 0 || run("unshare -m true 2>/dev/null").status != 0) return "";
  // /dev/null: there, but no program.
  return "unshare -m sh -c " +
         shellQuote("mount --bind /dev/null " + shellQuote(program) + " && exec " + command);
}
