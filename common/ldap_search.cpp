/*
 * Gathers the directory settings, builds the start of an ldapsearch command line from them, and
 * turns a failed search's exit status into a day status with a cause and a remedy. The settings
 * are read first into a struct, which the other functions take as it is without reading settings
 * again. Apart from what is written into the caller's structs, no state is kept here.
 */
#include "ldap_search.h"

#include "exit_status.h"
#include "process.h"
#include "settings.h"

bool directoryAccess(DirectoryAccess* d, std::string* err) {
  // The chain stops at the first setting that fails, so *err comes from that one, and the fields
  // read before it may already be filled.
  return ldapServerUri(&d->uri, err) && ldapSearchBase(&d->base, err) &&
         ldapBind(&d->bindDn, &d->passwordFile, err);
}

std::string ldapsearchCommand(const DirectoryAccess& d) {
  std::string command = "/usr/bin/ldapsearch -x -H " + d.uri;
  // The bind DN decides alone: when it is empty, passwordFile is ignored and the search is
  // anonymous. Both values are quoted because /bin/sh splits the finished string.
  if (!d.bindDn.empty())
    command += " -D " + shellQuote(d.bindDn) + " -y " + shellQuote(d.passwordFile);
  return command;
}

bool directoryCheck(DirectoryCheck* d, std::string* err) {
  // On failure, server and timeout keep whatever they held before.
  if (!directoryAccess(&d->access, err)) return false;
  d->server = settingValue("LDAP_SERVER");
  d->timeout = settingValue("LDAPTIMEOUT");
  return true;
}

namespace {

LdapsearchMeaning meaning(int status, const std::string& cause, const std::string& fix) {
  LdapsearchMeaning m;
  m.status = status;
  m.cause = cause;
  m.fix = fix;
  return m;
}

LdapsearchMeaning wrong(const std::string& cause, const std::string& fix) {
  return meaning(exit_status::kConfig, cause, fix);
}

LdapsearchMeaning down(const std::string& cause, const std::string& fix) {
  return meaning(exit_status::kFailed, cause, fix);
}

}  // namespace

// Ask only after a failure: 0 has no case of its own and would come out as "ldapsearch failed
// (exit 0)".
LdapsearchMeaning ldapsearchMeaning(int exitStatus, const DirectoryCheck& d) {
  const std::string& base = d.access.base;
  const std::string& bind = d.access.bindDn;
  const std::string status = std::to_string(exitStatus);
  LdapsearchMeaning m;
  switch (exitStatus) {
    case 255:
      m = down("the directory server cannot be reached",
               "check LDAP_SERVER in pipeline.conf, and that the server runs and can be reached "
               "from here");
      break;
    case 254:
      m = down("the directory took the connection but did not answer within LDAPTIMEOUT=" +
                   d.timeout + " s",
               "check the directory server; LDAPTIMEOUT in pipeline.conf gives it longer");
      break;
    case 51:
    case 52:
      m = down("the directory is busy or unavailable (ldapsearch exit " + status + ")",
               "the next run does the day again; if it lasts, check the directory server");
      break;
    case 32:
      m = wrong("no such base: the directory holds no " + base,
                "set LDAP_SEARCH_BASE in pipeline.conf to the DN that holds the users");
      break;
    case 34:
      // The status does not tell which DN was malformed, so a bind DN is named too when one is
      // set. With base ou=x and no bind, the cause starts "invalid DN syntax in LDAP_SEARCH_BASE
      // (ou=x)".
      m = wrong("invalid DN syntax in LDAP_SEARCH_BASE (" + base + ")" +
                    (bind.empty() ? "" : " or LDAP_BIND_DN (" + bind + ")"),
                "set LDAP_SEARCH_BASE" + std::string(bind.empty() ? "" : " and LDAP_BIND_DN") +
                    " in pipeline.conf to a DN such as ou=Users,dc=example,dc=com");
      break;
    case 49:
      m = wrong("invalid credentials: the directory refused the bind as " +
                    (bind.empty() ? std::string("(anonymous)") : bind),
                "check LDAP_BIND_DN and the password in LDAP_BIND_PASSWORD_FILE (its whole "
                "content, no line end)");
      break;
    case 13:
      m = wrong("the directory wants a secure connection (confidentiality required)",
                "set LDAP_SERVER in pipeline.conf to the directory's ldaps:// address");
      break;
    case 48:
    case 50:
    case 53:
      m = wrong("the directory refused the search (ldapsearch exit " + status + ")",
                "set LDAP_BIND_DN and LDAP_BIND_PASSWORD_FILE in pipeline.conf to an account "
                "that may search " +
                    base);
      break;
    // These two come from the shell, not from a directory: 127 for a command not found, 126 for
    // one found but not executable.
    case 126:
    case 127:
      m = wrong("ldapsearch cannot be run", "install ldap-utils (tools/install-deps)");
      break;
    default:
      m = down("ldapsearch failed (exit " + status + ")",
               "see what ldapsearch said above and in the log");
      break;
  }
  // Appended after the switch, so a new case needs only its own text and must not add the server
  // itself.
  m.cause += " (LDAP_SERVER " + d.server + ", LDAP_SEARCH_BASE " + base + ")";
  return m;
}
