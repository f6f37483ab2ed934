// Reading a stream of N documents whose every later document starts with a
// byte-order mark ("...", the mark, "---"), next to the same N documents
// without the marks, by both readers of the YAML module: the tree (the site
// inventories) and the JSON text written without one (the settings files).
// Prints the median time of each, its time per MB and the ratio of the two
// per MB, for each N: a ratio that grows with N is a cost that grows faster
// than the text. The readers take turns, so that load falls on both alike.
//
//   zrk_bench_yaml [RUNS [N...]]      (default: 5 runs; N 25000 100000 400000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/yaml/yaml.hpp"

namespace {

std::string Documents(std::size_t n, bool marked) {
  const std::string later = std::string(marked ? "\xEF\xBB\xBF" : "") + "---\na: 1\n...\n";
  std::string text = "a: 1\n...\n";
  text.reserve(text.size() + (n - 1) * later.size());
  for (std::size_t i = 1; i < n; ++i) text += later;
  return text;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Milliseconds for one reading; false where the reader refuses the text.
template <class Read>
bool Time(Read read, const std::string& text, std::vector<double>& ms) {
  const auto from = std::chrono::steady_clock::now();
  const bool ok = read(text);
  ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {25000, 100000, 400000};
  if (runs < 1 || std::find(sizes.begin(), sizes.end(), 0) != sizes.end()) {
    std::fprintf(stderr, "usage: zrk_bench_yaml [RUNS [N...]]\n");
    return 2;
  }
  const struct {
    const char* name;
    bool (*read)(const std::string&);
  } readers[] = {
      {"tree", [](const std::string& t) { return zrk::yaml::Parse(t).has_value(); }},
      {"JSON text", [](const std::string& t) { return zrk::yaml::DecodeJSONText(t).has_value(); }},
  };
  std::printf("%-10s %8s %10s %10s %10s %10s %8s\n", "reader", "N", "plain ms", "marked ms", "plain/MB", "marked/MB",
              "ratio");
  for (const std::size_t n : sizes) {
    const std::string plain = Documents(n, false), marked = Documents(n, true);
    for (const auto& r : readers) {
      std::vector<double> p, m;
      for (int i = 0; i < runs; ++i) {
        if (!Time(r.read, plain, p) || !Time(r.read, marked, m)) {
          std::fprintf(stderr, "the %s reader refuses the documents of N = %zu\n", r.name, n);
          return 1;
        }
      }
      const double pm = Median(p), mm = Median(m);
      const double pPerMB = pm / (plain.size() / 1e6), mPerMB = mm / (marked.size() / 1e6);
      std::printf("%-10s %8zu %10.1f %10.1f %10.1f %10.1f %8.2f\n", r.name, n, pm, mm, pPerMB, mPerMB, mPerMB / pPerMB);
    }
  }
  std::printf("(medians of %d runs each, in turns; ms per MB of text; ratio: marked per MB / plain per MB)\n", runs);
  return 0;
}
