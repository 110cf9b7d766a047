/*
 * Runs the tests' peer servers through the helper programs under PEERS_DIR, by shell commands. A
 * constructor calls the helper's start with a directory and takes the peer's address from the
 * first line of its output; after a failed start the address stays empty and nothing is thrown
 * here, so a test has to check it. Stopping passes the same directory to the helper again. What a
 * peer has received is read from files in that directory.
 */
#include "testing/peers.h"

#include <unistd.h>

#include "process.h"
#include "testing/test_util.h"

namespace {

// PEERS_DIR is a macro the build has to define as a string.
const std::string kPeers = PEERS_DIR;

// The pid is taken in the test process; $$ in the command would name the short-lived shell.
std::string owner() { return " --owner " + std::to_string(getpid()); }

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

TrackerStandin::TrackerStandin(const std::string& dir, const std::string& script,
                               const std::string& env)
    : dir_(dir) {
  // The script is written into dir before the helper runs, so dir must exist by now.
  run("mkdir -p " + shellQuote(dir));
  std::string scriptArg;
  if (!script.empty()) {
    spit(dir + "/script.json", script);
    scriptArg = " --script " + shellQuote(dir + "/script.json");
  }
  // env goes in unquoted so that the shell splits it into several NAME=value words; a value with a
  // space needs the caller's own quotes.
  const RunResult r =
      run((env.empty() ? "" : "env " + env + " ") + shellQuote(kPeers + "/tracker-sandbox") +
          " start " + shellQuote(dir) + scriptArg + owner());
  // Set whatever the status, so stop() also runs after a failed start.
  running_ = true;
  const std::string url = firstLine(r.out);
  const std::string prefix = "http://127.0.0.1:";
  if (r.status == 0 && url.rfind(prefix, 0) == 0) port_ = url.substr(prefix.size());
}

void TrackerStandin::stop() {
  // Makes the destructor do nothing after an explicit stop().
  if (!running_) return;
  run(shellQuote(kPeers + "/tracker-sandbox") + " stop " + shellQuote(dir_));
  running_ = false;
}

std::string TrackerStandin::requests() const { return slurp(log()); }

std::string TrackerStandin::query(const std::string& filter) const {
  if (!exists(log())) return "";
  return run("jq -s -c " + shellQuote(filter) + " " + shellQuote(log())).out;
}

LdapSandbox::LdapSandbox(const std::string& dir, const std::string& ldif,
                         const std::string& options)
    : dir_(dir) {
  // options is unquoted, so an empty one adds no argument.
  const RunResult r = run(shellQuote(kPeers + "/ldap-sandbox") + " start " + shellQuote(dir) + " " +
                          shellQuote(ldif) + " " + options + owner());
  if (r.status == 0) uri_ = firstLine(r.out);
}

LdapSandbox::~LdapSandbox() {
  run(shellQuote(kPeers + "/ldap-sandbox") + " stop " + shellQuote(dir_));
}

SilentServer::SilentServer(const std::string& dir) : dir_(dir) {
  const RunResult r =
      run(shellQuote(kPeers + "/silent-sandbox") + " start " + shellQuote(dir) + owner());
  if (r.status == 0) address_ = firstLine(r.out);
}

SilentServer::~SilentServer() {
  run(shellQuote(kPeers + "/silent-sandbox") + " stop " + shellQuote(dir_));
}

GitHttpServer::GitHttpServer(const std::string& dir, const std::string& repos,
                             const std::string& user, const std::string& password)
    : dir_(dir) {
  // The password through the environment, as the helper takes it.
  const RunResult r = run("GIT_SERVER_PASSWORD=" + shellQuote(password) + " " +
                          shellQuote(kPeers + "/git-http-sandbox") + " start " + shellQuote(dir) +
                          " --root " + shellQuote(repos) + " --user " + shellQuote(user) + owner());
  if (r.status == 0) url_ = firstLine(r.out);
}

GitHttpServer::~GitHttpServer() {
  run(shellQuote(kPeers + "/git-http-sandbox") + " stop " + shellQuote(dir_));
}

namespace {

// A figure of DIR/connections ("taken N open M"); 0 before there is one.
int silentFigure(const std::string& dir, const std::string& word) {
  // In "taken 3 open 1", "open" is at 8 and its figure at 8 + 4 + 1 = 13; for "taken", stoi stops
  // at the space after 3.
  const std::string text = slurp(dir + "/connections");
  const std::size_t at = text.find(word + " ");
  return at == std::string::npos ? 0 : std::stoi(text.substr(at + word.size() + 1));
}

}  // namespace

int SilentServer::connections() const { return silentFigure(dir_, "taken"); }

int SilentServer::open() const { return silentFigure(dir_, "open"); }

bool giveToAnotherUser(const std::string& path) {
  // nobody: an account that owns nothing of ours, whoever runs the tests.
  return getuid() == 0 && run("chown -R 65534:65534 " + shellQuote(path)).status == 0;
}
