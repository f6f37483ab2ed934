#pragma once
// The one way a command for a site host is made. Its fixed text comes only
// from string literals (a format checked at compile time, like
// fmt::format_string, which a runtime text cannot be) or from a node script
// rendered by the template engine (render.hpp); every value is passed apart
// and quoted as it is put in, so none reaches the remote shell unquoted.
//
//   RemoteCommand("sudo lxc info")
//   RemoteCommand("readlink -f {}; readlink -f {}", Quoted(osd), Quoted(disk))
//   RemoteCommand("sudo lxc storage show {} 2>/dev/null | awk '/^status:/ {{print $2}}'", Word(pool))
//
// "{}" takes the next value, "{N}" the N-th (not both in one format); "{{"
// and "}}" are braces. A value is one of:
//   Quoted(text)   always one single-quoted word: 'it'\''s'
//   Word(text)     bare when a plain shell word ([A-Za-z0-9._:/@%+=,-]+), else as Quoted
//   an integer     in decimal
//   Literal        fixed text kept apart from its format (a table's entry), as it is
//   RemoteCommand  a command made the same way, as it is

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace zrk::microcloud {

// A value written as one single-quoted word, whatever it holds.
struct Quoted {
  explicit Quoted(std::string_view v) : text(v) {}
  std::string text;
};

// A value written bare when it is a plain shell word, else as Quoted: for
// values that are canonical by construction (an address, a CIDR, a pool name).
struct Word {
  explicit Word(std::string_view v) : text(v) {}
  std::string text;
};

// Whether `s` is a plain shell word: non-empty, of [A-Za-z0-9._:/@%+=,-] only.
bool plainShellWord(std::string_view s);
// `s` bare when a plain shell word, else single-quoted.
std::string shellWord(std::string_view s);

// Fixed text from a string literal, to be put in a command as it is.
class Literal {
 public:
  template <std::size_t N>
  consteval Literal(const char (&s)[N]) : text_(s, N - 1) {}  // NOLINT: implicit from a literal
  constexpr std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

class RemoteCommand;

namespace remote_detail {

// Called only where a format is wrong: not a constant expression, so the
// format's compile-time check fails there.
void formatError(const char* why);

// The one reader of the format grammar, for the compile-time check and the
// expansion alike: calls text(run) for each run of fixed text (a doubled
// brace is a run of one brace) and field(index) for each field, the index of
// a "{}" counted from the fields before it.
template <class Text, class Field>
constexpr void scanFormat(std::string_view f, Text&& text, Field&& field) {
  std::size_t next = 0, run = 0;
  bool automatic = false, numbered = false;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    if (c != '{' && c != '}') continue;
    if (i > run) text(f.substr(run, i - run));
    if (i + 1 < f.size() && f[i + 1] == c) {
      text(f.substr(i, 1));
      run = ++i + 1;
      continue;
    }
    if (c == '}') formatError("a lone '}' in a remote command's format; write '}}'");
    std::size_t j = i + 1, index = 0;
    bool digits = false;
    for (; j < f.size() && f[j] >= '0' && f[j] <= '9'; ++j) {
      index = index * 10 + static_cast<std::size_t>(f[j] - '0');
      digits = true;
    }
    if (j >= f.size() || f[j] != '}') formatError("a remote command's format field is not {} or {N}");
    if (digits) {
      numbered = true;
    } else {
      automatic = true;
      index = next++;
    }
    if (automatic && numbered) formatError("a remote command's format mixes {} and {N}");
    field(index);
    i = j;
    run = j + 1;
  }
  if (run < f.size()) text(f.substr(run));
}

// Checks a format against its count of values: balanced braces, indexes in
// range, automatic and numbered fields not mixed, every value used.
consteval void checkFormat(std::string_view f, std::size_t count) {
  unsigned long long used = 0;
  scanFormat(
      f, [](std::string_view) {},
      [&](std::size_t index) {
        if (index >= count) formatError("a remote command's format names more values than it is given");
        if (index < 64) used |= 1ull << index;
      });
  for (std::size_t k = 0; k < count && k < 64; ++k)
    if (!(used & (1ull << k))) formatError("a remote command is given a value its format does not use");
}

template <class T>
concept Value = std::same_as<T, Quoted> || std::same_as<T, Word> || std::same_as<T, Literal> ||
    std::same_as<T, RemoteCommand> ||(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>);

}  // namespace remote_detail

// The fixed text of a remote command: a string literal whose fields fit the
// values A (checked at compile time).
template <class... A>
class CommandFormat {
 public:
  template <std::size_t N>
  consteval CommandFormat(const char (&s)[N]) : text_(s, N - 1) {  // NOLINT: implicit from a literal
    remote_detail::checkFormat(text_, sizeof...(A));
  }
  constexpr std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

class RemoteCommand {
 public:
  RemoteCommand() = default;

  template <class... A>
  requires(remote_detail::Value<A>&&...) explicit RemoteCommand(CommandFormat<std::type_identity_t<A>...> format,
                                                                const A&... values) {
    Append(format, values...);
  }

  // Adds a line or part made the same way.
  template <class... A>
  requires(remote_detail::Value<A>&&...) RemoteCommand& Append(CommandFormat<std::type_identity_t<A>...> format,
                                                               const A&... values) {
    const std::string pieces[] = {piece(values)..., std::string()};
    expand(format.Text(), pieces, sizeof...(A));
    return *this;
  }
  RemoteCommand& operator+=(const RemoteCommand& more) {
    text_ += more.text_;
    return *this;
  }
  friend RemoteCommand operator+(RemoteCommand a, const RemoteCommand& b) { return a += b; }

  // The text the remote shell is given.
  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }

 private:
  // The render functions' way in (render.cpp): a node script rendered by the
  // template engine, whose values its q/yq actions and checks have handled.
  friend struct RenderedNodeScript;
  struct Rendered {};
  RemoteCommand(Rendered, std::string text) : text_(std::move(text)) {}

  static std::string piece(const Quoted& v);
  static std::string piece(const Word& v);
  static std::string piece(const Literal& v) { return std::string(v.Text()); }
  static std::string piece(const RemoteCommand& v) { return v.text_; }
  template <std::integral I>
  static std::string piece(I v) {
    return std::to_string(v);
  }
  void expand(std::string_view format, const std::string* pieces, std::size_t count);

  std::string text_;
};

}  // namespace zrk::microcloud
