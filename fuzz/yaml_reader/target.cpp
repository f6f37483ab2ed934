// The YAML reader on arbitrary bytes. Both readers (the tree, then its JSON;
// the JSON text written without a tree) must agree: the same JSON, or the
// same refusal. Nothing they give may hold a byte the text does not: every
// text of the tree and every string of the JSON, spaces and line breaks set
// aside (folding makes them), is a subsequence of the input, unless the input
// has a backslash (an escape makes any byte); a text of the tree holds a
// character allowed only in quoted scalars only where the input has a quote;
// every byte of a refusal that is not printable ASCII is one of the input's,
// in order, unless the input has a backslash (a refusal then shows no
// control as itself). What libfyaml refuses, the reader refuses too, but for byte-order
// marks that start documents.

#include <libfyaml.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/strings.hpp"
#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "core/yaml/yaml.hpp"

namespace {

using zrk::yaml::Node;

[[noreturn]] void Fault(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "yaml_reader: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Whether the bytes of `s` that `skip` does not set aside appear in `in` in
// their order.
template <class Skip>
bool Within(std::string_view s, std::string_view in, Skip skip) {
  std::size_t at = 0;
  for (const char c : s) {
    if (skip(static_cast<unsigned char>(c))) continue;
    at = in.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

bool FoldByte(unsigned char c) { return c == ' ' || c == '\n'; }
bool PrintableASCII(unsigned char c) { return c >= 0x20 && c < 0x7f; }

void CheckText(std::string_view s, std::string_view in) {
  if (!Within(s, in, FoldByte)) Fault("a text that is not in the input", s);
}

bool ForbiddenC0(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// DEL, C1 but NEL (U+0085), or U+FEFF: allowed raw in quoted scalars alone.
bool OnlyQuoted(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (c == 0x7f || (c == 0xc2 && next >= 0x80 && next <= 0x9f && next != 0x85) || s.substr(i, 3) == "\xEF\xBB\xBF")
      return true;
  }
  return false;
}

// bytes: whether to check the texts against the input (no escapes in it);
// quotes: whether the input has a quote, without which no scalar is quoted.
void CheckTree(const Node& n, std::string_view in, bool bytes, bool quotes, int depth = 0) {
  if (depth > 300) Fault("a tree deeper than the reader allows");
  if (n.kind == Node::Kind::Scalar && n.typing == zrk::yaml::Typing::Plain && OnlyQuoted(n.text))
    Fault("a plain scalar with a character allowed only in quoted ones", n.text);
  if (!quotes && OnlyQuoted(n.text))
    Fault("a character allowed only in quoted scalars, in a text without quotes", n.text);
  if (bytes) CheckText(n.text, in);
  for (const auto& item : n.items) CheckTree(item, in, bytes, quotes, depth + 1);
  for (const auto& [key, value] : n.members) {
    if (!quotes && OnlyQuoted(key)) Fault("a character allowed only in quoted scalars, in a text without quotes", key);
    if (bytes) CheckText(key, in);
    CheckTree(value, in, bytes, quotes, depth + 1);
  }
}

void CheckValue(const zrk::json::Value& v, std::string_view in) {
  if (v.is_string()) {
    CheckText(v.get_ref<const std::string&>(), in);
  } else if (v.is_array()) {
    for (const auto& item : v) CheckValue(item, in);
  } else if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      CheckText(key, in);
      CheckValue(value, in);
    }
  }
}

// An escape makes any character, which a refusal may quote (a key that
// appears twice): then it need only show no control as itself.
void CheckRefusal(const std::string& message, std::string_view in, bool escapes) {
  if (message.empty()) Fault("a refusal without a message");
  if (escapes) {
    if (zrk::ShowControls(message) != message) Fault("a refusal that shows a control as itself", message);
  } else if (!Within(message, in, PrintableASCII)) {
    Fault("a refusal with bytes that are not in the input", message);
  }
}

// Whether libfyaml, set up as the reader sets it up, reads the whole stream.
bool LibraryReads(std::string_view text) {
  fy_diag_cfg dc;
  fy_diag_cfg_default(&dc);
  dc.fp = nullptr;
  dc.output_fn = [](fy_diag*, void*, const char*, size_t) {};
  fy_diag* diag = fy_diag_create(&dc);
  if (!diag) return true;
  fy_diag_set_collect_errors(diag, true);
  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
  cfg.diag = diag;
  fy_parser* parser = fy_parser_create(&cfg);
  bool reads = true;
  if (parser && fy_parser_set_string(parser, text.data(), text.size()) == 0) {
    while (fy_event* e = fy_parser_parse(parser)) fy_parser_event_free(parser, e);
    reads = !fy_parser_get_stream_error(parser);
  }
  if (parser) fy_parser_destroy(parser);
  fy_diag_destroy(diag);
  return reads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const bool escapes = in.find('\\') != std::string_view::npos;

  auto tree = zrk::yaml::Parse(in);
  // The tree alone has a budget of its own: the text reader keeps no nodes.
  if (!tree && tree.error().Text().find("the tree of the text would take more than") != std::string::npos) {
    CheckRefusal(tree.error().Text(), in, escapes);
    return 0;
  }
  if (tree) {
    for (const char c : in)
      if (ForbiddenC0(static_cast<unsigned char>(c))) Fault("the reader reads a control character YAML forbids");
  }
  if (tree && *tree) CheckTree(**tree, in, !escapes, in.find_first_of("\"'") != std::string_view::npos);
  zrk::Expected<std::optional<zrk::json::Value>> doc = std::optional<zrk::json::Value>{};
  if (!tree) {
    doc = std::unexpected(tree.error());
  } else if (*tree) {
    auto v = zrk::yaml::ToJSON(**tree);
    if (v) {
      doc = std::optional<zrk::json::Value>(std::move(*v));
    } else {
      doc = std::unexpected(v.error());
    }
  }
  auto text = zrk::yaml::DecodeJSONText(in);

  if (bool(doc) != bool(text)) {
    Fault(doc ? "the text reader refuses what the tree reads" : "the text reader reads what the tree refuses",
          doc ? text.error().Text() : doc.error().Text());
  }
  if (!doc) {
    if (doc.error().Text() != text.error().Text())
      Fault("the readers refuse differently", doc.error().Text() + " / " + text.error().Text());
    CheckRefusal(text.error().Text(), in, escapes);
    return 0;
  }
  if (bool(*doc) != bool(*text)) Fault("one reader finds a document, the other none");
  if (*doc) {
    auto value = zrk::json::Parse((*text)->text);
    if (!value) Fault("the text reader writes what is not JSON", (*text)->text);
    auto kind = zrk::json::Validate((*text)->text);
    if (!kind || *kind != (*text)->kind || zrk::json::KindName(*kind) != (**doc).type_name())
      Fault("the text reader gives another kind of value", (*text)->text);
    auto ordered = zrk::json::Ordered((*text)->text);
    if (!ordered) Fault("the text reader writes what is not JSON", (*text)->text);
    if (*ordered != zrk::json::Marshal(**doc)) Fault("the readers give different JSON", *ordered);
    if (!escapes) CheckValue(*value, in);
  }
  // The library reads a byte-order mark past the start as a character,
  // where YAML lets one start a document: the reader gives it none of those.
  if (in.find("\xEF\xBB\xBF", 1) == std::string_view::npos && !LibraryReads(in))
    Fault("the reader reads what libfyaml refuses");
  return 0;
}
