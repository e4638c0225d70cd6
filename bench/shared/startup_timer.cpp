// Times two commands run in turn, pair by pair, so that both meet the same machine load.
// Prints, in microseconds: each one's median wall time and the median of the paired wall-time
// differences, then the same three figures for the CPU time the child used (user and system),
// which waiting for a busy processor does not inflate.
// Usage: bench_startup_timer RUNS -- COMMAND_A... -- COMMAND_B...
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

struct Timing {
  double wall;
  double cpu;
};

Timing run(std::vector<char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t child;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return {std::chrono::duration<double, std::micro>(end - start).count(),
          micros(usage.ru_utime) + micros(usage.ru_stime)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: %s RUNS -- COMMAND_A... -- COMMAND_B...\n", argv[0]);
    return 2;
  }
  int runs = std::atoi(argv[1]);
  std::vector<char*> first, second;
  std::vector<char*>* filling = &first;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0 && filling == &first) {
      filling = &second;
      continue;
    }
    filling->push_back(argv[i]);
  }
  if (first.empty() || second.empty() || runs < 1) return 2;
  first.push_back(nullptr);
  second.push_back(nullptr);

  for (int i = 0; i < 10; ++i) run(first), run(second);  // warm-up
  std::vector<double> wallA, wallB, wallDifference, cpuA, cpuB, cpuDifference;
  for (int i = 0; i < runs; ++i) {
    // Alternate which goes first so neither always follows the other.
    Timing a, b;
    if (i % 2 == 0) {
      a = run(first);
      b = run(second);
    } else {
      b = run(second);
      a = run(first);
    }
    wallA.push_back(a.wall);
    wallB.push_back(b.wall);
    wallDifference.push_back(b.wall - a.wall);
    cpuA.push_back(a.cpu);
    cpuB.push_back(b.cpu);
    cpuDifference.push_back(b.cpu - a.cpu);
  }
  std::printf("%.0f %.0f %.0f %.0f %.0f %.0f\n", median(wallA), median(wallB),
              median(wallDifference), median(cpuA), median(cpuB), median(cpuDifference));
  return 0;
}
