// Helpers shared by the tests of every folder: a temp-dir fixture, running the built
// programs, and a hermetic git.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

// Creates a fresh directory, enters it, and on destruction returns and removes it.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// Test base class: every test runs in its own ScopedTempDir with hermetic git settings.
class TempDirTest : public ::testing::Test {
 protected:
  TempDirTest();
  ScopedTempDir dir_;
};

// Environment variable -> value; nullptr unsets it.
using EnvSettings = std::map<std::string, const char*>;

// Sets (or unsets) environment variables and restores them on destruction.
class ScopedEnv {
 public:
  explicit ScopedEnv(const EnvSettings& values) {
    for (const auto& [name, value] : values) {
      const char* old = getenv(name.c_str());
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      if (value != nullptr)
        setenv(name.c_str(), value, 1);
      else
        unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& s : saved_) {
      if (s.was_set)
        setenv(s.name.c_str(), s.value.c_str(), 1);
      else
        unsetenv(s.name.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  struct Saved {
    std::string name;
    bool was_set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// A small tmpfs mounted on `dir` (created when missing) and filled to the last byte, so that
// every further write there fails with ENOSPC, as on a full disk. Unmounted on destruction.
// Mounting needs root; where it cannot be done, mounted() is false and the test should skip.
// `size` is tmpfs's size option; with `full` false it starts empty, to be filled later (by
// fill(), or by anything that writes DIR/.filler until the space runs out).
class FullFileSystem {
 public:
  explicit FullFileSystem(const std::string& dir, const std::string& size = "256k",
                          bool full = true);
  ~FullFileSystem();
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  // Frees the space again (the filler goes), e.g. to prepare files, then fill() once more.
  void makeRoom();
  void fill();

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Result of running a shell command line.
struct RunResult {
  int status = -1;  // exit status, or 128+signal
  std::string out;  // standard output
};

// Runs `command` through /bin/sh, capturing standard output (standard error passes through).
RunResult run(const std::string& command);

// Reads a whole file; empty when it cannot be read.
std::string slurp(const std::string& path);

// Writes a file, creating parent directories.
void spit(const std::string& path, const std::string& text);

bool exists(const std::string& path);

// "-u NAME -u NAME ..." for env(1): every setting of the table whose name starts with `prefix`,
// so that a developer's own environment cannot leak into a run.
std::string unsetSettings(const std::string& prefix);

// Whether the process `pid` (as its pid file holds it, a number and perhaps a line end) still
// runs: one that ended and waits to be collected does not.
bool processRuns(const std::string& pid);

// A PATH like `path` that lacks `program`: the directory `dir`, made to hold a link to every
// program of each of `path`'s directories but that one (the first of a name wins, as on PATH).
std::string pathWithout(const std::string& program, const std::string& path,
                        const std::string& dir);

// A shell command line that runs `command` with the program at the absolute path `program`
// gone (/dev/null bound over it in a mount namespace of its own), for a program the pipeline
// starts by its path. Empty where that cannot be done (it needs root and unshare).
std::string withoutProgram(const std::string& program, const std::string& command);

// Points git at a private HOME under the temp dir, ignores system config, and pins
// committer identity and dates so hashes and dates are reproducible.
void hermeticGit(const std::string& home);

// Runs `git -C dir args` (args are passed to the shell as written) and fails the test on a
// non-zero exit. Returns standard output.
std::string git(const std::string& dir, const std::string& args);

// Writes `content` to `file` in the work tree `dir` and commits it with the given author and
// author date (YYYY-MM-DD; the time of day is fixed).
void makeCommit(const std::string& dir, const std::string& file, const std::string& content,
                const std::string& author, const std::string& mail, const std::string& date,
                const std::string& message = "change");

// Rewrites published history, as an upstream force-push does: the last commit of the work tree
// `dir` is replaced by one of `author` that writes `content` to `file`, and the branch is
// force-pushed to the remote `origin`. Every clone that had the old commit has now diverged
// from upstream.
void forcePushReplacingHead(const std::string& dir, const std::string& file,
                            const std::string& content, const std::string& author,
                            const std::string& mail);
