#include "git.h"

#include <fcntl.h>
#include <unistd.h>

#include "checkout.h"
#include "process.h"

InCheckout::InCheckout() {
  // O_PATH: the way back needs no read permission on the working directory, only what
  // changing into teskal and back needs.
  home_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  entered_ = home_ >= 0 && ::chdir(kCheckoutDir) == 0;
}

InCheckout::~InCheckout() {
  if (home_ < 0) return;
  if (entered_ && ::fchdir(home_) != 0) {
    // The starting directory vanished under us; there is nowhere sane to go back to.
  }
  ::close(home_);
}

std::string releaseTag() {
  std::string tag;
  {
    InCheckout checkout;
    // Outside the checkout git would answer for whatever repository encloses the working
    // directory, which would put a foreign tag into our links.
    if (!checkout.entered()) return "";
    exec("git fetch --tags");
    tag = exec("git describe --tags --abbrev=0");
  }
  if (!tag.empty()) tag.pop_back();
  return tag;
}

std::string scannedCommit() {
  InCheckout checkout;
  if (!checkout.entered()) return "";
  std::string commit = exec("git rev-parse -q --verify HEAD 2>/dev/null");
  while (!commit.empty() && commit.back() == '\n') commit.pop_back();
  return commit;
}
