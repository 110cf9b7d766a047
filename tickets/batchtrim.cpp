// batchtrim: makes issuebatch's jj.txt valid JSON by removing the separator comma after the
// last issue object, the third character from the end of each line.
#include <iostream>
#include <sstream>
#include <string>

#include "exit_status.h"
#include "file_io.h"
#include "settings.h"

namespace {

// A line whose third character from the end is no comma holds no separator there (the payload
// without issues, or one trimmed already): it is kept as it is, so a second trim changes nothing.
std::string trimLine(std::string line) {
  if (line.size() >= 3 && line[line.size() - 3] == ',') line.erase(line.size() - 3, 1);
  return line;
}

}  // namespace

int main() {
  std::string err;
  if (!loadSettings(&err)) {
    std::cerr << "batchtrim: " << err << std::endl;
    return exit_status::kConfig;
  }
  std::string text;
  // A missing or unreadable jj.txt reads as empty and leaves an empty jj.txt.
  readFile("jj.txt", &text);

  std::string result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) result += trimLine(line);

  if (!write("jj.txt", result, &err)) {
    std::cerr << "batchtrim: cannot write " << err << "\n";
    return exit_status::kFailed;
  }
  return exit_status::kOk;
}
