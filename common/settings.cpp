#include "settings.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

struct Default {
  const char* name;
  const char* value;
};

// Keep in step with the settings table in README.md and pipeline.conf.example.
const Default kDefaults[] = {
    {"REPO_CLONE_URL", "https://git.orvex.example/orvex/teskal.git"},
    {"REPO_WEB_BASE", "https://git.orvex.example/orvex/teskal"},
    {"LDAP_SERVER", "ldap.orvex.example"},
    {"LDAP_SEARCH_BASE", "ou=Users,dc=orvex,dc=example"},
    {"DEFECT_LIST_SITE", "https://defects.orvex.example/"},
};

bool refuse(std::string* err, const char* name, const std::string& why) {
  *err = std::string(name) + ": " + why;
  return false;
}

bool hasControlOrSpace(const std::string& s) {
  for (unsigned char c : s)
    if (c <= ' ' || c == 0x7f) return true;
  return false;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// An address that goes unescaped into HTML attributes, JSON strings and wiki links.
bool webAddress(const char* name, std::string* value, std::string* err) {
  std::string v = settingValue(name);
  if (!startsWith(v, "http://") && !startsWith(v, "https://"))
    return refuse(err, name, "must be an http:// or https:// address, got \"" + v + "\"");
  if (hasControlOrSpace(v) || v.find_first_of("\"'<>\\|[]{}`") != std::string::npos)
    return refuse(err, name, "must not hold white space, quotes, <, >, \\, |, [, ], { or }");
  *value = v;
  return true;
}

}  // namespace

bool loadSettings(std::string* err) {
  (void)err;
  return true;
}

std::string settingValue(const char* name) {
  const char* env = std::getenv(name);
  if (env != nullptr && *env != '\0') return env;
  for (const auto& d : kDefaults)
    if (std::strcmp(d.name, name) == 0) return d.value;
  return "";
}

bool repoCloneUrl(std::string* value, std::string* err) {
  const char* name = "REPO_CLONE_URL";
  const std::string v = settingValue(name);
  if (v.empty() || v[0] == '-')
    return refuse(err, name, "must be a repository address, got \"" + v + "\"");
  if (hasControlOrSpace(v)) return refuse(err, name, "must not hold white space");
  std::string trimmed = v;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t cut = trimmed.find_last_of("/:");
  const std::string last = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
  if (last != "teskal.git")
    return refuse(err, name,
                  "its last path component must be teskal.git (the checkout is teskal/), got \"" +
                      v + "\"");
  *value = v;
  return true;
}

bool repoWebBase(std::string* value, std::string* err) {
  std::string v;
  if (!webAddress("REPO_WEB_BASE", &v, err)) return false;
  while (v.size() > 8 && v.back() == '/') v.pop_back();
  *value = v;
  return true;
}

bool defectListSite(std::string* value, std::string* err) {
  return webAddress("DEFECT_LIST_SITE", value, err);
}

bool ldapServerUri(std::string* value, std::string* err) {
  const char* name = "LDAP_SERVER";
  const std::string v = settingValue(name);
  const bool uri = startsWith(v, "ldap://") || startsWith(v, "ldaps://") || startsWith(v, "ldapi://");
  if (uri) {
    // Written unquoted into a shell script: only characters no shell interprets.
    for (unsigned char c : v)
      if (!std::isalnum(c) && std::strchr(".-_:/%[]", c) == nullptr)
        return refuse(err, name, "must be a host name or an ldap://, ldaps:// or ldapi:// URI without white space or shell characters, got \"" + v + "\"");
    *value = v;
    return true;
  }
  std::size_t colon = v.find(':');
  const std::string host = v.substr(0, colon);
  bool ok = !host.empty() && host[0] != '-';
  for (unsigned char c : host) ok = ok && (std::isalnum(c) || c == '.' || c == '-');
  if (colon != std::string::npos) {
    const std::string port = v.substr(colon + 1);
    ok = ok && !port.empty() && port.size() <= 5;
    for (unsigned char c : port) ok = ok && std::isdigit(c);
  }
  if (!ok)
    return refuse(err, name, "must be a host name (letters, digits, dots, hyphens, optional :port) or an ldap://, ldaps:// or ldapi:// URI, got \"" + v + "\"");
  *value = "ldap://" + v;
  return true;
}

bool ldapSearchBase(std::string* value, std::string* err) {
  const char* name = "LDAP_SEARCH_BASE";
  const std::string v = settingValue(name);
  if (v.find('\'') != std::string::npos)
    return refuse(err, name, "must not hold an apostrophe, got \"" + v + "\"");
  for (unsigned char c : v)
    if (c < ' ' || c == 0x7f) return refuse(err, name, "must not hold control characters");
  *value = v;
  return true;
}

bool ldapBind(std::string* dn, std::string* passwordFile, std::string* err) {
  const std::string d = settingValue("LDAP_BIND_DN");
  const std::string f = settingValue("LDAP_BIND_PASSWORD_FILE");
  if (d.empty() != f.empty())
    return refuse(err, d.empty() ? "LDAP_BIND_DN" : "LDAP_BIND_PASSWORD_FILE",
                  "LDAP_BIND_DN and LDAP_BIND_PASSWORD_FILE go together; set both or neither");
  if (d.find('\'') != std::string::npos)
    return refuse(err, "LDAP_BIND_DN", "must not hold an apostrophe");
  for (unsigned char c : d + f)
    if (c < ' ' || c == 0x7f)
      return refuse(err, "LDAP_BIND_DN", "LDAP_BIND_DN and LDAP_BIND_PASSWORD_FILE must not hold control characters");
  *dn = d;
  *passwordFile = f;
  return true;
}

bool scanJobs(int* jobs, std::string* err) {
  const char* name = "SCAN_JOBS";
  const std::string v = settingValue(name);
  if (v.empty()) {
    *jobs = 0;
    return true;
  }
  if (v == "auto") {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    *jobs = n > 0 ? static_cast<int>(n) : 1;
    return true;
  }
  bool digits = v.size() <= 4;
  for (unsigned char c : v) digits = digits && std::isdigit(c);
  const int n = digits ? std::atoi(v.c_str()) : 0;
  if (n < 1) return refuse(err, name, "must be a positive number or auto, got \"" + v + "\"");
  *jobs = n;
  return true;
}

bool scanBuildDir(std::string* dir, std::string* err) {
  const char* name = "SCAN_BUILD_DIR";
  const std::string v = settingValue(name);
  for (unsigned char c : v)
    if (c < ' ' || c == 0x7f) return refuse(err, name, "must not hold control characters");
  *dir = v;
  return true;
}
