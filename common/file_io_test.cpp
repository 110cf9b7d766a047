#include "file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/test_util.h"

namespace {

TEST(Write, ReplacesWholeFileAndLeavesNoTemp) {
  ScopedTempDir dir;
  ASSERT_TRUE(write("f.txt", "a much longer old content\n"));
  ASSERT_TRUE(write("f.txt", ""));
  EXPECT_TRUE(exists("f.txt"));
  EXPECT_EQ(slurp("f.txt"), "");
  ASSERT_TRUE(write("f.txt", "new"));
  EXPECT_EQ(slurp("f.txt"), "new");
  EXPECT_EQ(run("ls -A").out, "f.txt\n");
}

TEST(FileWriter, TheOldFileStandsUntilTheCommit) {
  ScopedTempDir dir;
  spit("f.txt", "old");
  // Pieces small and large, more than fit in one block.
  std::string expected;
  for (int i = 0; i < 300000; ++i) expected += "row " + std::to_string(i) + "\n";
  const std::string large(3 << 20, 'x');
  const auto fill = [&](FileWriter& out) {
    for (int i = 0; i < 300000; ++i) {
      out.buffer() += "row " + std::to_string(i) + "\n";
      out.spill();
    }
    out.append(large);
    out.append("end\n");
  };
  {
    FileWriter out("f.txt");
    fill(out);
    // Most of it went out already, and the old file is still there.
    EXPECT_GT(slurp("f.txt.tmp." + std::to_string(getpid())).size(), expected.size());
    EXPECT_EQ(slurp("f.txt"), "old");
  }  // no commit: the old file stays, the temporary file goes
  EXPECT_EQ(slurp("f.txt"), "old");
  EXPECT_EQ(run("ls -A").out, "f.txt\n");

  FileWriter out("f.txt");
  fill(out);
  std::string err;
  ASSERT_TRUE(out.commit(&err)) << err;
  EXPECT_EQ(slurp("f.txt"), expected + large + "end\n");
  EXPECT_EQ(run("ls -A").out, "f.txt\n");
}

TEST(Write, FailureKeepsOldFileAndLeavesNoTemp) {
  ScopedTempDir dir;
  // The rename fails: a directory stands where the file should go.
  spit("target/inside", "old");
  std::string err;
  EXPECT_FALSE(write("target", "new", &err));
  EXPECT_EQ(err, "target: Is a directory");
  EXPECT_EQ(slurp("target/inside"), "old");
  EXPECT_EQ(run("ls -A").out, "target\n");
  // The temp file cannot even be made.
  EXPECT_FALSE(write("no-such-dir/f.txt", "new", &err));
  EXPECT_EQ(err, "no-such-dir/f.txt: No such file or directory");
  EXPECT_FALSE(exists("no-such-dir"));
}

// An operator may publish a page by making its name a link into the web server's tree: the
// link stays, and the file it leads to gets the new content.
TEST(Write, ThroughSymbolicLinks) {
  const struct {
    const char* what;
    const char* setup;  // shell commands run in a fresh directory
    const char* path;   // written
    const char* lands;  // the file that must hold the text afterwards; none when it fails
    const char* err;    // of a failed write
  } cases[] = {
      {"a link beside its file", "echo old > real.html && ln -s real.html page.html", "page.html",
       "real.html", ""},
      {"a relative link into another directory",
       "mkdir www work && echo old > www/real.html && ln -s ../www/real.html work/page.html",
       "work/page.html", "www/real.html", ""},
      {"an absolute link",
       "mkdir www && echo old > www/real.html && ln -s \"$PWD/www/real.html\" page.html",
       "page.html", "www/real.html", ""},
      {"a chain of links",
       "mkdir www && echo old > www/real.html && ln -s www/hop page.html && ln -s real.html "
       "www/hop",
       "page.html", "www/real.html", ""},
      // The link says where the file lives: it is made there, as a shell's > would.
      {"a link to nothing", "mkdir www && ln -s www/gone.html page.html", "page.html",
       "www/gone.html", ""},
      {"a link into a directory that is not there", "ln -s nowhere/x.html page.html", "page.html",
       nullptr, "page.html -> nowhere/x.html: No such file or directory"},
      {"a loop", "ln -s b a && ln -s a b", "a", nullptr, "a: Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    ASSERT_EQ(run(c.setup).status, 0);
    const std::string links = run("find . -type l -printf '%p %l\\n' | sort").out;
    std::string err;
    EXPECT_EQ(write(c.path, "new\n", &err), c.lands != nullptr) << err;
    if (c.lands != nullptr) {
      EXPECT_EQ(slurp(c.lands), "new\n");
    }
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(run("find . -type l -printf '%p %l\\n' | sort").out, links) << "a link changed";
    EXPECT_EQ(run("find . -name '*.tmp.*'").out, "");
  }
}

// A replaced file keeps its mode (and its group, where the account may give it), so a page
// kept from the world, or one the web server reads as a member of its group, stays that way;
// a new file gets what the umask allows.
TEST(Write, KeepsTheModeAndGroupOfTheFileItReplaces) {
  ScopedTempDir dir;
  const mode_t umaskWas = ::umask(022);
  for (const mode_t mode : {0640, 0604, 0600, 0664}) {
    spit("page.html", "old");
    ASSERT_EQ(::chmod("page.html", mode), 0);
    ASSERT_TRUE(write("page.html", "new"));
    struct stat st {};
    ASSERT_EQ(::stat("page.html", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
  // Through a link, the target's mode.
  spit("www/real.html", "old");
  ASSERT_EQ(::chmod("www/real.html", 0640), 0);
  ASSERT_EQ(::symlink("www/real.html", "linked.html"), 0);
  ASSERT_TRUE(write("linked.html", "new"));
  struct stat st {};
  ASSERT_EQ(::stat("www/real.html", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_TRUE(write("fresh.html", "new"));
  ASSERT_EQ(::stat("fresh.html", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ::umask(umaskWas);

  // A group other than the one a new file gets: any for root, else one the account is in.
  gid_t other = static_cast<gid_t>(-1);
  if (::geteuid() == 0) {
    other = ::getegid() + 4242;
  } else {
    gid_t groups[64];
    const int n = ::getgroups(64, groups);
    for (int k = 0; k < n; ++k)
      if (groups[k] != ::getegid()) other = groups[k];
  }
  if (other == static_cast<gid_t>(-1)) GTEST_SKIP() << "no second group to give a file here";
  ASSERT_EQ(::chown("page.html", static_cast<uid_t>(-1), other), 0);
  ASSERT_EQ(::chmod("page.html", 0640), 0);
  ASSERT_TRUE(write("page.html", "newer"));
  ASSERT_EQ(::stat("page.html", &st), 0);
  EXPECT_EQ(st.st_gid, other);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AppendFile, GrowsAndCreates) {
  ScopedTempDir dir;
  ASSERT_TRUE(appendFile("list.xml", "one\n"));
  ASSERT_TRUE(appendFile("list.xml", ""));
  ASSERT_TRUE(appendFile("list.xml", "two\n"));
  EXPECT_EQ(slurp("list.xml"), "one\ntwo\n");
  std::string err;
  EXPECT_FALSE(appendFile("no-such-dir/list.xml", "x", &err));
  EXPECT_EQ(err, "no-such-dir/list.xml: No such file or directory");

  // Through a link, as write() goes: the link stays, its file grows or is made.
  spit("www/list.xml", "one\n");
  ASSERT_EQ(::symlink("www/list.xml", "linked.xml"), 0);
  ASSERT_EQ(::symlink("www/gone.xml", "dangling.xml"), 0);
  ASSERT_TRUE(appendLines("linked.xml", "two\n"));
  ASSERT_TRUE(appendLines("dangling.xml", "first\n"));
  EXPECT_EQ(slurp("www/list.xml"), "one\ntwo\n");
  EXPECT_EQ(slurp("www/gone.xml"), "first\n");
  EXPECT_EQ(run("find . -type l -printf '%p %l\\n' | sort").out,
            "./dangling.xml www/gone.xml\n./linked.xml www/list.xml\n");
}

TEST(AppendLines, KeepsALastLineWithoutItsLineEnd) {
  ScopedTempDir dir;
  spit("list.xml", "one\ntwo\n<error seeded=\"by hand\"/>");
  ASSERT_TRUE(appendLines("list.xml", ""));
  EXPECT_EQ(slurp("list.xml"), "one\ntwo\n<error seeded=\"by hand\"/>");
  ASSERT_TRUE(appendLines("list.xml", "three\n"));
  EXPECT_EQ(slurp("list.xml"), "one\ntwo\n<error seeded=\"by hand\"/>\nthree\n");
  ASSERT_TRUE(appendLines("new.xml", "a\n"));
  ASSERT_TRUE(appendLines("new.xml", ""));
  EXPECT_EQ(slurp("new.xml"), "a\n");
}

// A file is read whole whatever its size says: empty, larger than any one read, and one of
// /proc, whose size says 0.
TEST(ReadFile, ReadsTheWholeFile) {
  ScopedTempDir dir;
  const std::string big(200000, 'x');
  for (const std::string& content : {std::string(), std::string("a\0b", 3), big + "\n"}) {
    spit("f", content);
    std::string text = "old";
    ASSERT_TRUE(readFile("f", &text));
    EXPECT_EQ(text, content);
  }
  std::string status;
  ASSERT_TRUE(readFile("/proc/self/status", &status));
  EXPECT_EQ(status.compare(0, 5, "Name:"), 0);
}

TEST(ReadFile, MissingFileFails) {
  ScopedTempDir dir;
  std::string text = "untouched";
  EXPECT_FALSE(readFile("missing", &text));
  EXPECT_EQ(text, "untouched");
}

}  // namespace
