// ledger: the pipeline's day as one unit, over defects.db in the working directory.
//
//   ledger recover | begin | record | commit | fail CAUSE | summary
//
// (ledger.h says what each does.) Exit status: 0 done; 1 the day cannot go on (the reason on
// standard error); 64 wrong command line; 78 a setting refused.
#include <iostream>
#include <string>

#include "database.h"
#include "ledger.h"
#include "settings.h"

int main(int argc, char** argv) {
  const std::string usage =
      "usage: ledger recover | begin | record | commit | fail CAUSE | summary";
  const std::string command = argc >= 2 ? argv[1] : "";
  const bool withCause = command == "fail";
  if ((command != "recover" && command != "begin" && command != "record" && command != "commit" &&
       command != "summary" && !withCause) ||
      argc != (withCause ? 3 : 2)) {
    std::cerr << "ledger: " << usage << std::endl;
    return 64;
  }
  std::string err;
  if (!loadSettings(&err)) {
    std::cerr << "ledger: " << err << std::endl;
    return 78;
  }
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
  if (ok) return 0;
  std::cerr << "ledger " << command << ": " << err << std::endl;
  return 1;
}
