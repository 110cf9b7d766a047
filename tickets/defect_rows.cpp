/*
 * Builds the description's rows by passing each value through wikiText and setting it between
 * fixed markup.
 */
#include "defect_rows.h"

#include "checkout.h"
#include "wiki.h"

std::string repoPath(const std::string& file) {
  // sizeof counts the terminating NUL, hence the - 1. The cut goes by length alone: "lib/xx/y.c"
  // gives "/y.c".
  constexpr std::size_t kCheckoutNameLength = sizeof kCheckoutDir - 1;
  return file.size() >= kCheckoutNameLength ? file.substr(kCheckoutNameLength) : "";
}

// Link texts escape "]" too: the link's own bracket ends them.
std::string fileRow(const std::string& file) {
  return "||File||[" + std::string(kCheckoutDir) + wikiText(repoPath(file), true) + "|";
}

std::string lineRow(const std::string& line) { return "||Line||[" + wikiText(line, true) + "|"; }

std::string messageRow(const std::string& msg) {
  return "||Defect Message||{color:red}" + wikiText(msg) + "{color}|";
}
