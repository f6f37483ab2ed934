#include "cmd/confirm.hpp"

#include <istream>
#include <ostream>
#include <string>

#include "cmd/handler.hpp"
#include "core/base/strings.hpp"

namespace zrk::cmd {

namespace {

// One line, up to a line feed or the end of input. The end of input, a
// failed read or one cut short by a signal leaves what was read, which is
// then the answer.
std::string answerLine(std::istream* in) {
  std::string line;
  if (in) std::getline(*in, line);
  return line;
}

}  // namespace

bool confirmedAnswer(std::string_view answer) {
  const std::string a = LowerASCII(TrimSpace(answer));
  return a == "y" || a == "yes";
}

Expected<bool> confirmed(const cli::Command& cmd, std::string_view question) {
  if (auto s = writeOut(question); !s) return Fail(s.error());
  return confirmedAnswer(answerLine(&cmd.In()));
}

bool confirmed(std::ostream* out, std::istream* in, std::string_view question) {
  if (out) *out << question << std::flush;
  return confirmedAnswer(answerLine(in));
}

}  // namespace zrk::cmd
