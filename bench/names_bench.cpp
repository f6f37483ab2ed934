// The two readers that now take names beyond ASCII, on N such names beside N
// plain ones: the URL parser on a link's host of N labels ("bücher." against
// "buecher."), and the site inventory's check of a node's N local-pool
// devices ("/dev/disk/by-label/Données-i" against ".../Donnees-i"). Prints
// the median time of each, per MB, and their ratio per MB for each N: a
// ratio that grows with N is a cost that grows faster than the text. The
// two take turns, so that load falls on both alike.
//
//   zrk_bench_names [RUNS [N...]]      (default: 5 runs; N 1000 10000 100000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/url/url.hpp"
#include "internal/microcloud/inventory.hpp"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Ms(const std::function<void()>& run) {
  const auto from = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

std::string Link(std::size_t labels, bool unicode) {
  std::string host;
  for (std::size_t i = 0; i < labels; ++i)
    host += unicode ? "b\xc3\xbc"
                      "cher."
                    : "buecher.";
  return "https://" + host + "example/device?user_code=ABCD";
}

zrk::microcloud::Inventory Devices(std::size_t n, bool unicode) {
  zrk::microcloud::Inventory inv;
  zrk::microcloud::Node node;
  node.Name = "mc1";
  node.Disks.CephOSD = "/dev/sdb";
  for (std::size_t i = 0; i < n; ++i)
    node.Disks.LocalPool.push_back(std::string("/dev/disk/by-label/") +
                                   (unicode ? "Donn\xc3\xa9"
                                              "es-"
                                            : "Donnees-") +
                                   std::to_string(i));
  inv.Nodes.push_back(std::move(node));
  return inv;
}

std::size_t Bytes(const zrk::microcloud::Inventory& inv) {
  std::size_t b = 0;
  for (const auto& d : inv.Nodes[0].Disks.LocalPool) b += d.size();
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  std::vector<std::size_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  if (runs < 1 || std::find(sizes.begin(), sizes.end(), 0) != sizes.end()) {
    std::fprintf(stderr, "usage: zrk_bench_names [RUNS [N...]]\n");
    return 2;
  }
  std::printf("%-8s %8s %10s %10s %10s %10s %8s\n", "reader", "N", "plain ms", "names ms", "plain/MB", "names/MB",
              "ratio");
  for (const std::size_t n : sizes) {
    const std::string plainLink = Link(n, false), unicodeLink = Link(n, true);
    const auto plainInv = Devices(n, false), unicodeInv = Devices(n, true);
    std::vector<double> pu, uu, pi, ui;
    for (int i = 0; i < runs; ++i) {
      bool ok = true;
      pu.push_back(Ms([&] { ok &= zrk::url::Parse(plainLink, zrk::url::HostNames::kUnicode).has_value(); }));
      uu.push_back(Ms([&] { ok &= zrk::url::Parse(unicodeLink, zrk::url::HostNames::kUnicode).has_value(); }));
      // Validate's other rules refuse the bare node alike: both sides pay them.
      pi.push_back(Ms([&] { (void)plainInv.Validate(); }));
      ui.push_back(Ms([&] { (void)unicodeInv.Validate(); }));
      if (!ok) {
        std::fprintf(stderr, "the URL parser refuses the link of N = %zu\n", n);
        return 1;
      }
    }
    const auto row = [&](const char* name, double p, double u, std::size_t pb, std::size_t ub) {
      const double pPerMB = p / (pb / 1e6), uPerMB = u / (ub / 1e6);
      std::printf("%-8s %8zu %10.2f %10.2f %10.1f %10.1f %8.2f\n", name, n, p, u, pPerMB, uPerMB, uPerMB / pPerMB);
    };
    row("URL", Median(pu), Median(uu), plainLink.size(), unicodeLink.size());
    row("devices", Median(pi), Median(ui), Bytes(plainInv), Bytes(unicodeInv));
  }
  std::printf("(medians of %d runs each, in turns; ms per MB of names; ratio: names per MB / plain per MB)\n", runs);
  return 0;
}
