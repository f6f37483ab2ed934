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
  // The format passed checkFormat at compile time.
  std::size_t next = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if ((c == '{' || c == '}') && i + 1 < f.size() && f[i + 1] == c) {
      text_ += c;
      ++i;
      continue;
    }
    if (c != '{') {
      text_ += c;
      continue;
    }
    std::size_t j = i + 1, index = 0;
    bool digits = false;
    for (; j < f.size() && f[j] >= '0' && f[j] <= '9'; ++j) {
      index = index * 10 + static_cast<std::size_t>(f[j] - '0');
      digits = true;
    }
    if (!digits) index = next++;
    if (index < count) text_ += pieces[index];
    i = j;
  }
}

}  // namespace zrk::microcloud
