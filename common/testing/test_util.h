// Helpers shared by the tests of every folder: a temp-dir fixture, running the built
// programs, and a hermetic git.
#pragma once

#include <gtest/gtest.h>

#include <string>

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

// Result of running a shell command line.
struct RunResult {
  int status = -1;     // exit status, or 128+signal
  std::string out;     // standard output
};

// Runs `command` through /bin/sh, capturing standard output (standard error passes through).
RunResult run(const std::string& command);

// Reads a whole file; empty when it cannot be read.
std::string slurp(const std::string& path);

// Writes a file, creating parent directories.
void spit(const std::string& path, const std::string& text);

bool exists(const std::string& path);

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
