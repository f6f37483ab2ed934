// The parts of the sign-in commands that stand on their own: the link in the
// sign-in message, token claims, the cluster-token target and the QR code.

#include <qrencode.h>

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/platform/auth.hpp"
#include "core/base/base64.hpp"
#include "core/json/value.hpp"
#include "testing/jwt.hpp"

namespace zrk::cmd {
namespace {

using testkit::RawJWT;

TEST(ExtractURLFromLoginMessage, FirstLinkLineStripped) {
  struct Case {
    std::string message, want;
  } cases[] = {
      {"To complete login, please open the following link in a browser:\n\n  https://auth.x/device?c=1\n\n"
       "Waiting up to 5 minutes for you to complete the process...",
       "https://auth.x/device?c=1"},
      {"\t http://a.b/c \r\nhttps://second", "http://a.b/c"},
      {"see https://in.the/middle\nftp://x", ""},
      {"https://only", "https://only"},
      {"HTTPS://upper.case", "HTTPS://upper.case"},
      {"  Http://Mixed.Case/x\n", "Http://Mixed.Case/x"},
      {"httpx://not.a.link", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractURLFromLoginMessage(c.message), c.want) << c.message;
}

TEST(DecodeJWTClaims, ReadsClaimsWithoutChecks) {
  // Expired and unsigned: still read.
  auto claims = decodeJWTClaims(RawJWT(R"({"alg":"none"})", R"({"exp":1,"azp":"cli","email":"a@b"})"));
  ASSERT_TRUE(claims) << claims.error().Text();
  EXPECT_EQ(*claims, (json::Value{{"exp", 1.0}, {"azp", "cli"}, {"email", "a@b"}}));
  // Padding some issuers add is accepted.
  auto padded = decodeJWTClaims(Base64URLEncode("{}") + "==." + Base64URLEncode(R"({"a":1})") + "=.sig");
  ASSERT_TRUE(padded) << padded.error().Text();
}

TEST(DecodeJWTClaims, Failures) {
  struct Case {
    std::string token, err;
  } cases[] = {
      {"opaque", "token is malformed: token contains an invalid number of segments"},
      {"a.b.c.d", "token is malformed: token contains an invalid number of segments"},
      {"!!." + Base64URLEncode("{}") + ".s", "token is malformed: could not decode header"},
      {Base64URLEncode("{}") + "." + Base64URLEncode("not json") + ".s", "token is malformed: could not parse claims"},
      {RawJWT("{}", "[1,2]"), "failed to extract claims"},
      {RawJWT("{}", "\"text\""), "failed to extract claims"},
  };
  for (const auto& c : cases) {
    auto r = decodeJWTClaims(c.token);
    ASSERT_FALSE(r) << c.token;
    EXPECT_THAT(r.error().Text(), ::testing::StartsWith(c.err)) << c.token;
  }
}

TEST(ClusterTokenTarget, ClientIDOfTheFoundClusterElseTheValueGiven) {
  cluster::Cluster withID;
  withID.Name = "c1";
  withID.ClientID = "c1-id";
  cluster::Cluster withoutID;
  withoutID.Name = "c1";
  EXPECT_EQ(clusterTokenTarget(withID, "c1"), "c1-id");
  EXPECT_EQ(clusterTokenTarget(withoutID, "c1"), "c1");
  EXPECT_EQ(clusterTokenTarget(std::nullopt, "c1-id"), "c1-id");
}

// Reads the drawing back into modules and compares them with the symbol
// libqrencode makes at level L, framed by one light module.
TEST(RenderQRCode, HalfBlocksOfTheSymbolWithAQuietZone) {
  const std::string link = "https://auth.corvane.example/device?user_code=ABCD-EFGH";
  std::unique_ptr<QRcode, void (*)(QRcode*)> want(QRcode_encodeString(link.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1),
                                                  QRcode_free);
  ASSERT_TRUE(want);
  const int size = want->width + 2;
  auto wantDark = [&](int x, int y) {
    --x, --y;
    if (x < 0 || y < 0 || x >= want->width || y >= want->width) return false;
    return (want->data[y * want->width + x] & 1) != 0;
  };

  const std::string cells[4] = {
      "\x1b[47m \x1b[0m",          // light above light
      "\x1b[30;47m\u2584\x1b[0m",  // light above dark
      "\x1b[97;40m\u2584\x1b[0m",  // dark above light
      "\x1b[40m \x1b[0m",          // dark above dark
  };
  std::string drawn = renderQRCode(link);
  std::vector<std::string> rows;
  for (size_t start = 0; start < drawn.size();) {
    size_t nl = drawn.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    rows.push_back(drawn.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_EQ(static_cast<int>(rows.size()), (size + 1) / 2);
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    std::string_view row = rows[r];
    for (int x = 0; x < size; ++x) {
      const int want2 = (wantDark(x, 2 * r) ? 2 : 0) + (wantDark(x, 2 * r + 1) ? 1 : 0);
      ASSERT_TRUE(row.starts_with(cells[want2])) << "row " << r << " column " << x;
      row.remove_prefix(cells[want2].size());
    }
    EXPECT_TRUE(row.empty()) << "row " << r;
  }
}

}  // namespace
}  // namespace zrk::cmd
