// cluster nim integration set|get|delete: the NGC API key with which a
// cluster pulls NIM and NeMo images and models, one per organisation.

#include "cmd/cluster/cluster_nim_integration.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "cmd/cluster/cluster_serving.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "core/base/signals.hpp"
#include "core/file/file.hpp"
#include "internal/output/value.hpp"
#include "sdk/tarnwell/response.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/inference.hpp"

namespace zrk::cmd {

namespace api = tarnwellapi;

namespace {

// Reads an NGC API key without showing it and runs the set, get and delete commands on the stored
// integration. For set, runSet makes the cluster client, has defaultNGCKeySource describe where
// the key may come from, lets readNGCKey pick one source and trim the result, then sends the key
// in the request body. The command's context goes into each read that may wait, so a signal can
// end it. Set and get both end in renderNGCIntegration, which shows the returned status and not
// the key that was sent.
constexpr std::string_view kTooLong = "the key is longer than 65536 bytes";

// The terminal's settings as they were, put back when the read ends.
struct TerminalRestorer {
  int fd;
  termios saved;
  ~TerminalRestorer() { (void)::tcsetattr(fd, TCSANOW, &saved); }  // best effort: nothing else to do
};

// Length of the UTF-8 white-space character at the start of s, or 0.
std::size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  // Plain char may be signed, in which case a byte such as 0xC2 would be negative and never equal
  // the constants below; the cast prevents that.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  switch (b(0)) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
      return 1;
    default:
      break;
  }
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // NEL, NBSP
  if (s.size() >= 3) {
    // Joins the payload bits of a three-byte sequence. For E2 80 83 this gives 0x2000 | 0 | 3 =
    // 0x2003, which lies in the 0x2000 to 0x200A range, so 3 is returned. The value counts only if
    // the test below also finds a proper lead byte and two continuation bytes. U+200B, one past
    // the range, is not treated as white space.
    const unsigned cp = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    if ((b(0) & 0xF0u) == 0xE0u && (b(1) & 0xC0u) == 0x80u && (b(2) & 0xC0u) == 0x80u &&
        (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000))
      return 3;
  }
  return 0;
}

// Length of the white-space character that ends s, or 0.
std::size_t trailingSpace(std::string_view s) {
  // Tries the last one, two and three bytes and accepts a suffix only if one white-space character
  // fills it exactly. For text ending in C2 A0, the lone A0 gives 0 and the pair gives 2. For "
  // a", the two-byte suffix starts with a space of length 1, not 2, so nothing is cut.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len)
    if (leadingSpace(s.substr(s.size() - len)) == len) return len;
  return 0;
}

}  // namespace

// Returns a view into the caller's bytes, not a copy, so it must not outlive them. Text made up
// only of white space comes back empty.
std::string_view trimUnicodeSpace(std::string_view text) {
  while (std::size_t n = leadingSpace(text)) text.remove_prefix(n);
  while (std::size_t n = trailingSpace(text)) text.remove_suffix(n);
  return text;
}

Expected<std::string> readHiddenLine(const Context& ctx, int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return Fail(file::ErrnoText(errno));
  termios quiet = saved;
  // Echo of typed characters, erasures and line breaks goes off, while signal handling is left as
  // it was, so Ctrl-C keeps working if it did before. ICANON keeps the terminal in line mode: the
  // driver handles backspace and Ctrl-D, and read sees a line once it is finished.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  quiet.c_lflag |= ICANON;
  // Held before echo goes off: even a process ended at once by a repeated
  // signal gives the terminal back as it was.
  AbortGuard onAbort = AbortGuard::RestoreTerminal(fd, saved);
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) return Fail(file::ErrnoText(errno));
  // Made only after the change succeeded, and it covers every return below. Locals are destroyed
  // in reverse order, so the settings are put back while onAbort is still held, and there is no
  // moment with echo off and neither of them in place.
  const TerminalRestorer restore{fd, saved};

  std::string line;
  for (;;) {
    // Ctrl-C, SIGTERM or SIGHUP ends the context; the wait wakes up to see it.
    if (auto err = ctx.Err()) return Fail(*err);
    pollfd p{fd, POLLIN, 0};
    // The wait is cut into steps of 100 ms, so an ended context is noticed within about that time
    // even if nobody types. A timeout returns 0 and simply goes round again.
    int ready = ::poll(&p, 1, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Fail(file::ErrnoText(errno));
    }
    if (ready == 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read, or one that finds no data on a non-blocking descriptor, is no
      // failure; the loop checks the context and waits again.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Fail(file::ErrnoText(errno));
    }
    // Whatever was read before the end of input is kept as the line. If nothing was, the result is
    // empty, and readNGCKey later refuses it.
    if (n == 0) break;  // end of input (Ctrl-D)
    line.append(buf, static_cast<std::size_t>(n));
    // Only the text before the first line break is kept; bytes that arrived after it in the same
    // read are dropped.
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      break;
    }
    // Stops input that has no line break from growing the buffer without limit.
    if (line.size() > kNGCKeyCap) return Fail(std::string(kTooLong));
  }
  // A chunk that crosses the cap and also holds the line break leaves the loop before the check
  // above, so the final length is tested here as well.
  if (line.size() > kNGCKeyCap) return Fail(std::string(kTooLong));
  return line;
}

NgcKeySource defaultNGCKeySource(std::string keyFile, bool keyStdin, Context ctx) {
  // The context is stored twice: the lambda's copy ends a wait at the hidden prompt, and the ctx
  // member ends reads of the file or of piped input.
  return NgcKeySource{
      .keyFile = std::move(keyFile),
      .keyStdin = keyStdin,
      .input = STDIN_FILENO,
      .inputIsTerminal = ::isatty(STDIN_FILENO) == 1,
      .promptOut = &output::Stderr(),
      .readHidden = [ctx] { return readHiddenLine(ctx, STDIN_FILENO); },
      .ctx = ctx,
  };
}

Expected<std::string> readNGCKey(const NgcKeySource& src) {
  // Checked before any source is opened, so conflicting flags fail without a prompt and without
  // consuming input.
  if (!src.keyFile.empty() && src.keyStdin) return Fail("--key-file and --key-stdin cannot be used together");
  std::string raw;
  if (!src.keyFile.empty()) {
    // One byte past the cap tells a key that is too long from one that fits.
    auto got = file::ReadFileUpTo(src.ctx, src.keyFile, kNGCKeyCap + 1);
    if (!got) return WrapFail("reading --key-file", got.error());
    // The cap applies to the raw bytes, before trimming, so white space around the key counts
    // towards the 65536.
    if (got->size() > kNGCKeyCap) return WrapFail("reading the NGC key", Error::New(std::string(kTooLong)));
    raw = std::move(*got);
  } else if (src.inputIsTerminal) {
    if (src.promptOut) (void)src.promptOut->Write("NGC API key (input hidden): ");  // a lost prompt stops nothing
    // Calling an empty std::function would throw, so a source without a reader becomes an ordinary
    // error instead.
    auto got = src.readHidden ? src.readHidden() : Expected<std::string>(Fail("no terminal reader"));
    // The user's Enter is not echoed, so the line break is written here. It comes before the error
    // check so that a failure message also starts on its own line.
    if (src.promptOut) (void)src.promptOut->Write("\n");  // as above
    if (!got) return WrapFail("reading the NGC key", got.error());
    raw = std::move(*got);
  } else {
    // Reads to the end of input rather than to the first line break, again with one byte past the
    // cap to detect a key that is too long.
    auto got = file::ReadFdUpTo(src.ctx, src.input, "standard input", kNGCKeyCap + 1);
    if (!got) return WrapFail("reading the NGC key from stdin", got.error());
    if (got->size() > kNGCKeyCap) return WrapFail("reading the NGC key from stdin", Error::New(std::string(kTooLong)));
    raw = std::move(*got);
  }
  // The view points into raw, which ends with this function; the return below therefore copies the
  // key out.
  const std::string_view key = trimUnicodeSpace(raw);
  if (key.empty())
    return Fail("no NGC key given: enter it at the prompt, pipe it on stdin (--key-stdin), or pass --key-file");
  return std::string(key);
}

namespace {

// The flags of set.
struct NgcSetFlags {
  cli::StringFlag keyFile;
  cli::BoolFlag keyStdin;
  cli::StringFlag org;
  cli::StringFlag team;
};

// The store body's members: the key, and org and team only when their flags
// were given (an empty value included).
api::NgcIntegrationRequest ngcIntegrationFromFlags(const cli::Command& cmd, const NgcSetFlags& flags, std::string key) {
  api::NgcIntegrationRequest req;
  req.Org = changed(cmd, flags.org);
  req.ServiceKey = std::move(key);
  req.Team = changed(cmd, flags.team);
  return req;
}

Expected<api::NgcIntegrationStatus> setNGCIntegration(const Context& ctx, tarnwell::Client& c,
                                                      const api::NgcIntegrationRequest& req) {
  return tarnwell::Data<api::NgcIntegrationStatus>(c.NimPutNgcIntegrationWithResponse(ctx, nullptr, req));
}

Expected<api::NgcIntegrationStatus> getNGCIntegration(const Context& ctx, tarnwell::Client& c) {
  return tarnwell::Data<api::NgcIntegrationStatus>(c.NimGetNgcIntegrationWithResponse(ctx, nullptr));
}

Status deleteNGCIntegration(const Context& ctx, tarnwell::Client& c) {
  // Only success or failure is taken from the reply, as there is no status to hand back after a
  // delete.
  return tarnwell::Check(c.NimDeleteNgcIntegrationWithResponse(ctx, nullptr));
}

Status renderNGCIntegration(const output::Formatter& f, const api::NgcIntegrationStatus& st) {
  // JSON output renders the status object itself. The other form is built from a fixed set of
  // fields, where an absent optional becomes empty text so that its row is still there.
  if (f.JSON) return f.RenderGet(st, "NGC Integration");
  return f.RenderGet(output::Map{{"configured", st.Configured},
                                 {"org", st.Org.value_or("")},
                                 {"team", st.Team.value_or("")},
                                 {"key_hint", st.KeyHint.value_or("")},
                                 {"last_synchronized", st.LastSynchronizedAt.value_or("")}},
                     "NGC Integration");
}

Status runSet(cli::Command& cmd, const ClusterFlag& cluster, const NgcSetFlags& flags) {
  // The client comes first, so a cluster that cannot be resolved is reported before the user is
  // asked to type a key.
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  auto key = readNGCKey(defaultNGCKeySource(flags.keyFile.Get(cmd), flags.keyStdin.Get(cmd), runContext(cmd)));
  if (!key) return Fail(key.error());
  // The key is moved into the request body, so *key must not be used after this line.
  auto status = setNGCIntegration(runContext(cmd), *client, ngcIntegrationFromFlags(cmd, flags, std::move(*key)));
  if (!status) {
    // Find gives null when the error holds no API error, hence the test before StatusCode is read.
    // Only 400 and 422 get the "not stored" prefix; other failures are passed on as they are.
    const auto* refused = status.error().Find<tarnwell::APIError>();
    if (refused && (refused->StatusCode == 400 || refused->StatusCode == 422))
      return WrapFail("the NGC key was not stored", status.error());
    return Fail(status.error());
  }
  return renderNGCIntegration(Formatter(cmd), *status);
}

Status runIntegrationGet(cli::Command& cmd, const cli::Args&, const ClusterFlag& cluster) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  auto status = getNGCIntegration(runContext(cmd), *client);
  if (!status) return Fail(status.error());
  return renderNGCIntegration(Formatter(cmd), *status);
}

Status runIntegrationDelete(cli::Command& cmd, const cli::Args&, const ClusterFlag& cluster) {
  auto client = clusterClient(cmd, cluster);
  if (!client) return Fail(client.error());
  if (auto s = deleteNGCIntegration(runContext(cmd), *client); !s) return s;
  return Formatter(cmd).RenderDelete("NGC Integration", "");
}

constexpr const char* kIntegrationLong =
    "The cluster's service stores one NGC API key per organization and uses it to\n"
    "pull NIM and NeMo images and models from NGC. The key is stored in a Kubernetes\n"
    "Secret and is never returned: get shows only its last four characters.";

// This text describes the source order that readNGCKey applies (file, terminal prompt, piped
// input), so a change to that order has to be made in both places.
constexpr const char* kSetLong =
    "Store the organization's NGC API key, replacing any key already stored.\n"
    "\n"
    "The key is never taken from a flag. It is read from the file named by\n"
    "--key-file; otherwise, when standard input is a terminal, from a prompt that\n"
    "does not echo what you type; otherwise from standard input, read to its end\n"
    "(piped input is read even without --key-stdin, which only may not be combined\n"
    "with --key-file). White space around the key is removed. The key is never\n"
    "printed.\n"
    "\n"
    "--ngc-org and --ngc-team name the NGC organization and team of a key scoped to\n"
    "them. The global --team does not change what is stored: the integration\n"
    "belongs to the whole organization.";

constexpr const char* kSetExample =
    "  # Enter the key at a hidden prompt\n"
    "  zrk cluster nim integration set -c my-cluster --ngc-org my-org\n"
    "\n"
    "  # Read the key from a file\n"
    "  zrk cluster nim integration set -c my-cluster --key-file ~/.ngc/api-key\n"
    "\n"
    "  # Pipe the key from an environment variable\n"
    "  printf '%s' \"$NGC_API_KEY\" | zrk cluster nim integration set -c my-cluster --key-stdin";

}  // namespace

void attachNimIntegrationCommands(cli::Command& nim) {
  // AddCommand returns the command it added, which serves as the parent of the three commands
  // below.
  auto& group = nim.AddCommand(std::make_unique<cli::Command>(
      cli::CommandSpec{.use = "integration",
                       .shortHelp = "Manage the organization's NGC integration used by NIM and NeMo",
                       .longHelp = kIntegrationLong}));
  auto set = newClusterLeaf(group, {.use = "set",
                                    .shortHelp = "Store the organization's NGC API key",
                                    .longHelp = kSetLong,
                                    .example = kSetExample,
                                    .args = cli::ArgCheck::None()});
  auto& sf = set.cmd.Flags();
  const NgcSetFlags flags{
      .keyFile = sf.String("key-file", 0, "", "read the NGC API key from this file"),
      .keyStdin = sf.Bool("key-stdin", 0, false, "read the NGC API key from stdin"),
      .org = sf.String("ngc-org", 0, "", "NGC org the key belongs to"),
      .team = sf.String("ngc-team", 0, "", "NGC team the key belongs to"),
  };
  // The handler runs long after this function has returned, so it captures the cluster flag and
  // the flag handles by value. Set is wired by hand because runSet also needs its own flags, while
  // the get and delete functions already have the signature clusterLeaf is given.
  set.cmd.run = [cluster = set.cluster, flags](cli::Command& cmd, const cli::Args&) {
    return runSet(cmd, cluster, flags);
  };
  clusterLeaf(
      group,
      {.use = "get", .shortHelp = "Show the organization's NGC integration status", .args = cli::ArgCheck::None()},
      runIntegrationGet);
  clusterLeaf(group,
              {.use = "delete", .shortHelp = "Remove the organization's NGC API key", .args = cli::ArgCheck::None()},
              runIntegrationDelete);
}

}  // namespace zrk::cmd
