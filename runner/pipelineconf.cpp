// pipelineconf: the runner's view of the settings, and of text. Run in the working directory, it
// reads and checks the environment and ./pipeline.conf exactly as every program does, so that
// the runner refuses a bad file before any step starts and needs no parser of its own.
//
//   pipelineconf [NAME...]
//   pipelineconf --refused < SAID
//   pipelineconf --shown < TEXT
//
// Prints NUL-terminated records:
//   file NAME=VALUE     pipeline.conf sets NAME (and the environment does not)
//   secret NAME=VALUE   the same, for a setting whose value is a secret
//   env NAME            pipeline.conf sets NAME, but the environment wins
//   value NAME=VALUE    the value in force of each NAME asked for ("" when it has none)
//   export NAME=VALUE   what the outside programs need in the steps' environment (common/waits.h:
//                       bounds on their waits, only what the user has not set; git's credentials
//                       for a REPO_CLONE_URL that holds them)
//   clone ADDRESS       the address git is given for REPO_CLONE_URL: without the credentials it
//                       gets from the environment (common/secret_file.h, cloneAccess)
// With --refused it reads what a step said on standard error and prints the setting it names as
// refused (settings.h, refusedSetting), or nothing; with --shown it writes TEXT as the log and
// the terminal show it, line by line (common/shown_text.h: addresses without credentials, control
// characters escaped). The settings are not read then.
// Exit status: 0, 64 for a NAME that is no setting, 78 when the settings are refused (the
// refusal, on standard error, shows no address's credentials).
#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "exit_status.h"
#include "secret_file.h"
#include "settings.h"
#include "shown_text.h"
#include "waits.h"

namespace {

void record(const std::string& text) {
  std::cout << text;
  std::cout.put('\0');
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--refused") {
    const std::string said{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
    const std::string name = refusedSetting(said);
    if (!name.empty()) std::cout << name << std::endl;
    return exit_status::kOk;
  }
  if (argc == 2 && std::string(argv[1]) == "--shown") {
    for (std::string line; std::getline(std::cin, line);) std::cout << shownLine(line) << "\n";
    // A log on a full disk: said, so that the runner knows its log is lost.
    if (!std::cout.flush()) {
      std::cerr << "pipelineconf: cannot write the text: " << std::strerror(errno) << std::endl;
      return exit_status::kFailed;
    }
    return exit_status::kOk;
  }
  std::string err;
  if (!loadSettings(&err)) {
    std::cerr << "pipelineconf: " << withoutCredentials(err) << std::endl;
    return exit_status::kConfig;
  }
  for (int i = 1; i < argc; ++i) {
    if (findSetting(argv[i]) == nullptr) {
      std::cerr << "pipelineconf: " << argv[i] << ": unknown setting" << std::endl;
      return exit_status::kUsage;
    }
  }
  for (const FileSetting& f : fileSettings()) {
    if (settingSource(f.name.c_str()) == SettingSource::kEnvironment)
      record("env " + f.name);
    else
      record((findSetting(f.name)->secret ? "secret " : "file ") + f.name + "=" + f.value);
  }
  for (int i = 1; i < argc; ++i)
    record(std::string("value ") + argv[i] + "=" + settingValue(argv[i]));
  for (const EnvBound& b : outsideBounds()) record("export " + b.name + "=" + b.value);
  record("clone " + cloneAccess(settingValue("REPO_CLONE_URL")).address);
  return exit_status::kOk;
}
