// dashboard_bench_db: makes the benchmark's defects.db (see generateDefectsDb).
//
//   dashboard_bench_db PATH SCANS OPEN FIXED
#include <cstdlib>
#include <iostream>
#include <string>

#include "testing/fixture.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: dashboard_bench_db PATH SCANS OPEN FIXED\n";
    return 64;
  }
  std::string err;
  if (!generateDefectsDb(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                         &err)) {
    std::cerr << "dashboard_bench_db: " << err << "\n";
    return 1;
  }
  return 0;
}
