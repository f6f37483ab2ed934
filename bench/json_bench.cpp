// Decoding and encoding a list document of about 5 MB through the JSON
// module, next to nlohmann::json's parse and dump of the same text; and the
// list pages the cluster services decode (NeMo projects, workspaces) read
// into the generated records through the services' list envelope, next to
// nlohmann's parse of the same pages.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/pages.hpp"
#include "core/json/value.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/cluster.hpp"
#include "sdk/tarnwellapi/nemo.hpp"

namespace json = zrk::json;

namespace {

// Item nests this type under "resources", so a document has objects within objects. GpuShare is
// optional so that a record without a share differs from one whose share is 0.
struct Resources {
  double Cpu = 0;
  int64_t MemoryMiB = 0;
  std::optional<float> GpuShare;
};

// One record of the generated list. Between them its members cover strings, a map, an array, a
// nested object, integers, doubles, a bool and optionals, so one pass over the document exercises
// all of these kinds.
struct Item {
  std::string CreatedAt;
  std::string Description;
  std::string ID;
  std::map<std::string, std::string> Labels;
  std::string Name;
  std::optional<std::string> Owner;
  int64_t Replicas = 0;
  // The trailing underscore keeps the member from having the name of its own type, which C++ does
  // not allow within one class. The JSON key is set apart from it, in Record<Item>.
  Resources Resources_;
  bool Running = false;
  double Score = 0;
  std::vector<std::string> Tags;
};

struct Pagination {
  int64_t CurrentPageSize = 0;
  std::optional<bool> HasMore;
  std::optional<std::string> NextCursor;
  int64_t PageSize = 0;
};

// The root of the document. MakeDocument fills Data first and sets Object and Pagination_ only
// after its loop, while Sort stays unset.
struct ListEnvelope {
  std::vector<Item> Data;
  std::optional<std::string> Object;
  Pagination Pagination_;
  std::optional<std::string> Sort;
};

}  // namespace

// The specializations stand between two unnamed namespaces because C++ wants them in a namespace
// that encloses zrk::json. They must also come before the first Encode or Decode that needs them,
// here the one in MakeDocument.
template <>
struct zrk::json::Record<Resources> {
  static constexpr auto fields = std::make_tuple(json::Field("cpu", &Resources::Cpu),
                                                 json::Field("gpu_share", &Resources::GpuShare, json::OmitEmpty),
                                                 json::Field("memory_mib", &Resources::MemoryMiB));
};
template <>
struct zrk::json::Record<Item> {
  // Each entry ties a JSON key to a member by pointer, so a renamed member leaves the document's
  // text as it was, while a changed key string alters it.
  static constexpr auto fields =
      std::make_tuple(json::Field("created_at", &Item::CreatedAt), json::Field("description", &Item::Description),
                      json::Field("id", &Item::ID), json::Field("labels", &Item::Labels, json::OmitEmpty),
                      json::Field("name", &Item::Name), json::Field("owner", &Item::Owner, json::OmitEmpty),
                      json::Field("replicas", &Item::Replicas), json::Field("resources", &Item::Resources_),
                      json::Field("running", &Item::Running), json::Field("score", &Item::Score),
                      json::Field("tags", &Item::Tags, json::OmitEmpty));
};
template <>
struct zrk::json::Record<Pagination> {
  static constexpr auto fields = std::make_tuple(json::Field("current_page_size", &Pagination::CurrentPageSize),
                                                 json::Field("has_more", &Pagination::HasMore, json::OmitEmpty),
                                                 json::Field("next_cursor", &Pagination::NextCursor, json::OmitEmpty),
                                                 json::Field("page_size", &Pagination::PageSize));
};
template <>
struct zrk::json::Record<ListEnvelope> {
  static constexpr auto fields = std::make_tuple(
      json::Field("data", &ListEnvelope::Data), json::Field("object", &ListEnvelope::Object, json::OmitEmpty),
      json::Field("pagination", &ListEnvelope::Pagination_), json::Field("sort", &ListEnvelope::Sort, json::OmitEmpty));
};

namespace {

// A deterministic document of about `bytes` bytes.
std::string MakeDocument(size_t bytes) {
  ListEnvelope env;
  uint64_t seed = 42;
  // A linear congruential generator whose unsigned product wraps modulo 2^64. The shift keeps the
  // upper 31 bits, since the low bits of such a generator repeat after short periods. Each call
  // moves the shared seed on, so adding, dropping or reordering a call changes the values of all
  // that follows.
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  std::string text;
  // The size is tested against text, which is refreshed only at every 256th record. The loop
  // therefore ends on a multiple of 256 records, and the document runs past the asked size by up
  // to about one batch.
  for (int64_t i = 0; text.size() < bytes; ++i) {
    Item it;
    // Seconds run from 10 to 59, so they have two digits without padding.
    it.CreatedAt = fmt::format("2024-05-01T10:00:{}.5Z", 10 + i % 50);
    // The angle brackets, the ampersand and the two UTF-8 bytes of the accented letter put more
    // than plain ASCII letters through the string paths.
    it.Description = fmt::format("Workspace {} for the team's <training> & evaluation runs, caf\xc3\xa9", i);
    it.ID = fmt::format("ws-{}-{}", next(), i);
    it.Labels = {{"app", "notebook"}, {"team", fmt::format("t{}", i % 17)}, {"tier", i % 2 ? "gpu" : "cpu"}};
    it.Name = fmt::format("workspace-{}", i);
    // Records 0, 3, 6 and so on have no owner.
    if (i % 3) it.Owner = fmt::format("user{}@example.com", i % 101);
    it.Replicas = static_cast<int64_t>(next() % 8);
    it.Resources_.Cpu = static_cast<double>(next() % 6400) / 100.0;
    it.Resources_.MemoryMiB = static_cast<int64_t>(next() % 262144);
    // One record in four draws an extra number here, which shifts the sequence for later fields
    // too. Eighths are exact in binary, so the float holds the value without rounding: 99 gives
    // 12.375.
    if (i % 4 == 0) it.Resources_.GpuShare = static_cast<float>(next() % 100) / 8.0f;
    it.Running = i % 5 != 0;
    // Dividing by 7 gives mostly fractions that do not end, such as 1/7 = 0.142857..., so the
    // number code has long digit strings to write and read.
    it.Score = static_cast<double>(next() % 1000000) / 7.0;
    it.Tags = {"ml", fmt::format("team-{}", i % 9), "quota"};
    env.Data.push_back(std::move(it));
    // Encoding the whole list again gives its true size but costs more with each batch, which is
    // why it is not done per record.
    if (env.Data.size() % 256 == 0) text = json::Encode(env);
  }
  env.Object = "list";
  env.Pagination_ = {static_cast<int64_t>(env.Data.size()), true, std::string("c-next"), 100};
  return json::Encode(env);
}

const std::string& Document() {
  // Built at the first call and kept, so every benchmark of this document reads the same bytes.
  // Callers fetch it before their timed loop, which leaves its making out of the figures.
  static const std::string doc = MakeDocument(5 << 20);
  return doc;
}

// The result lives inside the loop body, so freeing the records is timed along with decoding them.
void BM_ModuleDecodeRecords(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    auto r = json::Decode<ListEnvelope>(doc);
    if (!r) state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_ModuleParseValue(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    auto r = json::Parse(doc);
    if (!r) state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// There is no error check because parse throws on malformed text by default.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// Decoding happens once, ahead of the loop, and only Encode is timed. The rate counts the bytes of
// the source document, not of the output, as in the other two encoding benchmarks, so that the
// three divide by the same size.
void BM_ModuleEncodeRecords(benchmark::State& state) {
  const std::string& doc = Document();
  auto env = json::Decode<ListEnvelope>(doc);
  for (auto _ : state) {
    std::string out = json::Encode(*env);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_ModuleMarshalValue(benchmark::State& state) {
  const std::string& doc = Document();
  auto v = json::Parse(doc);
  for (auto _ : state) {
    std::string out = json::Marshal(*v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  const std::string& doc = Document();
  auto v = nlohmann::json::parse(doc);
  for (auto _ : state) {
    std::string out = v.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// About 5 MB of one record kind, in the envelope of one list page.
const std::string& NemoProjectsDocument() {
  static const std::string doc = zrk::bench::NemoProjectsPage(1, 1, 20000);
  return doc;
}
const std::string& WorkspacesDocument() {
  // Far fewer records than the 20000 projects for a like size: at about 5 MB, some 870 bytes each
  // against some 260.
  static const std::string doc = zrk::bench::WorkspacesPage(6000);
  return doc;
}

// What tarnwell::List does with a page body once its status is checked.
template <class T>
void DecodeServicePage(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    // A new envelope for each round keeps records of the last one from being reused, so their
    // allocation is paid every time.
    zrk::tarnwell::detail::ListEnvelope<T> env;
    if (auto st = json::DecodeInto(std::string_view(doc), env); !st) state.SkipWithError(st.error().Text().c_str());
    // A decode can succeed and still find no list; this check keeps the time of such a run from
    // passing for that of decoding records.
    if (env.Data.empty()) state.SkipWithError("no records decoded");
    benchmark::DoNotOptimize(env);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void NlohmannParsePage(benchmark::State& state, const std::string& doc) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_ServiceDecodeNemoProjects(benchmark::State& state) {
  DecodeServicePage<zrk::tarnwellapi::NemoProjectResponse>(state, NemoProjectsDocument());
}
void BM_NlohmannParseNemoProjects(benchmark::State& state) { NlohmannParsePage(state, NemoProjectsDocument()); }
void BM_ServiceDecodeWorkspaces(benchmark::State& state) {
  DecodeServicePage<zrk::tarnwellapi::WorkspaceResponse>(state, WorkspacesDocument());
}
void BM_NlohmannParseWorkspaces(benchmark::State& state) { NlohmannParsePage(state, WorkspacesDocument()); }

// A page of n NeMo projects whose list key is repeated, each member holding
// one record (the last kept, the earlier ones read and dropped), beside the
// same records in one list: each handed on as a list command takes them
// (json::DecodeEach). Both are to cost what their records do.
std::string NemoProjectsMembers(int n, bool repeated) {
  const std::string page = zrk::bench::NemoProjectsPage(1, 1, n);
  // This relies on the page's layout: the first bracket opens the record list, and "object"
  // follows right after its end. The tail then starts at the comma before "object".
  const std::size_t from = page.find("[") + 1, to = page.rfind("],\"object\"");
  const std::string records = page.substr(from, to - from), tail = page.substr(to + 1);
  if (!repeated) return page;
  std::string out = "{";
  for (std::size_t at = 0; at < records.size();) {
    // Records are split where one object closes and the next opens, so no record may itself
    // contain that sequence. For {a},{b} the first end is 3 and the next start 4, past the comma,
    // giving "data":[{a}],"data":[{b}] before the tail. At least one record is needed, or the
    // tail's comma would follow the opening brace.
    std::size_t end = records.find("},{", at);
    end = end == std::string::npos ? records.size() : end + 1;
    out += (at ? ",\"data\":[" : "\"data\":[") + records.substr(at, end - at) + "]";
    at = end + (end < records.size() ? 1 : 0);
  }
  return out + tail;
}
void DecodeEachPage(benchmark::State& state, bool repeated) {
  // Made anew for each call, as it depends on the argument and the shape, but outside the timed
  // loop.
  const std::string doc = NemoProjectsMembers(static_cast<int>(state.range(0)), repeated);
  for (auto _ : state) {
    zrk::tarnwell::detail::ListEnvelope<zrk::tarnwellapi::NemoProjectResponse> env;
    std::int64_t n = 0;
    static constexpr std::string_view path[] = {"data"};
    if (auto st = json::DecodeEach<zrk::tarnwellapi::NemoProjectResponse>(
            std::string_view(doc), env, path,
            [&](zrk::tarnwellapi::NemoProjectResponse&) -> zrk::Status {
              ++n;
              return {};
            });
        !st)
      state.SkipWithError(st.error().Text().c_str());
    // Guards the meaning of the figures: one list must hand on all its records, a repeated key
    // just the single record of its last member.
    if (n != (repeated ? 1 : state.range(0))) state.SkipWithError("not the records the reader keeps");
  }
  // Counts the records in the text, not those handed on, so the two shapes can be compared per
  // record although the repeated one hands on a single record.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_DecodeEachOneList(benchmark::State& state) { DecodeEachPage(state, false); }
void BM_DecodeEachRepeatedKey(benchmark::State& state) { DecodeEachPage(state, true); }

}  // namespace

BENCHMARK(BM_ServiceDecodeNemoProjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseNemoProjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServiceDecodeWorkspaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParseWorkspaces)->Unit(benchmark::kMillisecond);
// The sizes grow tenfold, so a cost that rises faster than the number of records shows as a
// falling item rate.
BENCHMARK(BM_DecodeEachOneList)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEachRepeatedKey)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleDecodeRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleParseValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleEncodeRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModuleMarshalValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
