#pragma once
// cluster nim integration set|get|delete: the organisation's NGC API key.
// The key is a secret: it is read from a file, from standard input or from
// a prompt that does not echo, held in memory only, sent only in the body of
// the store request, and never printed or logged.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "internal/output/sink.hpp"

namespace zrk::cmd {

// The most bytes a key may have; a longer one is refused rather than cut.
inline constexpr std::size_t kNGCKeyCap = 65536;

// Where readNGCKey finds the key.
struct NgcKeySource {
  std::string keyFile;                                // --key-file; empty when not given
  bool keyStdin = false;                              // --key-stdin
  int input = 0;                                      // read to its end when it is no terminal
  bool inputIsTerminal = false;                       // decided once, when the source is made
  output::Sink* promptOut = nullptr;                  // the prompt and the line break after it
  std::function<Expected<std::string>()> readHidden;  // one line, echo off
  Context ctx = Context::Background();                // ends a read of the file or of input that waits
};

// Bound to standard input, standard error and the terminal of standard
// input; the reads end early when ctx ends (Ctrl-C, SIGTERM, SIGHUP).
NgcKeySource defaultNGCKeySource(std::string keyFile, bool keyStdin, Context ctx);

// The key, trimmed of white space, never empty.
Expected<std::string> readNGCKey(const NgcKeySource& src);

// One line from the terminal `fd` with echo switched off, without its line
// end; the terminal's settings are restored on every path. More than
// kNGCKeyCap bytes fail.
Expected<std::string> readHiddenLine(const Context& ctx, int fd);

// `text` without Unicode white space (line breaks included) around it.
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace zrk::cmd
