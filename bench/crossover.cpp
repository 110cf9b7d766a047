// Where one git log per path stops paying against the one walk: lastCommits asked both ways
// for a sampled day, run inside a checkout. bench/run builds it against build/automate and
// build/common when BENCH_CROSSOVER is set.
//
//   crossover TRACKED UNTRACKED SIZE SEED
// TRACKED and UNTRACKED list paths one a line; the day takes a tenth of SIZE (at least one)
// from UNTRACKED and the rest from TRACKED at random. Prints "PER_PATH_SECONDS WALK_SECONDS".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "history_walk.h"

namespace {

std::vector<std::string> readLines(const char* file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

double seconds(const std::set<std::string>& paths, HistoryQuery how) {
  const auto start = std::chrono::steady_clock::now();
  lastCommits(paths, how);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: crossover TRACKED UNTRACKED SIZE SEED\n");
    return 2;
  }
  const std::vector<std::string> tracked = readLines(argv[1]), untracked = readLines(argv[2]);
  const std::size_t size = std::strtoul(argv[3], nullptr, 10);
  std::mt19937 random(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  std::set<std::string> day;
  const std::size_t without = std::min(untracked.size(), (size + 9) / 10);
  while (day.size() < without) day.insert(untracked[random() % untracked.size()]);
  while (day.size() < size && day.size() < without + tracked.size())
    day.insert(tracked[random() % tracked.size()]);
  const double perPath = seconds(day, HistoryQuery::kPerPath);
  const double walk = seconds(day, HistoryQuery::kWalk);
  std::printf("%.3f %.3f\n", perPath, walk);
  return 0;
}
