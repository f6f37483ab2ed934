// The whole catalogue, read from its files: every operation of every area
// file listed under x-areas is loaded by the generator, lands in its area's
// header, and has the raw methods of the generated interface that its body
// calls for. A raw method is a pure virtual method of ClientInterface: one per
// operation, named by its stem, plus a WithBody form for each operation that
// takes a JSON body; an operation whose body is of another type (an upload
// of a byte stream) has its WithBody form alone.

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace zrk::tarnwellapi {
namespace {

using testing::AreaFiles;
using testing::AreaOperations;

TEST(TarnwellWholeCatalogue, TheGeneratorLoadsEveryOperationOfEveryArea) {
  const auto areas = AreaFiles();
  ASSERT_FALSE(areas.empty());
  std::map<std::string, std::string> areaOf;
  for (auto& area : areas) {
    const auto ops = AreaOperations(area);
    EXPECT_FALSE(ops.empty()) << area;
    for (auto& op : ops) {
      auto [at, fresh] = areaOf.emplace(op.stem, area);
      EXPECT_TRUE(fresh) << op.stem << " in " << area << " and " << at->second;
    }
  }
  std::set<std::string> declared;
  for (auto& [stem, area] : areaOf) declared.insert(stem);
  EXPECT_EQ(testing::CatalogueStems(), declared);
}

TEST(TarnwellWholeCatalogue, EachFamilyOfOperationsLivesInOneArea) {
  // The first word of a stem names its family ("Kserve", "Nemo", "Slurm").
  std::map<std::string, std::set<std::string>> areasOf;
  for (auto& area : AreaFiles())
    for (auto& op : AreaOperations(area)) {
      const auto end = op.stem.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 1);
      areasOf[op.stem.substr(0, end)].insert(area);
    }
  for (auto& [family, areas] : areasOf) EXPECT_EQ(areas.size(), 1u) << family;
}

TEST(TarnwellWholeCatalogue, EachAreaHeaderHoldsItsBuildersAndParsers) {
  for (auto& area : AreaFiles()) {
    std::ifstream in(testing::AreaHeader(area));
    const std::string header((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(header.empty()) << testing::AreaHeader(area);
    for (auto& op : AreaOperations(area)) {
      if (op.body != "" && op.body != "application/json") {
        EXPECT_EQ(header.find(" New" + op.stem + "Request("), std::string::npos) << op.stem;
      } else {
        EXPECT_NE(header.find(" New" + op.stem + "Request("), std::string::npos) << op.stem;
      }
      if (op.body != "") {
        EXPECT_NE(header.find(" New" + op.stem + "RequestWithBody("), std::string::npos) << op.stem;
      }
      EXPECT_NE(header.find(" Parse" + op.stem + "HTTPResponse("), std::string::npos) << op.stem;
    }
  }
}

TEST(TarnwellWholeCatalogue, RawMethodsFollowTheRequestBodies) {
  std::multiset<std::string> want;
  size_t json = 0, other = 0;
  for (auto& area : AreaFiles())
    for (auto& op : AreaOperations(area)) {
      if (op.body != "" && op.body != "application/json") {
        ++other;
      } else {
        want.insert(op.stem);
      }
      if (op.body == "application/json") ++json;
      if (op.body != "") want.insert(op.stem + "WithBody");
    }
  // Both kinds of body occur, so both rules are seen at work.
  EXPECT_GT(json, 0u);
  EXPECT_GT(other, 0u);
  EXPECT_EQ(testing::InterfaceMethods(), want);
}

// The upload takes only a byte stream, a bodiless POST has no raw form, a
// DELETE with a body record has both.
TEST(TarnwellWholeCatalogue, AnUploadHasTheRawFormAloneABodilessPostNone) {
  EXPECT_EQ(testing::MethodsOf({"NemoUploadDatasetFile"}), std::multiset<std::string>{"NemoUploadDatasetFileWithBody"});
  EXPECT_EQ(testing::MethodsOf({"NemoCancelTrainingRun"}), std::multiset<std::string>{"NemoCancelTrainingRun"});
  EXPECT_EQ(testing::MethodsOf({"KueueRemove"}), (std::multiset<std::string>{"KueueRemove", "KueueRemoveWithBody"}));
}

}  // namespace
}  // namespace zrk::tarnwellapi
