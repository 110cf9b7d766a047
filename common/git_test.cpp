#include "git.h"

#include <cstdio>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "command.h"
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

// One path's answer from the walk.
LastCommit lastCommit(const std::string& path) { return lastCommits({path}).at(path); }

// What `git log -n 1 -- PATH` itself says, asked once per path.
LastCommit perPathLog(const std::string& path) {
  const std::string out = exec(
      "git --literal-pathspecs log -n 1 --pretty=format:%ad%n%an%n%ae --date=short -- " +
      shellQuote(path));
  LastCommit commit;
  const std::size_t a = out.find('\n');
  const std::size_t b = a == std::string::npos ? a : out.find('\n', a + 1);
  if (b == std::string::npos) return commit;
  commit.date = out.substr(0, a);
  commit.author = out.substr(a + 1, b - a - 1);
  commit.mail = out.substr(b + 1);
  return commit;
}

TEST_F(GitTest, LastCommitGivesAllThreeValues) {
  makeCheckout();
  makeCommit("teskal", "src/a.cpp", "1", "Ann O'Neil", "ann@x", "2023-05-06");
  makeCommit("teskal", "src/b.cpp", "1", "Zoë \"Z\" & Co", "zoe@x", "2023-07-08");
  InCheckout c;
  const LastCommit a = lastCommit("src/a.cpp");
  EXPECT_EQ(a.date, "2023-05-06");
  EXPECT_EQ(a.author, "Ann O'Neil");
  EXPECT_EQ(a.mail, "ann@x");
  EXPECT_EQ(lastCommit("src/b.cpp").author, "Zoë \"Z\" & Co");
  const LastCommit none = lastCommit("src/missing.cpp");
  EXPECT_EQ(none.date + none.author + none.mail, "");
  // Pathspec magic and globs are taken literally.
  EXPECT_EQ(lastCommit("src/*.cpp").date, "");
  EXPECT_EQ(lastCommit(":(glob)**").date, "");
}

}  // namespace

namespace {

// A tangled history: three branches that edit, delete, re-add and chmod a handful of files,
// and merge into each other cleanly, with conflicts resolved either way, with "-s ours", and
// through merges of merges. The one walk must name, for every path, the commit that
// `git log -n 1 -- PATH` names.
class TangledHistoryTest : public TempDirTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(TangledHistoryTest, OneWalkAgreesWithPerPathLog) {
  git(".", "init -q teskal");
  const std::string t = "teskal";
  const std::vector<std::string> files = {"a.cpp", "b.cpp", "dir/c.cpp", "dir/d e.cpp",
                                          "q\"uote.cpp", "t\tab.cpp", "never.cpp"};
  const char* branches[] = {"main", "left", "right"};
  makeCommit(t, "a.cpp", "0\n", "Root", "root@x", "2020-01-01");
  git(t, "branch left");
  git(t, "branch right");
  unsigned seed = GetParam();
  auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 8; };
  int day = 2;
  auto date = [&day] {
    ++day;
    char buf[16];
    std::snprintf(buf, sizeof buf, "2020-%02d-%02d", 1 + (day / 28) % 12, 1 + day % 28);
    return std::string(buf);
  };
  for (int step = 0; step < 70; ++step) {
    const std::string branch = branches[next() % 3];
    git(t, "checkout -q " + branch);
    const std::string author = "Dev " + std::to_string(step) + " on " + branch;
    const unsigned what = next() % 10;
    if (what < 6) {
      const std::string& f = files[next() % (files.size() - 1)];
      const std::string path = t + "/" + f;
      if (what == 0 && exists(path)) {
        git(t, "rm -q -- " + shellQuote(f));
        git(t, "-c user.name=x -c user.email=x commit -q -m rm --author=" +
                   shellQuote(author + " <d@x>") + " --date=" + date() + "T10:00:00Z");
      } else if (what == 1 && exists(path)) {
        run("chmod +x " + shellQuote(path));
        git(t, "add -- " + shellQuote(f));
        git(t, "-c user.name=x -c user.email=x commit -q --allow-empty -m chmod --author=" +
                   shellQuote(author + " <d@x>") + " --date=" + date() + "T10:00:00Z");
      } else {
        // Few distinct contents, so that branches often arrive at the same version.
        spit(path, std::to_string(next() % 4) + "\n");
        git(t, "add -- " + shellQuote(f));
        git(t, "-c user.name=x -c user.email=x commit -q --allow-empty -m edit --author=" +
                   shellQuote(author + " <d@x>") + " --date=" + date() + "T10:00:00Z");
      }
    } else {
      const std::string other = branches[next() % 3];
      if (other == branch) continue;
      const char* how[] = {"", "-X ours", "-X theirs", "-s ours"};
      const std::string strategy = how[next() % 4];
      const RunResult m = run("cd teskal && git -c user.name=x -c user.email=x merge -q --no-ff " +
                              strategy + " -m merge " + other + " >/dev/null 2>&1");
      if (m.status != 0) {
        // A modify/delete conflict: take this side's state of every file.
        run("cd teskal && git checkout -q --ours -- . 2>/dev/null; git add -A >/dev/null 2>&1");
      }
      git(t, "-c user.name=x -c user.email=x commit -q --allow-empty -m merge --author=" +
                 shellQuote(author + " merging " + other + " <m@x>") + " --date=" + date() +
                 "T10:00:00Z 2>/dev/null || true");
    }
  }
  git(t, "checkout -q main");
  // At least some merges, or the test shows nothing.
  EXPECT_GT(std::stoi(git(t, "rev-list --merges --count HEAD")), 5);

  std::set<std::string> paths(files.begin(), files.end());
  InCheckout c;
  const std::map<std::string, LastCommit> walk = lastCommits(paths);
  for (const std::string& p : files) {
    const LastCommit one = perPathLog(p);
    const LastCommit& many = walk.at(p);
    EXPECT_EQ(many.date + "|" + many.author + "|" + many.mail,
              one.date + "|" + one.author + "|" + one.mail)
        << p;
  }
  EXPECT_EQ(walk.at("never.cpp").author, "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, TangledHistoryTest, ::testing::Values(12345u, 777u, 4242u, 99u));

TEST_F(GitTest, OneWalkOnAnEmptyRepositoryOrNoPaths) {
  git(".", "init -q teskal");
  InCheckout c;
  EXPECT_EQ(lastCommits({"a.cpp"}).at("a.cpp").date, "");
  EXPECT_TRUE(lastCommits({}).empty());
}

}  // namespace
