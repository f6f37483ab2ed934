// Times programs without a shell in between: each run is one posix_spawn and
// wait, its standard output on /dev/null, timed with CLOCK_MONOTONIC; the
// programs take turns, so that a change in the machine's load falls on all.
// Prints the median wall time of each, in milliseconds, one line each; with
// --cpu, each line also gives the median processor time (user and system,
// all its threads) of the program itself.
//
//   zrk_bench_exec_loop [--cpu] RUNS -- PROGRAM ARGS... [-- PROGRAM ARGS...]...
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool RunOnce(char** argv, std::vector<double>& wall, std::vector<double>& cpu) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  timespec a{}, b{};
  clock_gettime(CLOCK_MONOTONIC, &a);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    return false;
  }
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid) return false;
  clock_gettime(CLOCK_MONOTONIC, &b);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    return false;
  }
  wall.push_back((b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  cpu.push_back(ms(use.ru_utime) + ms(use.ru_stime));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool withCpu = argc > 1 && std::string(argv[1]) == "--cpu";
  const int first = withCpu ? 2 : 1;
  if (argc < first + 3 || std::string(argv[first + 1]) != "--") {
    std::fprintf(stderr, "usage: %s [--cpu] RUNS -- PROGRAM ARGS... [-- PROGRAM ARGS...]...\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[first]);
  if (runs < 1) {
    std::fprintf(stderr, "RUNS must be a positive number\n");
    return 2;
  }
  std::vector<std::vector<char*>> progs;
  for (int i = first + 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      progs.emplace_back();
    } else {
      progs.back().push_back(argv[i]);
    }
  }
  for (auto& p : progs) {
    if (p.empty()) {
      std::fprintf(stderr, "an empty program after --\n");
      return 2;
    }
    p.push_back(nullptr);
  }
  std::vector<std::vector<double>> times(progs.size()), cpu(progs.size());
  for (int r = 0; r < runs; ++r)
    for (size_t i = 0; i < progs.size(); ++i)
      if (!RunOnce(progs[i].data(), times[i], cpu[i])) return 1;
  for (size_t i = 0; i < progs.size(); ++i) {
    if (withCpu)
      std::printf("%.3f %.3f\n", Median(times[i]), Median(cpu[i]));
    else
      std::printf("%.3f\n", Median(times[i]));
  }
  return 0;
}
