// What a settings file set over the stored settings costs on its way to the
// saved settings and the deploy request (`cluster deploy`, `reconcile`,
// `create --resume`): a few times the file, whatever its shape, where a tree
// of it took tens.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cmd/provision/app_corvane_system.hpp"
#include "cmd/provision/cluster_deploy.hpp"
#include "cmd/provision/cluster_records.hpp"
#include "core/json/value.hpp"
#include "sdk/cluster/cluster.hpp"
#include "sdk/team/tests/support.hpp"
#include "testing/heap_count.hpp"

namespace zrk::cmd {
namespace {

using cluster::Cluster;

class SettingsHeapTest : public servicetest::ServiceTest {};

// The shapes of long settings files, each about `size` bytes.
struct LongFile {
  const char* name;
  std::string text;
};
std::vector<LongFile> LongFiles(std::size_t size) {
  std::vector<LongFile> files = {{"list of short items", "k:\n"}, {"flow list", "k: [a"}, {"flat keys", ""}};
  while (files[0].text.size() < size) files[0].text += "- a\n";
  // 64 items to a line: the YAML library holds every token of a line
  for (int i = 1; files[1].text.size() < size; ++i) files[1].text += i % 64 ? ", a" : ",\n  a";
  files[1].text += "]\n";
  for (int i = 0; files[2].text.size() < size; ++i) files[2].text += fmt::format("key-{:07}: {}\n", i, i % 10);
  return files;
}

TEST_F(SettingsHeapTest, AFileIsSavedAndDeployedWithinAFewTimesItsSize) {
  constexpr std::size_t kSize = 512 << 10;
  cluster::SDK sdk = cluster::NewSDK(settings, persona);
  for (const auto& f : LongFiles(kSize)) {
    SCOPED_TRACE(f.name);
    AnswerData("/cluster/graphql", {{"updateClusterSettings", {{"__typename", "UpdateClusterSettingsSuccess"}}}});
    // As `cluster deploy --settings-file` reads, saves and deploys it.
    std::size_t saved = 0, deployed = 0;
    auto deploy = [&] {
      auto doc = decodeDocumentFile(f.text);
      ASSERT_TRUE(doc && *doc) << (doc ? "" : doc.error().Text());
      Cluster record{.Name = "c1", .ClientID = "c1-id"};
      record.CreationParameters["settings"] = {{"tag_version", "1.2"}, {"keycloak", {{"organization_id", "o"}}}};
      auto text = settingsOver(record, **std::move(doc));
      ASSERT_TRUE(text) << text.error().Text();
      ASSERT_TRUE(sdk.UpdateSettingsValue(ctx, "c1", json::RawRef(*text)));
      saved = text->size();
      auto withCredentials = deploySettingsText(*std::move(text), "https://app", {.ClientID = "c1-id"});
      ASSERT_TRUE(withCredentials) << withCredentials.error().Text();
      deployed = deployBody(*std::move(withCredentials), "slurm").size();
    };
    const std::size_t peak = testkit::HeapPeakOf(deploy);
    EXPECT_GT(saved, f.text.size() / 2);
    EXPECT_GT(deployed, saved);
    // With the file's own text, within four times its size and 512 KiB.
    const std::size_t bound = 4 * f.text.size() + (512 << 10);
    EXPECT_LT(f.text.size() + peak, bound) << peak / 1024 << " KiB for a file of " << f.text.size() / 1024 << " KiB";
    // A tree of the settings, as they were merged before, takes more.
    const std::string body = Fake().RequestsTo("/cluster/graphql").back().body;
    const std::size_t at = body.find(R"("settings":)") + 11;
    ASSERT_GT(body.size(), at + saved);
    const std::string_view text = std::string_view(body).substr(at, saved);
    const std::size_t tree = testkit::HeapPeakOf([&] { ASSERT_TRUE(json::ParseExact(text)); });
    EXPECT_GT(f.text.size() + tree, bound) << tree / 1024 << " KiB for a file of " << f.text.size() / 1024 << " KiB";
  }
}

// What `--resume --app` refuses past its budget is about what a tree takes,
// or more.
TEST(SettingsTreeBytes, AtLeastWhatTheTreeTakes) {
  std::vector<std::string> texts = {
      R"({"k":["a","a","a"],"n":[1,2.5,true,null],"long key of a member":"a long text value"})"};
  for (const auto& f : LongFiles(128 << 10)) {
    auto doc = decodeDocumentFile(f.text);
    ASSERT_TRUE(doc && *doc);
    texts.push_back(*(*doc)->TakeText());
  }
  for (const auto& text : texts) {
    const std::size_t peak = testkit::HeapPeakOf([&] { ASSERT_TRUE(json::ParseExact(text)); });
    const std::size_t estimate = treeBytes(text);
    EXPECT_GE(estimate, peak) << text.substr(0, 40);
    EXPECT_LT(estimate, 2 * peak + 1024) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace zrk::cmd
