#include "waits.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "settings.h"
#include "testing/test_util.h"

namespace {

class WaitsTest : public TempDirTest {};

std::map<std::string, std::string> bounds() {
  std::string err;
  EXPECT_TRUE(loadSettings(&err)) << err;
  std::map<std::string, std::string> found;
  for (const EnvBound& b : outsideBounds()) found[b.name] = b.value;
  return found;
}

// The bounds reach git and ldapsearch unless the user has set them: in the environment, in
// pipeline.conf, or in their own git configuration.
TEST_F(WaitsTest, OnlyWhatTheUserHasNotSet) {
  EnvSettings none;
  for (const char* name :
       {"LDAPNETWORK_TIMEOUT", "LDAPTIMEOUT", "GIT_HTTP_LOW_SPEED_LIMIT", "GIT_HTTP_LOW_SPEED_TIME",
        "SSH_CONNECT_TIMEOUT", "GIT_SSH_COMMAND", "GIT_SSH"})
    none[name] = nullptr;
  ScopedEnv clean(none);
  using Bounds = std::map<std::string, std::string>;
  EXPECT_EQ(bounds(),
            (Bounds{{"LDAPNETWORK_TIMEOUT", "30"},
                    {"LDAPTIMEOUT", "30"},
                    {"GIT_HTTP_LOW_SPEED_LIMIT", "1000"},
                    {"GIT_HTTP_LOW_SPEED_TIME", "60"},
                    {"GIT_SSH_COMMAND", "ssh -o ConnectTimeout=30 -o ServerAliveInterval=30"}}));

  // The environment's values stay; pipeline.conf sets the ssh bound.
  spit("pipeline.conf", "SSH_CONNECT_TIMEOUT=5\nLDAPTIMEOUT=7\n");
  {
    ScopedEnv env(EnvSettings{{"LDAPTIMEOUT", "3"}});
    const Bounds b = bounds();
    EXPECT_EQ(b.at("LDAPTIMEOUT"), "3");
    EXPECT_EQ(b.at("GIT_SSH_COMMAND"), "ssh -o ConnectTimeout=5 -o ServerAliveInterval=5");
  }
  // The user's own ssh command, or git's own bounds in their configuration, are theirs.
  for (const char* name : {"GIT_SSH_COMMAND", "GIT_SSH"}) {
    ScopedEnv env(EnvSettings{{name, "ssh -i key"}});
    EXPECT_EQ(bounds().count("GIT_SSH_COMMAND"), 0u) << name;
  }
  git(".", "config --global http.https://git.example/.lowSpeedLimit 10");
  Bounds b = bounds();
  EXPECT_EQ(b.count("GIT_HTTP_LOW_SPEED_LIMIT"), 0u);
  EXPECT_EQ(b.at("GIT_HTTP_LOW_SPEED_TIME"), "60");
  // ... unless pipeline.conf says otherwise.
  spit("pipeline.conf", "GIT_HTTP_LOW_SPEED_LIMIT=5\n");
  EXPECT_EQ(bounds().at("GIT_HTTP_LOW_SPEED_LIMIT"), "5");
}

// An ssh command in git's configuration is the user's (a deploy key: core.sshCommand "ssh -i
// KEY"), wherever git reads it in the checkout it fetches into; GIT_SSH_COMMAND would override
// it. A repository around the working directory is not the checkout.
TEST_F(WaitsTest, AnSshCommandGitReadsInTheCheckoutIsLeftAlone) {
  ScopedEnv clean(EnvSettings{{"GIT_SSH_COMMAND", nullptr}, {"GIT_SSH", nullptr}});
  const struct {
    const char* what;
    const char* setup;  // run in a fresh directory, which holds the working directory work/
    bool bounded;
  } cases[] = {
      {"nowhere", "mkdir work && git init -q work/teskal", true},
      {"the user's configuration",
       "mkdir work && git config --global core.sshCommand 'ssh -F mine'", false},
      {"the checkout's own",
       "mkdir work && git init -q work/teskal && "
       "git -C work/teskal config core.sshCommand 'ssh -i deploy-key'",
       false},
      {"a file the checkout's configuration includes",
       "mkdir work && git init -q work/teskal && printf '[core]\\n\\tsshCommand = ssh -i k\\n' "
       "> inc && git -C work/teskal config include.path \"$PWD/inc\"",
       false},
      {"a repository around the working directory, with a checkout",
       "git init -q . && git config core.sshCommand 'ssh -i theirs' && mkdir -p work/teskal", true},
      {"a repository around the working directory, before the first clone",
       "git init -q . && git config core.sshCommand 'ssh -i theirs' && mkdir work", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir top;
    ScopedEnv home(EnvSettings{{"HOME", top.path().c_str()}});
    ASSERT_EQ(run(c.setup).status, 0);
    ASSERT_EQ(chdir("work"), 0);
    EXPECT_EQ(bounds().count("GIT_SSH_COMMAND"), c.bounded ? 1u : 0u);
  }
}

}  // namespace
