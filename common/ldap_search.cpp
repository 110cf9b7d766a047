#include "ldap_search.h"

#include "process.h"
#include "settings.h"

bool directoryAccess(DirectoryAccess* d, std::string* err) {
  return ldapServerUri(&d->uri, err) && ldapSearchBase(&d->base, err) &&
         ldapBind(&d->bindDn, &d->passwordFile, err);
}

std::string ldapsearchCommand(const DirectoryAccess& d) {
  std::string command = "/usr/bin/ldapsearch -x -H " + d.uri;
  if (!d.bindDn.empty())
    command += " -D " + shellQuote(d.bindDn) + " -y " + shellQuote(d.passwordFile);
  return command;
}
