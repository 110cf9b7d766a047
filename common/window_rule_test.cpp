#include "window_rule.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "git.h"
#include "testing/test_util.h"

namespace {

using WindowRule = TempDirTest;

std::string show(const LastCommit& c) { return c.date + "|" + c.author + "|" + c.mail; }

// The window: what HEAD has and the commit scanned last has not. Blame names a line's commit
// only when it lies in there, once per file the window changed, and never for a line past the
// file's end.
TEST_F(WindowRule, WindowCommitsOfTheBlamedLines) {
  git(".", "init -q teskal");
  const std::string t = "teskal";
  makeCommit(t, "f.cpp", "one\ntwo\nthree\n", "Old Author", "old@x", "2024-03-01");
  makeCommit(t, "old.cpp", "old\n", "Old Author", "old@x", "2024-03-01");
  makeCommit(t, "gone.cpp", "gone\n", "Old Author", "old@x", "2024-03-01");
  const std::string since = git(t, "rev-parse HEAD").substr(0, 40);
  makeCommit(t, "f.cpp", "one\nFIRST\ntwo\nthree\n", "First Author", "first@x", "2024-03-05");
  makeCommit(t, "f.cpp", "one\nFIRST\ntwo\nthree\nSECOND\n", "Second Author", "second@x",
             "2024-03-05");
  git(t, "rm -q gone.cpp");
  git(t, "-c user.name=x -c user.email=x commit -q -m rm");
  spit(t + "/gone.cpp", "an untracked file where a deleted one was\n");  // git cannot blame it
  const std::string head = git(t, "rev-parse HEAD").substr(0, 40);
  const std::string second = git(t, "rev-parse HEAD~1").substr(0, 40);

  InCheckout c;
  std::map<std::string, std::map<long long, LastCommit>> found;
  WindowStats stats;
  std::string err;
  ASSERT_TRUE(windowCommits({{"f.cpp", {1, 2, 3, 5, 99}}, {"./old.cpp", {1}}, {"gone.cpp", {1}}},
                            since, AuthorNames::kAsRecorded, &found, &stats, &err))
      << err;
  EXPECT_EQ(stats.commits, 3u);
  EXPECT_EQ(stats.blames, 2u);  // f.cpp and gone.cpp; old.cpp is older than the window
  EXPECT_EQ(stats.failedBlames, 1u);
  EXPECT_EQ(stats.firstFailure.rfind("gone.cpp: ", 0), 0u) << stats.firstFailure;
  std::map<long long, std::string> authors;
  for (const auto& [line, commit] : found["f.cpp"]) authors[line] = show(commit);
  EXPECT_EQ(authors, (std::map<long long, std::string>{{2, "2024-03-05|First Author|first@x"},
                                                       {5, "2024-03-05|Second Author|second@x"}}));
  EXPECT_EQ(found.count("./old.cpp") + found.count("gone.cpp"), 0u);
  EXPECT_EQ(found["f.cpp"][5].commit, second);
  EXPECT_EQ(stats.failedPaths, std::set<std::string>{"gone.cpp"});

  // An empty window; and a last commit that is no commit of the checkout.
  ASSERT_TRUE(
      windowCommits({{"f.cpp", {2}}}, head, AuthorNames::kAsRecorded, &found, &stats, &err));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(stats.blames, 0u);
  for (const std::string& bad : {std::string(40, 'e'), std::string("HEAD~1"), std::string()}) {
    EXPECT_FALSE(
        windowCommits({{"f.cpp", {2}}}, bad, AuthorNames::kAsRecorded, &found, &stats, &err))
        << bad;
    EXPECT_EQ(err, "the commit scanned last, " + bad + ", is not in the checkout");
  }
}

// One person who committed under two names: with the mailmap the window's commit carries the
// name and mail the checkout's .mailmap sets; without it the commit's own.
TEST_F(WindowRule, MailmapJoinsTwoNames) {
  git(".", "init -q teskal");
  const std::string t = "teskal";
  makeCommit(t, "c.cpp", "1\n", "Victor Costan", "victor@orvex.test", "2021-01-02");
  const std::string since = git(t, "rev-parse HEAD").substr(0, 40);
  makeCommit(t, "c.cpp", "1\n2\n", "costan", "costan@old.test", "2021-01-03");
  spit(t + "/.mailmap", "Victor Costan <victor@orvex.test> <costan@old.test>\n");
  git(t, "add .mailmap");
  git(t, "-c user.name=x -c user.email=x commit -q -m mailmap --author='Ops <ops@x>'");
  InCheckout c;
  std::map<std::string, std::map<long long, LastCommit>> found;
  std::string err;
  ASSERT_TRUE(windowCommits({{"c.cpp", {2}}}, since, AuthorNames::kMailmap, &found, nullptr, &err))
      << err;
  EXPECT_EQ(show(found["c.cpp"][2]), "2021-01-03|Victor Costan|victor@orvex.test");
  ASSERT_TRUE(
      windowCommits({{"c.cpp", {2}}}, since, AuthorNames::kAsRecorded, &found, nullptr, &err));
  EXPECT_EQ(show(found["c.cpp"][2]), "2021-01-03|costan|costan@old.test");
}

}  // namespace
