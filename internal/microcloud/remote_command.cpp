#include "internal/microcloud/remote_command.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/base/strings.hpp"

namespace zrk::microcloud {

namespace remote_detail {

void formatError(const char* why) {
  // Reached only in a constant evaluation, which it ends with a compile error.
  (void)why;
  std::abort();
}

}  // namespace remote_detail

bool plainShellWord(std::string_view s) {
  static constexpr std::string_view punct = "._:/@%+=,-";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           punct.find(c) != std::string_view::npos;
  });
}

std::string shellWord(std::string_view s) { return plainShellWord(s) ? std::string(s) : ShellQuote(s); }

std::string RemoteCommand::piece(const Quoted& v) { return ShellQuote(v.text); }

std::string RemoteCommand::piece(const Word& v) { return shellWord(v.text); }

void RemoteCommand::expand(std::string_view f, const std::string* pieces, std::size_t count) {
  // The format passed checkFormat at compile time, so no error is met here.
  remote_detail::scanFormat(
      f, [&](std::string_view run) { text_ += run; },
      [&](std::size_t index) {
        if (index < count) text_ += pieces[index];
      });
}

}  // namespace zrk::microcloud
