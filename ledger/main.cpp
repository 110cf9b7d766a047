// ledger: the pipeline's day as one unit, over defects.db in the working directory.
//
//   ledger recover | begin | record | commit | fail CAUSE | summary
//   ledger close [--begun] [--fetched=COMMIT] [--stopped=CAUSE | --stopped-by=STEP
//                --step-status=N] [--gate=STATUS|timeout] [--sender-run] [--rejected-before=N]
//                [--said=FILE] [--fix=TEXT] [--summary=FILE]
//
// (ledger.h and close.h say what each does; STEP is peercheck or ldap.sh.) Every command holds
// the working directory's lock (common/run_lock.h): inherited from the daily run that started
// it, or taken. Exit status (common/exit_status.h): 0 done (close: the day counted and nothing
// failed); 1 the day cannot go on, the reason on standard error (close: the day did not count,
// or the run failed); 64 wrong command line; 75 another run, or a program started by hand, holds
// the working directory (the holders named); 78 a setting refused (close goes on with the
// settings the runner handed on in the environment: the day's end is said all the same; close of
// a run a step stopped for a wrong setting: 78 as well).
#include <cstdlib>
#include <iostream>
#include <string>

#include "close.h"
#include "database.h"
#include "exit_status.h"
#include "ledger.h"
#include "list_reader.h"
#include "run_lock.h"
#include "settings.h"

namespace {

const char kUsage[] =
    "usage: ledger recover | begin | record | commit | fail CAUSE | summary | close [--begun] "
    "[--fetched=COMMIT] [--stopped=CAUSE | --stopped-by=peercheck|ldap.sh --step-status=N] "
    "[--gate=STATUS|timeout] [--sender-run] [--rejected-before=N] [--said=FILE] [--fix=TEXT] "
    "[--summary=FILE]";

bool count(const std::string& text, int* value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = std::atoi(text.c_str());
  return true;
}

// close's arguments into *run; false on one it does not know.
bool closeArguments(int argc, char** argv, RunFacts* run, std::string* summaryFile) {
  bool stepStatus = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
    const bool valued = eq != std::string::npos;
    if (name == "--begun" && !valued) {
      run->begun = true;
    } else if (name == "--sender-run" && !valued) {
      run->senderRun = true;
    } else if (name == "--fetched" && valued) {
      run->fetched = value;
    } else if (name == "--stopped" && valued) {
      run->stopped = true;
      run->cause = value;
    } else if (name == "--stopped-by" && (value == "peercheck" || value == "ldap.sh")) {
      run->stoppedBy = value;
    } else if (name == "--step-status" && valued) {
      if (!count(value, &run->stepStatus)) return false;
      stepStatus = true;
    } else if (name == "--gate" && valued) {
      run->gateRan = true;
      run->gateTimedOut = value == "timeout";
      if (!run->gateTimedOut && !count(value, &run->gateStatus)) return false;
    } else if (name == "--rejected-before" && valued) {
      if (!count(value, &run->rejectedBefore)) return false;
    } else if (name == "--said" && valued) {
      // The runner's lines; none when it left none.
      ListReader in(value);
      for (std::string line; in.next(&line);) run->said.push_back(line);
    } else if (name == "--fix" && valued) {
      run->fix = value;
    } else if (name == "--summary" && valued) {
      *summaryFile = value;
    } else {
      return false;
    }
  }
  // A run stops for one cause; a run that got to its end has a submitgate to judge.
  const bool stoppedBy = !run->stoppedBy.empty();
  if (stoppedBy != stepStatus || (stoppedBy && run->stopped)) return false;
  return run->stopped || stoppedBy || run->gateRan;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc >= 2 ? argv[1] : "";
  const bool withCause = command == "fail";
  RunFacts run;
  std::string summaryFile;
  const bool usable = command == "close"
                          ? closeArguments(argc, argv, &run, &summaryFile)
                          : (command == "recover" || command == "begin" || command == "record" ||
                             command == "commit" || command == "summary" || withCause) &&
                                argc == (withCause ? 3 : 2);
  if (!usable) {
    std::cerr << "ledger: " << kUsage << std::endl;
    return exit_status::kUsage;
  }
  std::string err;
  if (!loadSettings(&err)) {
    std::cerr << "ledger: " << err << std::endl;
    if (command != "close") return exit_status::kConfig;
  }
  switch (takeRunLock(&err)) {
    case RunLock::kHeld:
      break;
    case RunLock::kBusy:
      std::cerr << "ledger " << command << ": " << err << std::endl;
      return exit_status::kBusy;
    case RunLock::kFailed:
      std::cerr << "ledger " << command << ": " << err << std::endl;
      return exit_status::kFailed;
  }
  if (command == "close") return closeDay(run, summaryFile, std::cout, std::cerr);

  sqlite::Database db;
  bool ok = openDatabase(&db, &err);
  if (ok) {
    if (command == "recover")
      ok = recoverDay(db, std::cout, &err);
    else if (command == "begin")
      ok = beginDay(db, std::cout, &err);
    else if (command == "record")
      ok = recordDay(db, std::cout, &err);
    else if (command == "commit")
      ok = commitDay(db, std::cout, &err);
    else if (command == "summary")
      ok = summaryDay(db, std::cout, &err);
    else
      ok = failDay(db, argv[2], std::cout, &err);
  }
  if (ok) return exit_status::kOk;
  // A fault of defects.db itself gets its own cause and fix, which the runner says.
  DatabaseTrouble trouble;
  if (databaseTrouble(db, err, &trouble))
    std::cerr << "ledger " << command << ": " << trouble.cause << "\nledger " << command
              << ": fix: " << trouble.fix << std::endl;
  else
    std::cerr << "ledger " << command << ": " << err << std::endl;
  return exit_status::kFailed;
}
