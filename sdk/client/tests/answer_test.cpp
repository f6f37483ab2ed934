/*
 * Checks how answers decoded from JSON are read when their shape is not the expected one: lookups
 * give null or no value, lists skip broken entries, and the error for an odd answer names its
 * member.
 */
#include "sdk/client/answer.hpp"

#include <gtest/gtest.h>

namespace zrk::client {
namespace {

TEST(Answer, MembersOfAnotherKindReadAsAbsent) {
  const json::Value data = json::Value::parse(R"({"o":{"a":1},"s":"text","n":null,"l":[1]})");
  EXPECT_NE(Member(data, "n"), nullptr);
  EXPECT_EQ(Member(data, "missing"), nullptr);
  EXPECT_EQ(Member(json::Value::parse("[1]"), "o"), nullptr);
  EXPECT_EQ(Member(json::Value("o"), "o"), nullptr);

  // The result points into data itself and is no copy, so it is usable only while data lives
  // unchanged.
  EXPECT_EQ(ObjectMember(data, "o"), &data["o"]);
  for (const char* key : {"s", "n", "l", "missing"}) EXPECT_EQ(ObjectMember(data, key), nullptr) << key;

  EXPECT_EQ(TextMember(data, "s"), "text");
  for (const char* key : {"o", "n", "l", "missing"}) EXPECT_EQ(TextMember(data, key), std::nullopt) << key;
}

TEST(Answer, ConnectionNodesPassOverBrokenEdges) {
  const json::Value data =
      json::Value::parse(R"({"teams":{"edges":[{"node":{"id":"a"}},{"node":null},"edge",{},{"node":{"id":"b"}}]}})");
  // Five edges go in; the null node, the bare string and the empty object drop out, leaving a and
  // b in order.
  auto nodes = ConnectionNodes(data, "teams");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ((*nodes[0])["id"], "a");
  EXPECT_EQ((*nodes[1])["id"], "b");

  for (const char* text : {R"({})", R"({"teams":null})", R"({"teams":{"edges":{}}})", R"([])"}) {
    EXPECT_TRUE(ConnectionNodes(json::Value::parse(text), "teams").empty()) << text;
  }
}

TEST(Answer, UnexpectedAnswerNamesTheMember) {
  EXPECT_EQ(UnexpectedAnswer("createTeam").Text(), "unexpected createTeam response");
}

}  // namespace
}  // namespace zrk::client
