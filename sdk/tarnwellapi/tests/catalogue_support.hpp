// What the area tests share: the catalogue read the two ways a test needs
// (the stems the generator loads from the whole catalogue, and the
// operations the area files declare), a server address and canned answers.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/strings.hpp"

#include "core/http/http.hpp"
#include "core/json/json.hpp"

namespace zrk::tarnwellapi::testing {

inline const std::string kServer = "https://c1.clusters.example.com/tarnwell/";

// An answer with the status, the body and a Content-Type (none when absent).
inline http::Response Reply(int status, std::string body, std::optional<std::string> contentType = "application/json") {
  http::Response r;
  r.status = status;
  r.statusText = std::to_string(status);
  if (contentType) r.headers.Set("Content-Type", *contentType);
  r.body = std::move(body);
  return r;
}

inline std::set<std::string> CatalogueStems() {
  // Quoted: the build tree may lie under a path with blanks.
  std::string cmd = ShellQuote(ZRK_APIGEN) + " --list " + ShellQuote(ZRK_CATALOGUE);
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

// A file beside the root.
inline std::string CatalogueFile(const std::string& file) {
  std::string root = ZRK_CATALOGUE;
  return root.substr(0, root.rfind('/') + 1) + file;
}

// The area files the root lists under x-areas, in order.
inline std::vector<std::string> AreaFiles() {
  std::ifstream in(ZRK_CATALOGUE);
  static const std::regex item(R"(^  - (\S+)\s*$)");
  std::vector<std::string> out;
  bool inside = false;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("x-areas:", 0) == 0) {
      inside = true;
    } else if (inside && std::regex_match(line, m, item)) {
      out.push_back(m[1]);
    } else if (inside && !line.empty() && line[0] != ' ' && line[0] != '#') {
      break;
    }
  }
  return out;
}

// One operation of an area file: its stem and the content type of its
// request body ("" when it takes none).
struct AreaOperation {
  std::string stem, body;
};

// The operations of one area file, in file order. The layout of the files
// keeps the method of an operation at four spaces, its operationId and
// requestBody at six and the body's content types at ten.
inline std::vector<AreaOperation> AreaOperations(const std::string& file) {
  std::ifstream in(CatalogueFile(file));
  // "<indent><word>:" with only white space after it: the word, else "".
  auto key = [](const std::string& line, size_t indent) -> std::string {
    if (line.size() <= indent || line.find_first_not_of(' ') != indent) return "";
    const auto colon = line.find(':', indent);
    if (colon == std::string::npos || line.find_first_not_of(" \t\r", colon + 1) != std::string::npos) return "";
    return line.substr(indent, colon - indent);
  };
  static const std::set<std::string> methods = {"get", "put", "post", "delete", "patch", "head", "options"};
  const std::string id = "      operationId:";
  std::vector<AreaOperation> out;
  bool inBody = false;
  for (std::string line; std::getline(in, line);) {
    if (methods.count(key(line, 4))) {
      out.push_back({});
      inBody = false;
    } else if (out.empty()) {
      continue;
    } else if (line.rfind(id, 0) == 0) {
      std::istringstream words(line.substr(id.size()));
      words >> out.back().stem;
    } else if (key(line, 6) == "requestBody") {
      inBody = true;
    } else if (auto type = key(line, 10); inBody && !type.empty()) {
      out.back().body = type;
      inBody = false;
    }
  }
  std::erase_if(out, [](const AreaOperation& op) { return op.stem.empty(); });
  return out;
}

inline std::set<std::string> AreaStems(const std::string& file) {
  std::set<std::string> out;
  for (auto& op : AreaOperations(file)) out.insert(op.stem);
  return out;
}

// The header generated for an area file ("kueue.yaml": kueue.hpp).
inline std::string AreaHeader(const std::string& file) {
  std::string header = ZRK_OPERATIONS_HEADER;
  return header.substr(0, header.rfind('/') + 1) + file.substr(0, file.rfind('.')) + ".hpp";
}

// Names of the pure virtual methods of ClientInterface, one per raw method.
inline std::multiset<std::string> InterfaceMethods() {
  std::ifstream in(ZRK_OPERATIONS_HEADER);
  std::multiset<std::string> out;
  std::string line;
  bool inside = false;
  const std::string result = "virtual ::zrk::Expected<::zrk::http::Response> ";
  while (std::getline(in, line)) {
    if (line.rfind("class ClientInterface", 0) == 0)
      inside = true;
    else if (inside && line.rfind("};", 0) == 0)
      break;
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

// Records what it is given and answers with one fixed response.
struct FakeDoer : http::HttpRequestDoer {
  std::vector<http::Request> seen;
  http::Response answer;
  Expected<http::Response> Do(const Context&, const http::Request& r) override {
    seen.push_back(r);
    return answer;
  }
};

// Decodes `in` as T and writes it back; a decoding failure gives "error".
template <class T>
std::string RoundTrip(std::string_view in) {
  auto v = json::Decode<T>(in);
  return v ? json::Encode(*v) : "error";
}

}  // namespace zrk::tarnwellapi::testing
