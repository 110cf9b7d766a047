#include "waits.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "process.h"
#include "secret_file.h"
#include "settings.h"
#include "testing/peers.h"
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

// A password in REPO_CLONE_URL reaches git at fetch time, from the environment, for that address
// alone; the address git is given, and so every file of the checkout, goes without it. A real
// server that asks for it: git's http-backend behind basic authentication.
TEST_F(WaitsTest, GitGetsTheCredentialsOfTheCloneUrlFromTheEnvironmentAlone) {
  git(".", "init -q seed");
  makeCommit("seed", "a.cpp", "int a;\n", "Pat", "pat@orvex.test", "2024-03-01");
  run("mkdir repos && git clone -q --bare seed repos/teskal.git");
  const std::string password = "p@ss:w/rd";
  GitHttpServer server("server", dir_.path() + "/repos", "reader", password);
  ASSERT_FALSE(server.url().empty()) << "the git server did not start";
  const std::string url = "http://reader:p%40ss%3Aw%2Frd@" +
                          server.url().substr(std::string("http://").size()) + "/teskal.git";
  spit("pipeline.conf", "REPO_CLONE_URL=" + url + "\n");
  // A helper of the user's own that knows an older password, and no terminal to ask on.
  git(".",
      "config --global credential.helper '!f() { echo username=reader; echo password=old; }; f'");
  ScopedEnv clean(EnvSettings{{"GIT_CONFIG_COUNT", nullptr}, {"GIT_TERMINAL_PROMPT", "0"}});
  const std::string address = cloneAccess(url).address;
  EXPECT_EQ(address.find("reader"), std::string::npos) << address;
  EXPECT_NE(run("git clone -q " + shellQuote(address) + " plain 2>&1").status, 0);

  std::string err;
  ASSERT_TRUE(loadSettings(&err)) << err;
  const std::vector<EnvBound> given = outsideBounds();
  EnvSettings env;
  for (const EnvBound& b : given) env[b.name] = b.value.c_str();
  {
    ScopedEnv credentials(env);
    const RunResult r = run("git clone -q " + shellQuote(address) +
                            " teskal 2>&1 && git -C teskal "
                            "pull -q " +
                            shellQuote(address) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(run("grep -rl -e 'p@ss' -e 'p%40ss' teskal/.git").out, "");
    // Handed on to a program that applies them again (automate under the runner): no second
    // helper.
    std::size_t entries = 0;
    for (const EnvBound& b : outsideBounds()) entries += b.name.rfind("GIT_CONFIG_", 0) == 0;
    EXPECT_EQ(entries, 0u);
  }
  // Other configuration from the environment stays, and comes first.
  ScopedEnv theirs(EnvSettings{{"GIT_CONFIG_COUNT", "1"},
                               {"GIT_CONFIG_KEY_0", "http.sslVerify"},
                               {"GIT_CONFIG_VALUE_0", "true"}});
  std::map<std::string, std::string> b = bounds();
  EXPECT_EQ(b.at("GIT_CONFIG_COUNT"), "3");
  EXPECT_EQ(b.at("GIT_CONFIG_KEY_1"), "credential." + server.url() + ".helper");
  EXPECT_EQ(b.at("GIT_CONFIG_VALUE_1"), "");
  EXPECT_EQ(b.at("GIT_CONFIG_KEY_2"), "credential." + server.url() + ".helper");
  EXPECT_EQ(b.at("TESKAL_CLONE_PASSWORD"), password);
}

}  // namespace
