#pragma once
// What the catalogue tests read: the stems the generator lists for the whole
// catalogue, and the stems one area file declares.

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>

namespace zrk::tarnwellapi::testing {

inline std::set<std::string> CatalogueStems() {
  std::string cmd = std::string(ZRK_APIGEN) + " --list " + ZRK_CATALOGUE;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::set<std::string> out;
  char line[256];
  while (p && fgets(line, sizeof line, p.get())) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    out.insert(s);
  }
  return out;
}

// The operationIds of one area file beside the root; the layout of the files
// keeps one per line.
inline std::set<std::string> AreaStems(const std::string& file) {
  std::string root = ZRK_CATALOGUE;
  std::ifstream in(root.substr(0, root.rfind('/') + 1) + file);
  static const std::regex id(R"(^\s+operationId:\s*(\S+)\s*$)");
  std::set<std::string> out;
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, id)) out.insert(m[1]);
  return out;
}

}  // namespace zrk::tarnwellapi::testing
