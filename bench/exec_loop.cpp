// Times programs without a shell in between: each run is one posix_spawn and
// wait, its standard output on /dev/null, timed with CLOCK_MONOTONIC; the
// programs take turns, so that a change in the machine's load falls on all.
// Prints the median wall time of each, in milliseconds, one line each.
//
//   zrk_bench_exec_loop RUNS -- PROGRAM ARGS... [-- PROGRAM ARGS...]...
#include <fcntl.h>
#include <spawn.h>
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

bool RunOnce(char** argv, std::vector<double>& wall) {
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
  if (waitpid(pid, &status, 0) != pid) return false;
  clock_gettime(CLOCK_MONOTONIC, &b);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    return false;
  }
  wall.push_back((b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[2]) != "--") {
    std::fprintf(stderr, "usage: %s RUNS -- PROGRAM ARGS... [-- PROGRAM ARGS...]...\n", argv[0]);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<std::vector<char*>> progs;
  for (int i = 2; i < argc; ++i) {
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
  std::vector<std::vector<double>> times(progs.size());
  for (int r = 0; r < runs; ++r)
    for (size_t i = 0; i < progs.size(); ++i)
      if (!RunOnce(progs[i].data(), times[i])) return 1;
  for (size_t i = 0; i < progs.size(); ++i) std::printf("%.3f\n", Median(times[i]));
  return 0;
}
