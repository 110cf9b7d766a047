#include "git.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/test_util.h"

namespace {

std::string cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? buf : "";
}

class GitTest : public TempDirTest {
 protected:
  // An upstream bare repository and the checkout `teskal` cloned from it.
  void makeCheckout() {
    git(".", "init -q --bare teskal.git");
    git(".", "clone -q teskal.git teskal 2>/dev/null");
  }
};

TEST_F(GitTest, InCheckoutAlwaysReturns) {
  const std::string home = cwd();
  {
    InCheckout c;
    EXPECT_FALSE(c.entered());
    EXPECT_EQ(cwd(), home);
  }
  EXPECT_EQ(cwd(), home);
  makeCheckout();
  {
    InCheckout c;
    EXPECT_TRUE(c.entered());
    EXPECT_EQ(cwd(), home + "/teskal");
  }
  EXPECT_EQ(cwd(), home);
}

TEST_F(GitTest, ReleaseTagIsNewestTagWithoutLineEnd) {
  EXPECT_EQ(releaseTag(), "");  // no checkout at all
  makeCheckout();
  makeCommit("teskal", "a.cpp", "int a;\n", "A", "a@x", "2024-01-01");
  git("teskal", "push -q origin main");
  EXPECT_EQ(releaseTag(), "");  // checkout without a tag
  git("teskal", "tag -a -m release v1.0");
  makeCommit("teskal", "a.cpp", "int a, b;\n", "A", "a@x", "2024-01-02");
  git("teskal", "tag -a -m release v1.1");
  git("teskal", "push -q origin main --tags");
  const std::string home = cwd();
  EXPECT_EQ(releaseTag(), "v1.1");
  EXPECT_EQ(cwd(), home);
}

TEST_F(GitTest, ReleaseTagIgnoresEnclosingRepository) {
  // The working directory itself sits in a repository with a tag, but has no checkout.
  git(".", "init -q");
  makeCommit(".", "x.txt", "x", "A", "a@x", "2024-01-01");
  git(".", "tag foreign");
  EXPECT_EQ(releaseTag(), "");
}

}  // namespace
