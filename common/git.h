// Queries against the checkout `teskal` inside the working directory that several programs
// make: entering it, its release tag, the commit it holds.
#pragma once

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

// The commit the checkout holds, which is the one scanned today (git rev-parse HEAD, asked
// locally: nothing is fetched). Empty when there is no checkout or no commit. The links of
// LINK_REVISION=commit point at it.
std::string scannedCommit();
