// What the area tests share: the catalogue read the two ways a test needs
// (the stems the generator loads from the whole catalogue, and the stems one
// area file declares), a server address and canned answers.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/http/http.hpp"

namespace zrk::tarnwellapi::testing {

inline const std::string kServer = "https://c1.clusters.example.com/tarnwell/";

// An answer with the status, the body and a Content-Type (none when absent).
inline http::Response Reply(int status, std::string body,
                            std::optional<std::string> contentType = "application/json") {
  http::Response r;
  r.status = status;
  r.statusText = std::to_string(status);
  if (contentType) r.headers.Set("Content-Type", *contentType);
  r.body = std::move(body);
  return r;
}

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

// The operationIds of one area file beside the root, in file order; the layout
// of the files keeps one per line.
inline std::vector<std::string> AreaStemList(const std::string& file) {
  std::string root = ZRK_CATALOGUE;
  std::ifstream in(root.substr(0, root.rfind('/') + 1) + file);
  static const std::regex id(R"(^\s+operationId:\s*(\S+)\s*$)");
  std::vector<std::string> out;
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, id)) out.push_back(m[1]);
  return out;
}

inline std::set<std::string> AreaStems(const std::string& file) {
  auto list = AreaStemList(file);
  return {list.begin(), list.end()};
}

// One group of operations that the area is meant to hold.
struct StemGroup {
  std::string what;
  size_t count;
  std::vector<std::string> stems;
};

// The area file holds exactly the groups' operations, each group has the size
// it is meant to have, and the generator loads every one of them.
inline void ExpectAreaHolds(const std::string& file, const std::vector<StemGroup>& groups) {
  std::set<std::string> want;
  for (auto& g : groups) {
    EXPECT_EQ(g.stems.size(), g.count) << g.what;
    want.insert(g.stems.begin(), g.stems.end());
  }
  auto declared = AreaStemList(file);
  EXPECT_EQ(std::set<std::string>(declared.begin(), declared.end()), want) << file;
  EXPECT_EQ(declared.size(), want.size()) << file << " declares a stem twice";
  auto loaded = CatalogueStems();
  for (auto& s : want) EXPECT_TRUE(loaded.count(s)) << s << " is not in the loaded catalogue";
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
