// The cluster service of the list benchmark (bench/list.sh): the test
// harness's loopback HTTPS fake, answering the platform's cluster look-up and
// token broker and serving the NeMo projects of cluster "c1" as pages of
// records. It writes a signed-in home for zrk and, once zrk has asked for a
// page, a curl configuration that makes zrk's requests: the cluster look-up,
// then every page, with zrk's own headers.
//
//   zrk_bench_list_server --home DIR [--pages 100] [--per-page 50] [--port 443]
//
// The namespace "one-page" holds the first page alone. It runs until it gets
// SIGTERM or SIGINT. DIR/server.env tells the script
// where the CA is and how large the records are once decoded.
//
// Every other list of the cluster service, and the platform's teams, it
// answers from DIR/records, read at each request (bench/list_leaves.sh
// writes it): a first line "N PER_PAGE [ENVELOPE]" (PER_PAGE 0: all N in one
// answer; ENVELOPE: the answer of a list that is no pages, its items at
// "@ITEMS@"), then the first record and the one every other record is, whose
// "{n}" is replaced by the record's number; an optional fourth line is the
// total the pages announce (total_results, total_pages), true or not.

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench/pages.hpp"
#include "core/file/file.hpp"
#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "sdk/tarnwellapi/nemo.hpp"
#include "testing/fake_server.hpp"
#include "testing/jwt.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = zrk::json;
namespace testkit = zrk::testkit;
namespace api = zrk::tarnwellapi;
namespace bench = zrk::bench;

const testkit::Fields kJSON = {{"Content-Type", "application/json"}};
constexpr std::string_view kPagesPath = "/tarnwell/nemo/projects";

// The heap a string holds beyond its own object (none while it is short).
size_t HeapOf(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }
size_t HeapOf(const std::optional<std::string>& s) { return s ? HeapOf(*s) : 0; }

// What the records of every page take in memory once decoded into the
// service's record type, as a vector holding them all.
size_t DecodedSize(const std::vector<std::string>& bodies) {
  size_t records = 0, heap = 0;
  for (const auto& body : bodies) {
    api::ListResponseNemoProjectResponse page;
    if (auto st = json::DecodeInto(std::string_view(body), page); !st) {
      fmt::print(stderr, "decoding a page: {}\n", st.error().Text());
      std::exit(1);
    }
    if (!page.Data) continue;
    for (const auto& r : *page.Data) {
      ++records;
      heap += HeapOf(r.CreatedAt) + HeapOf(r.Description) + HeapOf(r.ID) + HeapOf(r.Name) + HeapOf(r.UpdatedAt) +
              HeapOf(r.Workspace);
    }
  }
  return records * sizeof(api::NemoProjectResponse) + heap;
}

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The query of page n: the one zrk sent with its page number replaced.
std::string WithPage(std::string_view query, int n) {
  std::string out;
  bool replaced = false;
  for (size_t at = 0; at <= query.size();) {
    size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(at, end - at);
    if (!part.empty()) {
      if (!out.empty()) out += '&';
      if (part.starts_with("page=")) {
        out += fmt::format("page={}", n);
        replaced = true;
      } else {
        out += part;
      }
    }
    at = end + 1;
  }
  if (!replaced) out += fmt::format("{}page={}", out.empty() ? "" : "&", n);
  return out;
}

// The header lines of a curl configuration that send r's header fields.
std::string CurlHeaders(const testkit::RecordedRequest& r) {
  std::string out;
  for (const auto& [k, v] : r.headers) {
    // curl writes these itself, from the URL and the body.
    if (k == "Host" || k == "Content-Length") continue;
    out += fmt::format("header = {}\n", Quoted(k + ": " + v));
  }
  return out;
}

// A curl configuration making the requests zrk makes: the cluster look-up
// as zrk sent it (its body in bodyFile), then pages 1..pages as zrk asked
// for its first one, the same URL but for the page number, the same header
// fields, over one connection.
std::string CurlConfig(const testkit::RecordedRequest& lookup, const fs::path& bodyFile,
                       const testkit::RecordedRequest& r, int pages, const std::string& caFile) {
  // "next" resets every transfer option, the CA with them.
  const std::string ca = fmt::format("cacert = {}\n", Quoted(caFile));
  std::string out = ca + CurlHeaders(lookup);
  out += fmt::format("url = {}\ndata-binary = {}\noutput = \"/dev/null\"\nnext\n", Quoted(lookup.url),
                     Quoted("@" + bodyFile.string()));
  out += ca + CurlHeaders(r);
  const std::string base = fmt::format("https://{}{}", r.Header("Host").value_or(""), r.path);
  for (int n = 1; n <= pages; ++n)
    out += fmt::format("url = {}\noutput = \"/dev/null\"\n", Quoted(base + "?" + WithPage(r.query, n)));
  return out;
}

// The records of DIR/records: page `page` of them and whether more follow;
// none when the file cannot be read.
struct Records {
  long total = 0, perPage = 0;
  std::string envelope;  // the answer around the items ("@ITEMS@"); empty: pages
  std::string first, other;
  long announced = -1;  // the total the pages say there is; -1: the true one
};
std::optional<Records> ReadRecords(const fs::path& file) {
  auto text = zrk::file::ReadFile(file);
  if (!text) return std::nullopt;
  Records r;
  std::string_view t = *text;
  auto line = [&] {
    size_t end = std::min(t.find('\n'), t.size());
    std::string l(t.substr(0, end));
    t.remove_prefix(std::min(end + 1, t.size()));
    return l;
  };
  const std::string head = line();
  int used = 0;
  if (std::sscanf(head.c_str(), "%ld %ld%n", &r.total, &r.perPage, &used) != 2) return std::nullopt;
  r.envelope = head.substr(std::min<size_t>(used + 1, head.size()));
  r.first = line();
  r.other = line();
  // an optional fourth line: the total the pages announce, true or not
  if (const std::string a = line(); !a.empty()) r.announced = std::atol(a.c_str());
  return r;
}

// The items of records [from, to) joined by commas.
std::string Items(const Records& r, long from, long to) {
  std::string out;
  for (long n = from; n < to; ++n) {
    if (n > from) out += ',';
    std::string_view rec = n == 0 ? r.first : r.other;
    for (size_t at = 0;;) {
      size_t hole = rec.find("{n}", at);
      out += rec.substr(at, hole == std::string_view::npos ? rec.size() - at : hole - at);
      if (hole == std::string_view::npos) break;
      out += fmt::format("{:06}", n);
      at = hole + 3;
    }
  }
  return out;
}

int Usage() {
  fmt::print(stderr, "usage: zrk_bench_list_server --home DIR [--pages N] [--per-page N] [--port N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path home;
  int pages = 100, perPage = 50, port = 443;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    if (a == "--home")
      home = v;
    else if (a == "--pages")
      pages = std::atoi(v);
    else if (a == "--per-page")
      perPage = std::atoi(v);
    else if (a == "--port")
      port = std::atoi(v);
    else
      return Usage();
  }
  if (home.empty() || pages < 1 || perPage < 1) return Usage();

  // SIGTERM and SIGINT are waited for below, on this thread only.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::vector<std::string> bodies;
  for (int p = 1; p <= pages; ++p) bodies.push_back(bench::NemoProjectsPage(p, pages, perPage));
  size_t bodyBytes = 0;
  for (const auto& b : bodies) bodyBytes += b.size();

  testkit::FakeServer fake({.port = port});
  if (auto st = fake.Start(); !st) {
    fmt::print(stderr, "starting the fake: {}\n", st.error().Text());
    return 1;
  }

  // A signed-in default profile whose platform is the fake.
  json::Value cfg = {{"default",
                      {{"supported_clouds", json::Value::array()},
                       {"corvane_url", fake.Url("app.corvane.localhost")},
                       {"oidc_client_id", "zrk-cli"},
                       {"oidc_max_poll_time", 60}}}};
  const std::string access = testkit::UserJWT(std::chrono::hours(8));
  for (auto st : {zrk::file::MakeDirs(home / ".zrk" / "token_cache" / "default"),
                  zrk::file::WriteFileAtomic(home / ".zrk" / "config.json", cfg.dump()),
                  zrk::file::WriteFileAtomic(home / ".zrk" / "token_cache" / "default" / "access.token", access)})
    if (!st) {
      fmt::print(stderr, "writing the home: {}\n", st.error().Text());
      return 1;
    }

  const std::string edges =
      json::Value{{"data",
                   {{"clusters",
                     {{"edges", json::Value::array(
                                    {{{"node", {{"name", "c1"}, {"clientId", "c1-id"}, {"status", "ready"}}}}})}}}}}}
          .dump();
  // A cluster token with a readable expiry, as the broker issues: later runs
  // find it in the profile's cache, as they would after a first command.
  const std::string broker = json::Value{
      {"accessToken", testkit::UnsignedJWT({{"exp", testkit::UnixIn(std::chrono::hours(10))}})},
      {"idToken", "cid-1"},
      {"clusterUrl", "https://k8s.example:6443"},
      {"expiresIn", 36000}}.dump();
  // The list of the namespace "one-page": the first page alone, for the
  // memory a short list takes.
  const std::string onePage = bench::NemoProjectsPage(1, 1, perPage);
  std::once_flag curlConf;
  const fs::path curlFile = home / "curl.conf";
  const fs::path lookupFile = home / "lookup.json";
  std::optional<testkit::RecordedRequest> lookup;  // zrk's first cluster look-up
  std::mutex lookupMu;
  fake.SetResponder([&](const testkit::RecordedRequest& r) -> std::optional<testkit::Answer> {
    if (r.method == "POST" && r.path == "/cluster/graphql") {
      std::lock_guard lk(lookupMu);
      if (!lookup) lookup = r;
      return testkit::Answer{200, kJSON, edges};
    }
    if (r.method == "POST" && r.path == "/cluster/clusters/c1-id/token") return testkit::Answer{200, kJSON, broker};
    if (auto recs = ReadRecords(home / "records")) {
      // a platform list (or a get holding one): the answer around all items
      if (!recs->envelope.empty() && !r.path.starts_with("/tarnwell/")) {
        const size_t at = recs->envelope.find("@ITEMS@");
        return testkit::Answer{200, kJSON,
                               recs->envelope.substr(0, at) + Items(*recs, 0, recs->total) +
                                   recs->envelope.substr(std::min(at + 7, recs->envelope.size()))};
      }
      if (r.method == "POST" && r.path == "/teams/graphql")
        return testkit::Answer{200, kJSON, R"({"data":{"teams":{"edges":[)" + Items(*recs, 0, recs->total) + R"(]}}})"};
      if (r.method != "GET" || !r.path.starts_with("/tarnwell/")) return std::nullopt;
      long page = 1;
      if (auto at = r.query.find("page="); at != std::string::npos) page = std::atol(r.query.c_str() + at + 5);
      const long per = recs->perPage > 0 ? recs->perPage : std::max(recs->total, 1L);
      const long from = std::min((page - 1) * per, recs->total), to = std::min(page * per, recs->total);
      const long told = recs->announced >= 0 ? recs->announced : recs->total;
      const long pages = (told + per - 1) / per;
      // a list that is one object holding its items, not pages
      if (!recs->envelope.empty()) {
        const size_t at = recs->envelope.find("@ITEMS@");
        return testkit::Answer{200, kJSON,
                               recs->envelope.substr(0, at) + Items(*recs, 0, recs->total) +
                                   recs->envelope.substr(std::min(at + 7, recs->envelope.size()))};
      }
      return testkit::Answer{
          200, kJSON,
          fmt::format(
              R"({{"data":[{}],"object":"list","pagination":{{"current_page_size":{},"has_more":{},"page":{},"page_size":{},"total_pages":{},"total_results":{}}}}})",
              Items(*recs, from, to), to - from, to < recs->total ? "true" : "false", page, per, pages, told)};
    }
    if (r.method != "GET") return std::nullopt;
    std::call_once(curlConf, [&] {
      std::lock_guard lk(lookupMu);
      if (!lookup) {
        fmt::print(stderr, "a page was asked for before the cluster look-up\n");
        return;
      }
      for (auto st : {zrk::file::WriteFileAtomic(lookupFile, lookup->body),
                      zrk::file::WriteFileAtomic(curlFile, CurlConfig(*lookup, lookupFile, r, pages, fake.CaFile()))})
        if (!st) fmt::print(stderr, "writing the curl configuration: {}\n", st.error().Text());
    });
    int page = 1;
    std::string_view q = r.query;
    for (size_t at = 0; at < q.size();) {
      size_t end = std::min(q.find('&', at), q.size());
      if (q.substr(at, end - at).starts_with("page="))
        page = std::atoi(std::string(q.substr(at + 5, end - at - 5)).c_str());
      at = end + 1;
    }
    if (r.query.find("namespace=one-page") != std::string::npos) return testkit::Answer{200, kJSON, onePage};
    if (page < 1 || page > pages) return testkit::Answer{404, kJSON, R"({"detail":"Not Found"})"};
    return testkit::Answer{200, kJSON, bodies[page - 1]};
  });

  const std::string env = fmt::format("CA_FILE={}\nRECORDS={}\nBODY_BYTES={}\nDECODED_BYTES={}\n", fake.CaFile(),
                                      pages * perPage, bodyBytes, DecodedSize(bodies));
  if (auto st = zrk::file::WriteFileAtomic(home / "server.env", env); !st) {
    fmt::print(stderr, "writing server.env: {}\n", st.error().Text());
    return 1;
  }

  int sig = 0;
  sigwait(&stop, &sig);
  fake.Stop();
  return 0;
}
