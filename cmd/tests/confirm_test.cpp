// The y/N questions: which answers say yes, and what one question reads.

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>

#include "cmd/confirm.hpp"

namespace zrk::cmd {
namespace {

TEST(ConfirmedAnswer, OnlyYOrYesInAnyCaseTrimmed) {
  const struct {
    std::string answer;
    bool yes;
  } cases[] = {
      {"y", true},
      {"Y", true},
      {"yes", true},
      {"YES", true},
      {"yEs", true},
      {"  yes \t", true},
      {"Yes\r", true},  // a line typed on a terminal that sends CR LF
      {"\v\fy\n", true},
      {"", false},
      {" \t\r\n", false},
      {"n", false},
      {"no", false},
      {"yep", false},
      {"ye", false},
      {"y e s", false},
      {"y\x01", false},
      {std::string("y\0", 2), false},
      {"ja", false},
      {"\xC2\xA0y", false},                             // NBSP is not white space here
      {"\xEF\xBC\xB9", false},                          // a full-width Y
      {"\xEF\xBD\x99\xEF\xBD\x85\xEF\xBD\x93", false},  // full-width "yes"
      {"y\xFF", false},                                 // invalid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(confirmedAnswer(c.answer), c.yes) << c.answer;
}

TEST(Confirmed, AsksOnTheStreamAndReadsOneLine) {
  const struct {
    std::string input;
    bool yes;
    std::string left;  // what the next reader gets
  } cases[] = {
      {"y\nrest\n", true, "rest\n"}, {"yes", true, ""},  // the end of input ends the line
      {"no\ny\n", false, "y\n"},     {"\ny\n", false, "y\n"}, {"", false, ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::istringstream in(c.input);
    EXPECT_EQ(confirmed(&out, &in, "Go on? [y/N]: "), c.yes) << c.input;
    EXPECT_EQ(out.str(), "Go on? [y/N]: ") << c.input;
    std::string left(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(left, c.left) << c.input;
  }
}

TEST(Confirmed, NoInputOrAFailedStreamIsNo) {
  std::ostringstream out;
  EXPECT_FALSE(confirmed(&out, nullptr, "Q? "));
  EXPECT_EQ(out.str(), "Q? ");

  std::istringstream broken("y\n");
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(confirmed(nullptr, &broken, "Q? "));

  std::istringstream yes("y\n");
  EXPECT_TRUE(confirmed(nullptr, &yes, "Q? "));  // nowhere to ask: the answer still counts
}

}  // namespace
}  // namespace zrk::cmd
