#include "git.h"

#include <fcntl.h>
#include <unistd.h>

#include "command.h"

InCheckout::InCheckout() {
  home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  entered_ = home_ >= 0 && ::chdir("teskal") == 0;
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

LastCommit lastCommit(const std::string& path) {
  // git strips newlines from names and mails, so a newline separates the three fields safely.
  const std::string out = exec(
      "git --literal-pathspecs log -n 1 --pretty=format:%ad%n%an%n%ae --date=short -- " +
      shellQuote(path));
  LastCommit commit;
  const std::size_t a = out.find('\n');
  if (a == std::string::npos) return commit;
  const std::size_t b = out.find('\n', a + 1);
  if (b == std::string::npos) return commit;
  commit.date = out.substr(0, a);
  commit.author = out.substr(a + 1, b - a - 1);
  commit.mail = out.substr(b + 1);
  return commit;
}
