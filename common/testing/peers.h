// The test peers, started and stopped the one way the demo uses too: through the helpers in
// testing/peers/ (tracker-sandbox, ldap-sandbox, silent-sandbox), which wait until the peer
// answers. Each object stops its peer when it goes, and the helper stops it anyway once this test
// process has ended, so a test that is killed leaves no server behind.
#pragma once

#include <string>

// The tracker stand-in, everything of it in `dir`.
class TrackerStandin {
 public:
  // `script`: the stand-in's --script JSON, none when empty; `env`: NAME=value words for it,
  // such as "STANDIN_TOKEN=secret".
  explicit TrackerStandin(const std::string& dir, const std::string& script = "",
                          const std::string& env = "");
  ~TrackerStandin() { stop(); }
  TrackerStandin(const TrackerStandin&) = delete;
  TrackerStandin& operator=(const TrackerStandin&) = delete;

  void stop();
  const std::string& port() const { return port_; }  // empty when it did not start
  std::string url() const { return "http://127.0.0.1:" + port_; }
  // Its request log: one JSON line per request (tracker-standin.js --help).
  std::string log() const { return dir_ + "/requests.log"; }
  std::string requests() const;
  // jq over the log's lines, slurped into one list; empty before the first request.
  std::string query(const std::string& filter) const;

 private:
  std::string dir_;
  std::string port_;
  bool running_ = false;
};

// A private slapd holding `ldif`, everything of it in `dir`.
class LdapSandbox {
 public:
  // `options`: "--require-bind" or nothing.
  LdapSandbox(const std::string& dir, const std::string& ldif, const std::string& options = "");
  ~LdapSandbox();
  LdapSandbox(const LdapSandbox&) = delete;
  LdapSandbox& operator=(const LdapSandbox&) = delete;

  const std::string& uri() const { return uri_; }  // empty when it did not start

 private:
  std::string dir_;
  std::string uri_;
};

// A server that takes every connection and never answers (a hung git server or directory),
// everything of it in `dir`.
class SilentServer {
 public:
  explicit SilentServer(const std::string& dir);
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  const std::string& address() const { return address_; }  // 127.0.0.1:PORT; empty: not started
  // How many connections it took so far, and how many of them are still open.
  int connections() const;
  int open() const;

 private:
  std::string dir_;
  std::string address_;
};

// A git server over http (git http-backend) that asks every request for the credentials of one
// account, as a hosting service does; everything of it in `dir`. It serves the bare
// repositories in `repos` (`repos`/teskal.git is url() + "/teskal.git").
class GitHttpServer {
 public:
  GitHttpServer(const std::string& dir, const std::string& repos, const std::string& user,
                const std::string& password);
  ~GitHttpServer();
  GitHttpServer(const GitHttpServer&) = delete;
  GitHttpServer& operator=(const GitHttpServer&) = delete;

  const std::string& url() const { return url_; }  // http://127.0.0.1:PORT; empty: not started
  // Its request log: one JSON line per request, with the user name it carried and the status.
  std::string log() const { return dir_ + "/requests.log"; }

 private:
  std::string dir_;
  std::string url_;
};

// Makes `path` and everything under it owned by another user, which git refuses to work in
// ("detected dubious ownership"). False where that cannot be done (it needs root).
bool giveToAnotherUser(const std::string& path);
