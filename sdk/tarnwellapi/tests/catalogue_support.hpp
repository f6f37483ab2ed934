#pragma once
// What the catalogue declares, seen from outside the generated code: the
// operation stems (the generator's --list) and the raw methods of the
// generated ClientInterface (read from the generated header).

#include <cstdio>
#include <fstream>
#include <memory>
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

// The stems one area file declares, read from its operationId lines.
inline std::set<std::string> AreaStems(const std::string& file) {
  std::string dir = ZRK_CATALOGUE;
  dir = dir.substr(0, dir.rfind('/') + 1);
  std::ifstream in(dir + file);
  std::set<std::string> out;
  std::string line;
  const std::string key = "operationId:";
  while (std::getline(in, line)) {
    auto at = line.find(key);
    if (at == std::string::npos) continue;
    auto from = line.find_first_not_of(' ', at + key.size());
    auto to = line.find_last_not_of(" \r");
    if (from != std::string::npos && to >= from) out.insert(line.substr(from, to - from + 1));
  }
  return out;
}

// Names of the pure virtual methods of ClientInterface, one per raw method.
inline std::multiset<std::string> InterfaceMethods() {
  std::ifstream in(ZRK_OPERATIONS_HEADER);
  std::multiset<std::string> out;
  std::string line;
  bool inside = false;
  const std::string result = "virtual ::zrk::Expected<::zrk::http::Response> ";
  while (std::getline(in, line)) {
    if (line.rfind("class ClientInterface", 0) == 0) inside = true;
    else if (inside && line.rfind("};", 0) == 0) break;
    else if (inside) {
      auto at = line.find(result);
      if (at == std::string::npos) continue;
      auto from = at + result.size();
      out.insert(line.substr(from, line.find('(', from) - from));
    }
  }
  return out;
}

// The raw methods that belong to the given operations: the method of each
// stem and its WithBody form.
inline std::multiset<std::string> MethodsOf(const std::set<std::string>& stems) {
  std::multiset<std::string> out;
  for (auto& m : InterfaceMethods()) {
    const std::string suffix = "WithBody";
    bool raw = m.size() > suffix.size() && m.compare(m.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (stems.count(m) || (raw && stems.count(m.substr(0, m.size() - suffix.size())))) out.insert(m);
  }
  return out;
}

}  // namespace zrk::tarnwellapi::testing
