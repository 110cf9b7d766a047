// The history walk against git itself: every path must get the commit `git log -n 1 -- PATH`
// names, asked per path and by the one walk, over histories made to trip it.
#include "history_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "git.h"
#include "process.h"
#include "testing/test_util.h"

namespace {

using HistoryWalk = TempDirTest;

// What `git log -n 1 -- PATH` itself says, asked once per path.
LastCommit perPathLog(const std::string& path) {
  const std::string out =
      exec("git --literal-pathspecs log -n 1 --pretty=format:%ad%n%an%n%ae --date=short -- " +
           shellQuote(path) + " 2>/dev/null");
  LastCommit commit;
  const std::size_t a = out.find('\n');
  const std::size_t b = a == std::string::npos ? a : out.find('\n', a + 1);
  if (b == std::string::npos) return commit;
  commit.date = out.substr(0, a);
  commit.author = out.substr(a + 1, b - a - 1);
  commit.mail = out.substr(b + 1);
  return commit;
}

std::string show(const LastCommit& c) { return c.date + "|" + c.author + "|" + c.mail; }

const HistoryQuery kBothWays[] = {HistoryQuery::kPerPath, HistoryQuery::kWalk};

const char* nameOf(HistoryQuery how) { return how == HistoryQuery::kWalk ? "walk" : "per path"; }

// Asked both ways, every path must get what git log -n 1 gives it.
void expectSameAsGitLog(const std::set<std::string>& paths) {
  std::map<std::string, std::string> truth;
  for (const std::string& p : paths) truth[p] = show(perPathLog(p));
  for (HistoryQuery how : kBothWays) {
    const std::map<std::string, LastCommit> got = lastCommits(paths, how);
    ASSERT_EQ(got.size(), paths.size());
    for (const std::string& p : paths)
      EXPECT_EQ(show(got.at(p)), truth[p]) << nameOf(how) << ": '" << p << "'";
  }
}

// Files that only the first commit writes: the walk resolves them at the very end, so that it
// does not leave the paths a test is about to git for being the last few (kLeftToAsk).
const std::vector<std::string> kAnchors = {"anchor/1.cpp", "anchor/2.cpp", "anchor/3.cpp"};

void stageAnchors(const std::string& dir) {
  for (const std::string& a : kAnchors) {
    spit(dir + "/" + a, "anchor\n");
    git(dir, "add -- " + a);
  }
}

TEST_F(HistoryWalk, LastCommitGivesAllThreeValues) {
  git(".", "init -q teskal");
  makeCommit("teskal", "src/a.cpp", "1", "Ann O'Neil", "ann@x", "2023-05-06");
  makeCommit("teskal", "src/b.cpp", "1", "Zoë \"Z\" & Co", "zoe@x", "2023-07-08");
  InCheckout c;
  for (HistoryQuery how : kBothWays) {
    const std::map<std::string, LastCommit> got =
        lastCommits({"src/a.cpp", "src/b.cpp", "src/missing.cpp", "src/*.cpp", ":(glob)**"}, how);
    EXPECT_EQ(show(got.at("src/a.cpp")), "2023-05-06|Ann O'Neil|ann@x") << nameOf(how);
    EXPECT_EQ(got.at("src/b.cpp").author, "Zoë \"Z\" & Co") << nameOf(how);
    EXPECT_EQ(show(got.at("src/missing.cpp")), "||") << nameOf(how);
    // Pathspec magic and globs are taken literally.
    EXPECT_EQ(show(got.at("src/*.cpp")), "||") << nameOf(how);
    EXPECT_EQ(show(got.at(":(glob)**")), "||") << nameOf(how);
  }
}

// A history written with git fast-import, for the tests that need many commits: `commits`
// commits on main, commit k (from 1) changing `filler.cpp` and whatever `extra(k)` adds as
// fast-import file commands ("M 100644 inline PATH" with data, or "D PATH").
void importHistory(const std::string& dir, int commits,
                   const std::function<std::string(int)>& extra) {
  std::string stream;
  for (int k = 1; k <= commits; ++k) {
    const std::string when = std::to_string(1600000000 + k * 3600) + " +0000";
    const std::string content = "int filler = " + std::to_string(k) + ";\n";
    stream += "commit refs/heads/main\nmark :" + std::to_string(k) + "\nauthor Dev " +
              std::to_string(k) + " <dev" + std::to_string(k) + "@x> " + when +
              "\ncommitter C <c@x> " + when + "\ndata 2\nc\n";
    if (k > 1) stream += "from :" + std::to_string(k - 1) + "\n";
    stream += "M 100644 inline filler.cpp\ndata " + std::to_string(content.size()) + "\n" +
              content + "\n" + extra(k);
  }
  spit(dir + "/import.stream", stream);
  git(dir, "fast-import --quiet < " + shellQuote(dir + "/import.stream"));
  run("rm -f " + shellQuote(dir + "/import.stream"));
  git(dir, "reset -q --hard main");
}

std::string inlineFile(const std::string& path, const std::string& content) {
  return "M 100644 inline " + path + "\ndata " + std::to_string(content.size()) + "\n" + content +
         "\n";
}

TEST_F(HistoryWalk, PerPathUpToTheLimitOneWalkAbove) {
  git(".", "init -q teskal");
  std::set<std::string> paths;
  importHistory("teskal", 3, [&](int k) {
    std::string files;
    for (std::size_t i = 0; i <= kPerPathLimit; ++i) {
      const std::string p = "src/f" + std::to_string(i) + ".cpp";
      if (k == 1 || i % 3 == static_cast<std::size_t>(k)) files += inlineFile(p, std::to_string(k));
      paths.insert(p);
    }
    return files;
  });
  InCheckout c;
  std::set<std::string> few(paths.begin(), std::next(paths.begin(), kPerPathLimit));
  HistoryStats stats;
  const auto small = lastCommits(few, HistoryQuery::kAuto, &stats);
  EXPECT_EQ(stats.perPathQueries, kPerPathLimit);
  EXPECT_FALSE(stats.walked);
  const auto large = lastCommits(paths, HistoryQuery::kAuto, &stats);
  EXPECT_EQ(stats.perPathQueries, 0u);
  EXPECT_TRUE(stats.walked);
  for (const std::string& p : few) EXPECT_EQ(show(small.at(p)), show(large.at(p))) << p;
  expectSameAsGitLog(paths);
}

TEST_F(HistoryWalk, WalkStopsOnceItHasLearntEnough) {
  git(".", "init -q teskal");
  // Long history; the files a0..a5 are changed in the last six commits only, the old ones only
  // by the first. gone.cpp is deleted near the top, never.cpp never was.
  importHistory("teskal", 400, [](int k) {
    if (k == 1)
      return inlineFile("old1.cpp", "1") + inlineFile("old2.cpp", "2") +
             inlineFile("old3.cpp", "3") + inlineFile("gone.cpp", "g");
    if (k == 394) return std::string("D gone.cpp\n");
    if (k >= 395) return inlineFile("a" + std::to_string(k % 6) + ".cpp", std::to_string(k));
    return std::string();
  });
  const std::set<std::string> recent = {"a0.cpp", "a1.cpp", "a2.cpp", "a3.cpp", "a4.cpp", "a5.cpp"};
  auto with = [&](std::initializer_list<const char*> more) {
    std::set<std::string> paths = recent;
    paths.insert(more.begin(), more.end());
    return paths;
  };
  InCheckout c;
  struct Case {
    const char* name;
    std::set<std::string> paths;
    bool early;          // the walk stopped before git's output ended
    std::size_t gits;    // git log -n 1 of their own: the files left at the stop
    std::size_t absent;  // first-parent logs for the paths HEAD lacks
  } cases[] = {
      // The last two files left are asked on their own, the paths HEAD lacks in one log.
      {"recent", with({"gone.cpp", "never.cpp"}), true, 2, 1},
      // Two old files are asked rather than walked to.
      {"two old", with({"old1.cpp", "old2.cpp"}), true, 2, 0},
      // Nine paths HEAD lacks left open, more than one log limited to them is worth: the walk
      // goes on and settles them itself (a pathspec per path costs git about a sixteenth of a
      // walk); gone.cpp is resolved on the way.
      {"many HEAD lacks",
       with({"gone.cpp", "never0.cpp", "never1.cpp", "never2.cpp", "never3.cpp", "never4.cpp",
             "never5.cpp", "never6.cpp", "never7.cpp", "never8.cpp"}),
       false, 0, 0},
      {"eight HEAD lacks",
       with({"gone.cpp", "never0.cpp", "never1.cpp", "never2.cpp", "never3.cpp", "never4.cpp",
             "never5.cpp", "never6.cpp"}),
       true, 2, 1},
      // Three, and the walk goes all the way; it then settles the paths HEAD lacks itself.
      {"three old", with({"old1.cpp", "old2.cpp", "old3.cpp", "gone.cpp", "never.cpp"}), false, 0,
       0},
  };
  for (const Case& k : cases) {
    HistoryStats stats;
    lastCommits(k.paths, HistoryQuery::kWalk, &stats);
    EXPECT_TRUE(stats.walked) << k.name;
    EXPECT_EQ(stats.stoppedEarly, k.early) << k.name;
    if (k.early)
      EXPECT_LE(stats.commitsRead, 10u) << k.name;
    else
      EXPECT_EQ(stats.commitsRead, 400u) << k.name;
    EXPECT_EQ(stats.perPathQueries, k.gits) << k.name;
    EXPECT_EQ(stats.absentProbes, k.absent) << k.name;
    expectSameAsGitLog(k.paths);
  }
}

// Paths whose answer the first-parent diffs alone do not give: spellings git normalises,
// directories (now or in the past), paths deleted on a merge, paths outside the tree.
TEST_F(HistoryWalk, NormalisedPathsDirectoriesAndDeletedPaths) {
  git(".", "init -q teskal");
  const std::string t = "teskal";
  stageAnchors(t);
  makeCommit(t, "a.cpp", "1", "Root", "root@x", "2021-01-01");
  makeCommit(t, "sub/c.cpp", "1", "Sub Dev", "sub@x", "2021-01-02");
  makeCommit(t, "sub/deep/d.cpp", "1", "Deep Dev", "deep@x", "2021-01-03");
  makeCommit(t, "was/dir.cpp", "1", "Dir Dev", "dir@x", "2021-01-04");
  makeCommit(t, "old/gone.cpp", "1", "Old Dev", "old@x", "2021-01-05");
  makeCommit(t, "merged-away.cpp", "1", "Merge Victim", "victim@x", "2021-01-06");
  git(t, "checkout -q -b side");
  git(t, "rm -q merged-away.cpp");
  git(t,
      "-c user.name=x -c user.email=x commit -q -m rm --author='Side Remover <rm@x>' "
      "--date=2021-02-01T10:00:00Z");
  makeCommit(t, "sub/c.cpp", "side", "Side Dev", "side@x", "2021-02-02");
  git(t, "checkout -q main");
  makeCommit(t, "a.cpp", "2", "Main Dev", "main@x", "2021-02-03");
  git(t, "-c user.name=x -c user.email=x merge -q --no-ff -m merge side");
  git(t, "rm -q old/gone.cpp");
  git(t,
      "-c user.name=x -c user.email=x commit -q -m rm --author='Old Remover <or@x>' "
      "--date=2021-03-01T10:00:00Z");
  // was/ becomes the file was.
  git(t, "rm -q was/dir.cpp");
  makeCommit(t, "was", "now a file", "File Maker", "file@x", "2021-03-02");
  makeCommit(t, "a.cpp", "3", "Last Dev", "last@x", "2021-03-03");
  // Enough paths that the walk would be chosen on its own, too.
  std::set<std::string> paths = {
      "a.cpp",  "./a.cpp",         "sub//c.cpp",   "./sub/./c.cpp", "sub",    "sub/",
      "./sub",  "sub/deep",        "sub/../a.cpp", "../a.cpp",      "/a.cpp", ".",
      "",       "sub/deep/d.cpp",  "was",          "was/dir.cpp",   "was/",   "old/gone.cpp",
      "old",    "merged-away.cpp", "never.cpp",    "never/x.cpp",   "a.cpp/", "sub/c.cpp/.",
      "a.cpp/x"};
  paths.insert(kAnchors.begin(), kAnchors.end());
  InCheckout c;
  // The history shows what it is meant to.
  EXPECT_EQ(perPathLog("merged-away.cpp").author, "Side Remover");
  EXPECT_EQ(perPathLog("sub/./c.cpp").author, "Side Dev");
  EXPECT_EQ(perPathLog("sub").author, "Side Dev");
  EXPECT_EQ(perPathLog("was").author, "File Maker");
  EXPECT_EQ(perPathLog("old").author, "Old Remover");
  expectSameAsGitLog(paths);
}

// An octopus whose path comes from its third parent, and a merge of an unrelated history
// whose own side never had the path.
TEST_F(HistoryWalk, OctopusAndUnrelatedHistories) {
  git(".", "init -q teskal");
  const std::string t = "teskal";
  stageAnchors(t);
  makeCommit(t, "p.cpp", "1", "Root", "root@x", "2021-01-01");
  makeCommit(t, "q.cpp", "1", "Root", "root@x", "2021-01-02");
  git(t, "checkout -q -b b1");
  makeCommit(t, "q.cpp", "b1", "Bee One", "b1@x", "2021-02-01");
  git(t, "checkout -q -b b2 main");
  makeCommit(t, "p.cpp", "b2", "Bee Two", "b2@x", "2021-02-02");
  git(t, "checkout -q main");
  git(t, "-c user.name=x -c user.email=x merge -q --no-ff -m octopus b1 b2");
  git(t, "checkout -q --orphan other");
  git(t, "rm -q -rf .");
  makeCommit(t, "r.cpp", "o", "Orphan", "orphan@x", "2021-03-01");
  git(t, "checkout -q main");
  git(t,
      "-c user.name=x -c user.email=x merge -q --no-ff --no-commit "
      "--allow-unrelated-histories other 2>/dev/null");
  spit(t + "/p.cpp", "m");
  git(t, "add -A");
  git(t,
      "-c user.name=x -c user.email=x commit -q -m merge --author='Merger <merger@x>' "
      "--date=2021-04-01T10:00:00Z");
  InCheckout c;
  EXPECT_EQ(perPathLog("p.cpp").author, "Merger");
  EXPECT_EQ(perPathLog("q.cpp").author, "Bee One");
  EXPECT_EQ(perPathLog("r.cpp").author, "Orphan");
  git(".", "checkout -q HEAD^1");  // the octopus: p.cpp from its third parent
  EXPECT_EQ(perPathLog("p.cpp").author, "Bee Two");
  std::set<std::string> paths = {"p.cpp", "q.cpp", "r.cpp"};
  paths.insert(kAnchors.begin(), kAnchors.end());
  expectSameAsGitLog(paths);
  git(".", "checkout -q main");
  expectSameAsGitLog(paths);
}

// A tangled history: three branches that edit, delete, re-add and chmod a handful of files,
// and merge into each other cleanly, with conflicts resolved either way, with "-s ours", and
// through merges of merges. Either all commits carry one committer date (git then prints them
// in the order it meets them, parents before some of their children) or dates that run back
// and forth. The one walk must name, for every path, the commit that `git log -n 1 -- PATH`
// names.
class TangledHistoryTest : public TempDirTest,
                           public ::testing::WithParamInterface<std::tuple<unsigned, bool>> {};

TEST_P(TangledHistoryTest, OneWalkAgreesWithPerPathLog) {
  git(".", "init -q teskal");
  const std::string t = "teskal";
  const std::vector<std::string> files = {"a.cpp",       "b.cpp",     "dir/c.cpp", "dir/d e.cpp",
                                          "q\"uote.cpp", "t\tab.cpp", "never.cpp"};
  const char* branches[] = {"main", "left", "right"};
  stageAnchors(t);
  makeCommit(t, "a.cpp", "0\n", "Root", "root@x", "2020-01-01");
  git(t, "branch left");
  git(t, "branch right");
  unsigned seed = std::get<0>(GetParam());
  const bool skewed = std::get<1>(GetParam());
  auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 8; };
  int day = 2;
  auto date = [&day] {
    ++day;
    char buf[16];
    std::snprintf(buf, sizeof buf, "2020-%02d-%02d", 1 + (day / 28) % 12, 1 + day % 28);
    return std::string(buf);
  };
  // The committer date: the author date, give or take a few days when skewed (from a
  // generator of its own, so that both kinds of dates get the same history).
  unsigned skew = seed;
  auto commit = [&](const std::string& args, const std::string& when) {
    std::string env;
    if (skewed) {
      skew = skew * 1103515245 + 12345;
      char buf[40];
      std::snprintf(buf, sizeof buf, "GIT_COMMITTER_DATE=@%u ",
                    1580000000u + day * 86400u - ((skew >> 8) % 5) * 86400u);
      env = buf;
    }
    run("cd teskal && " + env + "git -c user.name=x -c user.email=x commit -q " + args +
        " --date=" + when + "T10:00:00Z >/dev/null 2>&1");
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
        commit("-m rm --author=" + shellQuote(author + " <d@x>"), date());
      } else if (what == 1 && exists(path)) {
        run("chmod +x " + shellQuote(path));
        git(t, "add -- " + shellQuote(f));
        commit("--allow-empty -m chmod --author=" + shellQuote(author + " <d@x>"), date());
      } else {
        // Three lines of few distinct values: branches often arrive at the same version, and
        // edits of different lines merge cleanly into a version neither side had.
        std::string lines[3] = {"0", "0", "0"};
        std::istringstream before(exists(path) ? slurp(path) : "");
        for (std::string& l : lines)
          if (!std::getline(before, l)) break;
        lines[next() % 3] = std::to_string(next() % 3);
        spit(path, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
        git(t, "add -- " + shellQuote(f));
        commit("--allow-empty -m edit --author=" + shellQuote(author + " <d@x>"), date());
      }
    } else {
      const std::string other = branches[next() % 3];
      if (other == branch) {
        // An octopus of the two other branches; git gives it up on any conflict.
        std::string both;
        for (const char* b : branches)
          if (branch != b) both += std::string(" ") + b;
        const RunResult m =
            run("cd teskal && git -c user.name=x -c user.email=x merge -q --no-ff "
                "-m octopus" +
                both + " >/dev/null 2>&1");
        if (m.status != 0) run("cd teskal && git reset -q --hard");
        continue;
      }
      const char* how[] = {"", "-X ours", "-X theirs", "-s ours"};
      const std::string strategy = how[next() % 4];
      const RunResult m = run("cd teskal && git -c user.name=x -c user.email=x merge -q --no-ff " +
                              strategy + " -m merge " + other + " >/dev/null 2>&1");
      if (m.status != 0) {
        // A modify/delete conflict: take this side's state of every file.
        run("cd teskal && git checkout -q --ours -- . 2>/dev/null; git add -A >/dev/null 2>&1");
      }
      commit(
          "--allow-empty -m merge --author=" + shellQuote(author + " merging " + other + " <m@x>"),
          date());
    }
  }
  git(t, "checkout -q main");
  // At least some merges, or the test shows nothing.
  EXPECT_GT(std::stoi(git(t, "rev-list --merges --count HEAD")), 5);

  std::set<std::string> paths(files.begin(), files.end());
  for (const char* spelling : {"./a.cpp", "dir//c.cpp", "dir/./d e.cpp", "dir", "./dir/"})
    paths.insert(spelling);
  paths.insert(kAnchors.begin(), kAnchors.end());
  InCheckout c;
  expectSameAsGitLog(paths);
  EXPECT_EQ(lastCommits(paths, HistoryQuery::kWalk).at("never.cpp").author, "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, TangledHistoryTest,
                         ::testing::Combine(::testing::Values(12345u, 777u, 4242u, 99u),
                                            ::testing::Bool()));

// One person who committed under two names: with the mailmap both give the name and mail the
// checkout's .mailmap sets, by every way of asking; without it each commit's own. A mailmap of
// the user's configuration does not count.
TEST_F(HistoryWalk, MailmapJoinsTwoNames) {
  git(".", "init -q teskal");
  const std::string t = "teskal";
  stageAnchors(t);
  makeCommit(t, "a.cpp", "1\n", "costan", "costan@old.test", "2021-01-01");
  makeCommit(t, "b.cpp", "1\n", "Victor Costan", "victor@orvex.test", "2021-01-02");
  makeCommit(t, "c.cpp", "1\n2\n", "costan", "costan@old.test", "2021-01-03");
  spit(t + "/.mailmap", "Victor Costan <victor@orvex.test> <costan@old.test>\n");
  git(t, "add .mailmap");
  git(t, "-c user.name=x -c user.email=x commit -q -m mailmap --author='Ops <ops@x>'");
  spit("user.mailmap", "Someone Else <else@x> <victor@orvex.test>\n");
  git(".", "config --global mailmap.file " + shellQuote(dir_.path() + "/user.mailmap"));
  InCheckout c;
  std::set<std::string> paths = {"a.cpp", "b.cpp", "c.cpp"};
  paths.insert(kAnchors.begin(), kAnchors.end());
  for (HistoryQuery how : kBothWays) {
    const auto recorded = lastCommits(paths, how);
    const auto mapped = lastCommits(paths, how, nullptr, AuthorNames::kMailmap);
    EXPECT_EQ(show(recorded.at("a.cpp")), "2021-01-01|costan|costan@old.test") << nameOf(how);
    EXPECT_EQ(show(recorded.at("b.cpp")), "2021-01-02|Victor Costan|victor@orvex.test")
        << nameOf(how);
    for (const char* p : {"a.cpp", "b.cpp", "c.cpp"})
      EXPECT_EQ(mapped.at(p).author + " <" + mapped.at(p).mail + ">",
                "Victor Costan <victor@orvex.test>")
          << nameOf(how) << " " << p;
  }
}

TEST_F(HistoryWalk, OneWalkOnAnEmptyRepositoryOrNoPaths) {
  git(".", "init -q teskal");
  InCheckout c;
  for (HistoryQuery how : kBothWays) {
    EXPECT_EQ(lastCommits({"a.cpp", "./b.cpp"}, how).at("a.cpp").date, "") << nameOf(how);
    EXPECT_TRUE(lastCommits({}, how).empty()) << nameOf(how);
  }
}

}  // namespace
