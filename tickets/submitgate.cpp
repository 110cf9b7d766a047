// submitgate: starts the ticket sender on a day with new defects; otherwise says why not and
// tells the scheduler through the exit status (submitgate.h: 1 no results.xml, 2 no defects
// today; 78 a setting refused).
#include "submitgate.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "exit_status.h"
#include "settings.h"

int main() {
  std::string err;
  if (!loadSettings(&err)) {
    std::cerr << "submitgate: " << err << std::endl;
    return exit_status::kConfig;
  }
  std::FILE* results = std::fopen("results.xml", "r");
  if (results == nullptr) {
    std::cout << "results.xml not found" << std::endl;
    return gate_status::kNoResults;
  }
  const int first = std::getc(results);
  std::fclose(results);
  if (first == EOF) {
    std::cout << "We don't have any Defects today" << std::endl;
    return gate_status::kNoDefects;
  }
  // The sender reports for itself; its status does not change ours.
  std::cout.flush();
  const int ignored = std::system("./jiraticketcreator.sh");
  (void)ignored;
  return gate_status::kSenderStarted;
}
