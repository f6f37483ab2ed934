// The generated forms on a small catalogue of their own: records that keep
// unlisted members, discriminated and plain unions, an object one-of with
// fixed members, streamed uploads, and the files one area edit rewrites.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/base/strings.hpp"
#include "core/json/value.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/training_records.hpp"
#include "sdk/tarnwellapi/uploads.hpp"
#include "testing/temp_dir.hpp"

namespace zrk::tarnwellapi {
namespace {

// ---- records that keep their unlisted members -------------------------------------

TEST(TarnwellExtras, RoundTrips) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      // Required members are written even when nothing was read.
      {"{}", R"({"model":"","training":{"name":""}})"},
      {"null", R"({"model":"","training":{"name":""}})"},
      // Unlisted members stay at their own level; all keys come out sorted.
      {R"({"zeta":[1,2],"training":{"name":"t","foo":{"b":1,"a":2}},"model":"m","alpha":null})",
       R"({"alpha":null,"model":"m","training":{"foo":{"a":2,"b":1},"name":"t"},"zeta":[1,2]})"},
      // Keys bind exactly: "Model" is an unlisted member beside "model".
      {R"({"model":"m","Model":"x","training":{"name":""}})", R"({"Model":"x","model":"m","training":{"name":""}})"},
      // A listed optional member given null is absent.
      {R"({"epochs":null,"model":"m","training":{"name":""}})", R"({"model":"m","training":{"name":""}})"},
      // One that may be null holds the null it was given.
      {R"({"notes":null,"model":"m","training":{"name":""}})", R"({"model":"m","notes":null,"training":{"name":""}})"},
      {R"({"notes":"n","model":"m","training":{"name":""}})", R"({"model":"m","notes":"n","training":{"name":""}})"},
      // float32 in its shortest form; whole numbers that fit 64 bits stay exact.
      {R"({"learning_rate":0.0001,"model":"","training":{"name":""},"big":12345678901234567890,"neg":-9223372036854775808,"f":1.50,"huge":123456789012345678901234})",
       R"({"big":12345678901234567890,"f":1.5,"huge":1.2345678901234569e+23,"learning_rate":0.0001,"model":"","neg":-9223372036854775808,"training":{"name":""}})"},
      {R"({"labels":{},"model":"","training":{"name":""}})", R"({"labels":{},"model":"","training":{"name":""}})"},
  };
  for (const auto& c : cases) {
    auto spec = json::Decode<Spec>(c.in);
    ASSERT_TRUE(spec) << c.in << ": " << spec.error().Text();
    auto out = spec->MarshalJSON();
    ASSERT_TRUE(out) << c.in;
    EXPECT_EQ(*out, c.out) << c.in;
    EXPECT_EQ(json::Encode(*spec), c.out) << c.in;  // the writer goes through the same codec
  }
}

TEST(TarnwellExtras, DecodingFailures) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"epochs":2.5})", "error reading 'epochs': json: cannot unmarshal number 2.5 into value of type int64"},
      {R"({"epochs":1e3})", "error reading 'epochs': json: cannot unmarshal number 1e3 into value of type int64"},
      {R"({"training":{"steps":"x"}})",
       "error reading 'training': error reading 'steps': json: cannot unmarshal string into value of type int64"},
      {"[1]", "json: cannot unmarshal array into value of type object"},
      {R"({"model":"m",)", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    Spec spec;
    spec.Model = "kept";
    Status s = spec.UnmarshalJSON(c.in);
    ASSERT_FALSE(s) << c.in;
    EXPECT_EQ(s.error().Text(), c.want) << c.in;
    EXPECT_EQ(spec.Model, "kept") << c.in;
  }
}

TEST(TarnwellExtras, GetSetAndRedecoding) {
  Spec spec;
  EXPECT_FALSE(spec.Get("model"));
  EXPECT_FALSE(spec.AdditionalProperties);  // Get creates nothing

  ASSERT_TRUE(spec.UnmarshalJSON(R"({"model":"m","training":{"name":"t"},"x":1,"y":"z"})"));
  EXPECT_FALSE(spec.Get("model"));  // listed keys are never unlisted members
  ASSERT_TRUE(spec.Get("x"));
  EXPECT_EQ(spec.Get("x")->value(), 1);

  // A document with unlisted members replaces them all; one without leaves them.
  ASSERT_TRUE(spec.UnmarshalJSON(R"({"w":true})"));
  EXPECT_FALSE(spec.Get("x"));
  ASSERT_TRUE(spec.UnmarshalJSON(R"({"model":"n"})"));
  EXPECT_TRUE(spec.Get("w"));
  EXPECT_EQ(spec.Model, "n");

  // Set under a listed key wins over the field when written.
  spec.Set("model", json::Value("from-set"));
  EXPECT_EQ(*spec.MarshalJSON(), R"({"model":"from-set","training":{"name":"t"},"w":true})");
}

TEST(TarnwellExtras, EncodingFailuresGiveNoText) {
  Spec listed;
  listed.LearningRate = std::numeric_limits<float>::quiet_NaN();
  Spec extra;
  extra.Set("bad", json::Value(std::nan("")));
  Spec nested;
  nested.Training.Set("inner", json::Value(INFINITY));
  struct Case {
    const Spec* spec;
    const char* want;
  } cases[] = {
      {&listed, "error marshaling 'learning_rate': json: unsupported value: NaN"},
      {&extra, "error marshaling 'bad': json: unsupported value: NaN"},
      {&nested, "error marshaling 'training': error marshaling 'inner': json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) {
    auto out = c.spec->MarshalJSON();
    ASSERT_FALSE(out) << c.want;
    EXPECT_EQ(out.error().Text(), c.want);
  }
}

// ---- unions ---------------------------------------------------------------------------

TEST(TarnwellUnion, EmptyUnionFailsToRead) {
  Source empty;
  EXPECT_EQ(empty.AsSourceS3().error().Text(), "unexpected end of JSON input");
  EXPECT_EQ(empty.Discriminator().error().Text(), "unexpected end of JSON input");
  EXPECT_EQ(empty.ValueByDiscriminator().error().Text(), "unexpected end of JSON input");
  EXPECT_EQ(*empty.MarshalJSON(), "null");
  StoredFile_Mode mode;
  EXPECT_FALSE(mode.AsStoredFileMode0());
  EXPECT_FALSE(mode.AsStoredFileMode1());
}

TEST(TarnwellUnion, DiscriminatorIsMergedIn) {
  SourceS3 s3;
  s3.Bucket = "b";
  s3.Type = "pvc";  // the table's value wins
  SourceHub hub;    // has no member of the discriminator
  hub.Repo = "r";
  struct Case {
    std::string name;
    std::function<Status(Source&)> from;
    std::string want;
    size_t alternative;
  } cases[] = {
      {"s3", [&](Source& u) { return u.FromSourceS3(s3); }, R"({"bucket":"b","type":"s3"})", 1},
      {"hub", [&](Source& u) { return u.FromSourceHub(hub); }, R"({"repo":"r","type":"hub"})", 2},
      {"merge hub into nothing", [&](Source& u) { return u.MergeSourceHub(hub); }, R"({"repo":"r","type":"hub"})", 2},
  };
  for (auto& c : cases) {
    Source u;
    ASSERT_TRUE(c.from(u)) << c.name;
    EXPECT_EQ(*u.MarshalJSON(), c.want) << c.name;
    auto alt = u.ValueByDiscriminator();
    ASSERT_TRUE(alt) << c.name;
    EXPECT_EQ(alt->index(), c.alternative) << c.name;
  }
  Source other;
  ASSERT_TRUE(other.UnmarshalJSON(R"({"type":"gcs"})"));
  EXPECT_EQ(other.ValueByDiscriminator().error().Text(), "unknown discriminator value: gcs");
  ASSERT_TRUE(other.UnmarshalJSON("null"));
  EXPECT_EQ(other.ValueByDiscriminator().error().Text(), "unknown discriminator value: ");
}

TEST(TarnwellUnion, MergeKeepsNumberTextsAndSortsKeys) {
  struct Case {
    const char* held;
    const char* want;
  } cases[] = {
      {R"({"type":"s3","size":1.50,"big":12345678901234567890123,"bucket":"old","n":[1.0,{"x":2.50}]})",
       R"({"big":12345678901234567890123,"bucket":"old","n":[1.0,{"x":2.50}],"repo":"r","size":1.50,"type":"hub"})"},
      {"null", "null"},                                               // a held null stays null
      {"", R"({"repo":"r","type":"hub"})"},                           // an empty union gets what From gives
      {R"({"a":1} trailing)", R"({"a":1,"repo":"r","type":"hub"})"},  // what follows the value is not read
  };
  SourceHub hub;
  hub.Repo = "r";
  for (const auto& c : cases) {
    Source u;
    ASSERT_TRUE(u.UnmarshalJSON(c.held));
    ASSERT_TRUE(u.MergeSourceHub(hub)) << c.held;
    EXPECT_EQ(*u.MarshalJSON(), c.want) << c.held;
  }
}

TEST(TarnwellUnion, FailedFromOrMergeKeepsTheHeldText) {
  SourceS3 bad;
  bad.Size = std::numeric_limits<float>::infinity();
  SourceHub hub;
  struct Case {
    std::string name;
    const char* held;
    std::function<Status(Source&)> op;
    std::string want;
  } cases[] = {
      {"from, encoding fails", R"({"type":"hub","repo":"x"})", [&](Source& u) { return u.FromSourceS3(bad); },
       "json: unsupported value: +Inf"},
      {"merge, encoding fails", R"({"type":"hub","repo":"x"})", [&](Source& u) { return u.MergeSourceS3(bad); },
       "json: unsupported value: +Inf"},
      {"merge into no JSON", "{", [&](Source& u) { return u.MergeSourceHub(hub); },
       "error in data JSON: unexpected end of JSON input"},
  };
  for (auto& c : cases) {
    Source u;
    ASSERT_TRUE(u.UnmarshalJSON(c.held));
    Status s = c.op(u);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().Text(), c.want) << c.name;
    EXPECT_EQ(u.union_.text, c.held) << c.name;
  }
}

TEST(TarnwellUnion, StringOrObject) {
  StoredFile_Mode m;
  ASSERT_TRUE(m.FromStoredFileMode0("abc"));
  EXPECT_EQ(*m.MarshalJSON(), R"("abc")");
  EXPECT_FALSE(m.AsStoredFileMode1());
  EXPECT_EQ(*m.AsStoredFileMode0(), "abc");
  ASSERT_TRUE(m.MergeStoredFileMode0("def"));  // a text patch changes nothing
  EXPECT_EQ(*m.MarshalJSON(), R"("abc")");

  StoredFile_Mode obj;
  ASSERT_TRUE(obj.MergeStoredFileMode0("x"));
  EXPECT_EQ(*obj.MarshalJSON(), "{}");
  ModeObject patch;
  patch["z"] = json::Value(1);
  patch["a"] = json::Value::parse(R"({"b":2})");
  ASSERT_TRUE(obj.MergeStoredFileMode1(patch));
  EXPECT_EQ(*obj.MarshalJSON(), R"({"a":{"b":2},"z":1})");

  // Inside a record the union is read and written as held.
  auto f = json::Decode<StoredFile>(R"({"mode":{"k":"v"},"path":"p"})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Mode->AsStoredFileMode1()->at("k").value(), "v");
  EXPECT_EQ(json::Encode(*f), R"({"mode":{"k":"v"},"path":"p"})");
}

TEST(TarnwellUnion, ObjectOneOfWithFixedMembers) {
  auto sink = json::Decode<Sink>(R"({"kind":"pvc","claim":"c","name":"n","retries":2})");
  ASSERT_TRUE(sink) << sink.error().Text();
  EXPECT_EQ(sink->Name, "n");
  EXPECT_EQ(sink->Retries, 2);
  EXPECT_EQ(*sink->Discriminator(), "pvc");
  EXPECT_EQ(sink->AsSinkPvc()->Claim, "c");

  // The fixed members are laid over the variant's object.
  SinkS3 s3;
  s3.Uri = "u";
  ASSERT_TRUE(sink->FromSinkS3(s3));
  sink->Name = "n2";
  sink->Retries.reset();
  EXPECT_EQ(json::Encode(*sink), R"({"kind":"s3","name":"n2","uri":"u"})");

  Sink fresh;
  fresh.Name = "only";
  EXPECT_EQ(json::Encode(fresh), R"({"name":"only"})");
  Sink scalar;
  ASSERT_TRUE(scalar.UnmarshalJSON("3"));
  EXPECT_FALSE(json::TryEncode(scalar));
  EXPECT_FALSE(json::Decode<Sink>(R"("text")"));
}

// ---- streamed uploads ------------------------------------------------------------------

TEST(TarnwellUpload, BuilderStreamsTheBody) {
  UploadFileParams p;
  p.Path = "dir/a b.bin";
  p.AccessToken = "tok";
  size_t calls = 0;
  http::BodyReader reader = [&](char*, size_t) -> Expected<size_t> {
    ++calls;
    return 0;
  };
  auto req = NewUploadFileRequestWithBody("https://c.example/tarnwell/", "ds1", &p, "application/octet-stream", reader,
                                          1u << 30);
  ASSERT_TRUE(req) << req.error().Text();
  EXPECT_EQ(req->method, "PUT");
  EXPECT_EQ(req->url, "https://c.example/tarnwell/datasets/ds1/files?path=dir%2Fa+b.bin");
  EXPECT_EQ(req->headers.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(req->headers.Get("Cookie"), "access_token=tok");
  EXPECT_FALSE(req->body);
  ASSERT_TRUE(req->stream);
  EXPECT_EQ(req->stream->length, 1u << 30);
  EXPECT_EQ(calls, 0u);  // nothing is read before sending

  // Without a record: no query, no cookie.
  auto bare = NewUploadFileRequestWithBody("https://c.example/tarnwell/", "ds1", nullptr, "text/plain", reader, 0);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->url, "https://c.example/tarnwell/datasets/ds1/files");
  EXPECT_FALSE(bare->headers.Has("Cookie"));
  // Path parameters are still checked.
  EXPECT_FALSE(NewUploadFileRequestWithBody("https://c.example/tarnwell/", "..", nullptr, "text/plain", reader, 0));
}

// ---- output shape -----------------------------------------------------------------------

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The files the generator is given to write: each area in two sources.
int RunApigen(const std::filesystem::path& root, const std::filesystem::path& out) {
  std::string cmd = ShellQuote(ZRK_APIGEN) + " " + ShellQuote(root.string()) + " " + ShellQuote(out.string()) +
                    " common.hpp client.hpp types.hpp operations.hpp common.cpp uploads.hpp uploads_0.cpp uploads_1.cpp"
                    " training_records.hpp training_records_0.cpp training_records_1.cpp";
  return std::system(cmd.c_str());
}

TEST(TarnwellGenerator, SharedRecordsAndAreaEdits) {
  namespace fs = std::filesystem;
  testkit::TempDir tmp("zrk-apigen");
  fs::path cat = tmp.Path() / "cat", out = tmp.Path() / "out";
  fs::copy(ZRK_FIXTURE_DIR, cat);
  ASSERT_EQ(RunApigen(cat / "openapi.yaml", out), 0);

  // A record both areas use is common; a record one area uses is that area's,
  // whichever file defines it.
  EXPECT_NE(Slurp(out / "common.hpp").find("struct StoredFile {"), std::string::npos);
  EXPECT_EQ(Slurp(out / "uploads.hpp").find("struct StoredFile {"), std::string::npos);
  EXPECT_NE(Slurp(out / "training_records.hpp").find("struct Training {"), std::string::npos);
  // A record that no operation reaches stays in its file's area; what it
  // holds from another area becomes common.
  EXPECT_NE(Slurp(out / "uploads.hpp").find("struct UploadTarget {"), std::string::npos);
  EXPECT_NE(Slurp(out / "common.hpp").find("struct SinkS3 {"), std::string::npos);
  // The client header names records only by declaration.
  std::string client = Slurp(out / "client.hpp");
  EXPECT_EQ(client.find("#include \"sdk/tarnwellapi/training_records.hpp\""), std::string::npos);
  EXPECT_NE(client.find("struct Spec;"), std::string::npos);

  std::map<std::string, fs::file_time_type> before;
  for (auto& e : fs::directory_iterator(out)) before[e.path().filename().string()] = fs::last_write_time(e.path());

  // A new member of an area's record rewrites that area's files only.
  std::string specs = Slurp(cat / "training_records.yaml");
  auto at = specs.find("        steps: {type: integer}\n");
  ASSERT_NE(at, std::string::npos);
  specs.insert(at, "        retries: {type: integer}\n");
  std::ofstream(cat / "training_records.yaml", std::ios::binary | std::ios::trunc) << specs;
  ASSERT_EQ(RunApigen(cat / "openapi.yaml", out), 0);

  std::set<std::string> changed;
  for (auto& [name, time] : before)
    if (fs::last_write_time(out / name) != time) changed.insert(name);
  EXPECT_TRUE(changed.count("training_records.hpp"));
  for (auto& name : changed) EXPECT_TRUE(name.starts_with("training_records")) << name << " was rewritten";
}

}  // namespace
}  // namespace zrk::tarnwellapi
