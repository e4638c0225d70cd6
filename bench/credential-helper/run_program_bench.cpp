// The cost of running a credential helper once, by the way the client notices that it ended:
// told by a pidfd (Linux) or looking with waitpid (Darwin's way, built with
// KORVANTA_WAIT_BY_LOOKING). run compares the two builds.
//
// Usage: run_program_bench RUNS PROGRAM [ARGUMENT...]
// Runs PROGRAM RUNS times (after three unmeasured runs), its input a URL as a `get` would send,
// and prints per run: wall milliseconds, processor milliseconds (this process and the
// programs), minor page faults (the same).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/cli/platform.h"

namespace {

namespace platform = cmd::client::platform;

struct Usage {
  double cpuMilliseconds = 0;
  long minorFaults = 0;
};

Usage usageSoFar() {
  Usage total;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total.cpuMilliseconds += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    total.minorFaults += usage.ru_minflt;
  }
  return total;
}

bool runOnce(const platform::ProgramRun& run) {
  const auto outcome = platform::runProgram(run);
  if (!outcome) std::fprintf(stderr, "%s\n", outcome.error().c_str());
  return outcome && outcome->exitStatus == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: run_program_bench RUNS PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const platform::ProgramRun run{.program = argv[2],
                                 .arguments = std::vector<std::string>(argv + 3, argv + argc),
                                 .environment = platform::currentEnvironment(),
                                 .input = "https://acme.korvanta.io"};
  for (int i = 0; i < 3; ++i) {
    if (!runOnce(run)) return 1;
  }
  const Usage before = usageSoFar();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    if (!runOnce(run)) return 1;
  }
  const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
  const Usage after = usageSoFar();
  std::printf("%.3f %.3f %.1f\n", wall.count() / runs,
              (after.cpuMilliseconds - before.cpuMilliseconds) / runs,
              static_cast<double>(after.minorFaults - before.minorFaults) / runs);
  return 0;
}
