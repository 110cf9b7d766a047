// Queries against the checkout `teskal` inside the working directory.
#pragma once

#include <map>
#include <set>
#include <string>

// Enters the checkout for the lifetime of the object and always returns to the directory
// it started in, also when entering failed.
class InCheckout {
 public:
  InCheckout();
  ~InCheckout();
  InCheckout(const InCheckout&) = delete;
  InCheckout& operator=(const InCheckout&) = delete;

  bool entered() const { return entered_; }

 private:
  int home_ = -1;  // descriptor of the starting directory
  bool entered_ = false;
};

// The checkout's newest tag (git fetch --tags, then git describe --tags --abbrev=0),
// its line end cut. Empty when there is no tag or no checkout to ask.
std::string releaseTag();

// Date (YYYY-MM-DD), author name and author mail of the last commit that touched a path.
struct LastCommit {
  std::string date;
  std::string author;
  std::string mail;
};

// The last commit of each of `paths`, from one git process: one walk over the history, from
// which the commit each `git log -n 1 -- PATH` would show is worked out in memory, following
// the same history simplification (a commit whose PATH equals that of a parent is passed
// over, and the walk goes on at the first such parent only). Must be called inside the checkout. Paths no
// commit touched map to empty values.
std::map<std::string, LastCommit> lastCommits(const std::set<std::string>& paths);
