/*
 * Parses and runs a small template language: plain text with {{ }} actions that print a value,
 * loop over a list or choose a branch. Template::Parse cuts the text at the braces and builds a
 * tree of nodes, using a stack for the open blocks, while Lexer, parseArg and parsePipe read what
 * stands inside one action. Template::Execute then walks that tree through Exec, looks values up
 * in the data and appends to a single output string. Syntax errors come from Parse and missing
 * fields or wrong value kinds from Execute, both with the template's name and a line.
 */
#include "internal/microcloud/tmpl.hpp"

#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "core/base/gostr.hpp"
#include "core/base/strings.hpp"

namespace zrk::microcloud::tmpl {

// An argument: ".", a field path, a string literal, or a parenthesised printf.
struct Arg {
  // Dot is the default, so parseArg returns a plain Arg{} for ".".
  enum class Kind { Dot, Path, Literal, Printf } kind = Kind::Dot;
  std::vector<std::string> path;  // Path
  std::string literal;            // Literal, or the printf format
  std::vector<Arg> args;          // printf arguments
};

struct Pipe {
  // An empty name prints the value as it is; q and yq quote the printed text for the shell and for
  // YAML.
  std::string func;  // "", "q" or "yq"
  Arg arg;
};

// Text nodes use text and the others use pipe. Range and If keep their nested nodes in body, and
// elseBody is filled for If alone.
struct Template::Node {
  enum class Kind { Text, Print, Range, If } kind = Kind::Text;
  std::string text;
  Pipe pipe;
  std::vector<Node> body, elseBody;
  int line = 0;
};

namespace {

// A cursor over the text of one action. It holds a view, so the template text has to outlive it.
struct Lexer {
  std::string_view s;
  std::size_t i = 0;

  // Skips blanks and tabs but not line breaks, so a line break within an action makes the parse
  // fail unless it is inside quoted text.
  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  bool eof() {
    space();
    return i >= s.size();
  }
  // Stops before whitespace or a parenthesis and may return an empty string, so callers can't
  // count on progress.
  std::string word() {
    space();
    std::size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '(' && s[i] != ')') ++i;
    return std::string(s.substr(start, i - start));
  }
};

// Reads one argument and leaves the cursor just after it. It calls itself for the format and the
// arguments of a printf, so printf calls can be nested.
Expected<Arg> parseArg(Lexer& lx) {
  lx.space();
  if (lx.i >= lx.s.size()) return Fail("missing value");
  char c = lx.s[lx.i];
  if (c == '(') {
    ++lx.i;
    std::string fn = lx.word();
    if (fn != "printf") return Failf("unknown function {}", gostr::Quote(fn));
    lx.space();
    auto fmtArg = parseArg(lx);
    if (!fmtArg) return fmtArg;
    // The format has to be a literal in the template, so data can't supply its verbs.
    if (fmtArg->kind != Arg::Kind::Literal) return Fail("printf needs a format text");
    Arg a{Arg::Kind::Printf, {}, fmtArg->literal, {}};
    for (;;) {
      lx.space();
      if (lx.i >= lx.s.size()) return Fail("unclosed parenthesis");
      if (lx.s[lx.i] == ')') {
        ++lx.i;
        break;
      }
      auto sub = parseArg(lx);
      if (!sub) return sub;
      a.args.push_back(std::move(*sub));
    }
    return a;
  }
  if (c == '"') {
    std::string lit;
    ++lx.i;
    while (lx.i < lx.s.size() && lx.s[lx.i] != '"') {
      if (lx.s[lx.i] == '\\' && lx.i + 1 < lx.s.size()) {
        ++lx.i;
        char e = lx.s[lx.i];
        lit += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        lit += lx.s[lx.i];
      }
      ++lx.i;
    }
    if (lx.i >= lx.s.size()) return Fail("unterminated quoted text");
    ++lx.i;
    return Arg{Arg::Kind::Literal, {}, lit, {}};
  }
  std::string w = lx.word();
  if (w == ".") return Arg{};
  if (w.size() > 1 && w[0] == '.') {
    Arg a{Arg::Kind::Path, {}, {}, {}};
    std::size_t start = 1;
    // The bound includes w.size() so that a trailing dot is noticed: ".A." gives "A", then an
    // empty part at the end, and is refused. ".M.B" gives "M" and "B", and start moves past the
    // end.
    while (start <= w.size()) {
      auto dot = w.find('.', start);
      if (dot == std::string::npos) dot = w.size();
      std::string part = w.substr(start, dot - start);
      if (part.empty()) return Failf("bad field path {}", gostr::Quote(w));
      a.path.push_back(part);
      start = dot + 1;
    }
    return a;
  }
  return Failf("unexpected {}", gostr::Quote(w));
}

Expected<Pipe> parsePipe(std::string_view text) {
  Lexer lx{text};
  Pipe p;
  lx.space();
  // The first word is only a trial read: unless it is q or yq, the cursor goes back and parseArg
  // reads the same text as the argument.
  std::size_t save = lx.i;
  std::string first = lx.word();
  if (first == "q" || first == "yq")
    p.func = first;
  else
    lx.i = save;
  auto a = parseArg(lx);
  if (!a) return Fail(a.error());
  p.arg = std::move(*a);
  // One argument is the whole action; further words are an error and not ignored.
  if (!lx.eof()) return Failf("unexpected {} in action", gostr::Quote(lx.s.substr(lx.i)));
  return p;
}

// Names the argument in an error message. A literal or a printf has no path and gives an empty
// name.
std::string describe(const Arg& a) {
  if (a.kind == Arg::Kind::Dot) return ".";
  std::string s;
  for (const auto& p : a.path) s += "." + p;
  return s;
}

// The text form used for printing and for printf arguments. A list of x and "y z" becomes [x y z],
// so its items can't be told apart again, and a map prints as map[] whatever it holds.
std::string printValue(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Text:
      return v.text;
    case Value::Kind::Int:
      return std::to_string(v.integer);
    case Value::Kind::Bool:
      return v.boolean ? "true" : "false";
    case Value::Kind::List: {
      std::string s = "[";
      for (std::size_t i = 0; i < v.list.size(); ++i) s += (i ? " " : "") + printValue(v.list[i]);
      return s + "]";
    }
    case Value::Kind::Map:
      return "map[]";
  }
  return "";
}

// Decides an if: empty text, 0, false, an empty list and an empty map count as false.
bool truth(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Text:
      return !v.text.empty();
    case Value::Kind::Int:
      return v.integer != 0;
    case Value::Kind::Bool:
      return v.boolean;
    case Value::Kind::List:
      return !v.list.empty();
    case Value::Kind::Map:
      return !v.map.empty();
  }
  return false;
}

// Holds references to the template's name and the data, so it must not outlive the Execute call
// that makes it.
struct Exec {
  const std::string& name;
  const Value& root;

  Expected<Value> eval(const Arg& a, const Value& dot, int line) const {
    switch (a.kind) {
      case Arg::Kind::Dot:
        return dot;
      case Arg::Kind::Literal:
        return Value::Text(a.literal);
      case Arg::Kind::Path: {
        // A path starts at the root data even inside a range, where only "." means the current
        // item. A name missing from the map is an error, not an empty value.
        const Value* cur = &root;
        for (const auto& part : a.path) {
          if (cur->kind != Value::Kind::Map)
            return failAt(line, a, fmt::format("can't read field {} of a non-record", part));
          auto it = cur->map.find(part);
          if (it == cur->map.end()) return failAt(line, a, fmt::format("no field {}", gostr::Quote(part)));
          cur = &it->second;
        }
        return *cur;
      }
      case Arg::Kind::Printf: {
        // Arguments become text before the format is read, so %s, %d and %v all insert the same
        // text and %d accepts more than numbers.
        std::vector<std::string> vals;
        for (const auto& sub : a.args) {
          auto v = eval(sub, dot, line);
          if (!v) return v;
          vals.push_back(printValue(*v));
        }
        std::string out;
        std::size_t next = 0;
        // With the format "loop,%s,%d" and the values it's and 42 the result is loop,it's,42. A %
        // as the last character is copied as it stands, and arguments beyond the last verb are
        // ignored.
        for (std::size_t i = 0; i < a.literal.size(); ++i) {
          char c = a.literal[i];
          if (c == '%' && i + 1 < a.literal.size()) {
            char verb = a.literal[++i];
            if (verb == '%')
              out += '%';
            else if (verb == 's' || verb == 'd' || verb == 'v') {
              if (next >= vals.size()) return failAt(line, a, "printf: missing argument");
              out += vals[next++];
            } else {
              return failAt(line, a, fmt::format("printf: unsupported verb %{}", verb));
            }
          } else {
            out += c;
          }
        }
        return Value::Text(out);
      }
    }
    return Value{};
  }

  // Returns the bare error, which converts to both the Expected<Value> of eval and the Status of
  // run.
  std::unexpected<Error> failAt(int line, const Arg& a, std::string why) const {
    return Failf("template: {}:{}: executing at <{}>: {}", name, line, describe(a), why);
  }

  // Appends to out as it goes, so out holds partial text after a failure; Execute then returns the
  // error alone.
  Status run(const std::vector<Template::Node>& nodes, const Value& dot, std::string& out) const {
    for (const auto& n : nodes) {
      switch (n.kind) {
        case Template::Node::Kind::Text:
          out += n.text;
          break;
        case Template::Node::Kind::Print: {
          auto v = eval(n.pipe.arg, dot, n.line);
          if (!v) return Fail(v.error());
          if (n.pipe.func == "q")
            out += ShellQuote(printValue(*v));
          else if (n.pipe.func == "yq")
            out += YAMLQuote(printValue(*v));
          else
            out += printValue(*v);
          break;
        }
        case Template::Node::Kind::Range: {
          auto v = eval(n.pipe.arg, dot, n.line);
          if (!v) return Fail(v.error());
          if (v->kind != Value::Kind::List) return failAt(n.line, n.pipe.arg, "range can't iterate over a non-list");
          // Each item is the dot for the body only. The items belong to v, the evaluated copy,
          // which lives until the loop ends.
          for (const auto& item : v->list)
            if (auto s = run(n.body, item, out); !s) return s;
          break;
        }
        case Template::Node::Kind::If: {
          auto v = eval(n.pipe.arg, dot, n.line);
          if (!v) return Fail(v.error());
          if (auto s = run(truth(*v) ? n.body : n.elseBody, dot, out); !s) return s;
          break;
        }
      }
    }
    return {};
  }
};

}  // namespace

Expected<Template> Template::Parse(std::string name, std::string_view text) {
  // One open block: into is the list that new nodes are added to, and block is the node that owns
  // it.
  struct Frame {
    std::vector<Node>* into;
    Node* block;  // null for the root
    bool inElse = false;
  };
  auto root = std::make_shared<std::vector<Node>>();
  // The root frame stays at the bottom, so a stack of size 1 means that no block is open.
  std::vector<Frame> stack{{root.get(), nullptr}};
  std::size_t i = 0;
  int line = 1;
  bool trimNext = false;
  // Reads name and line at the time of the call, so name may be moved away only after the last
  // possible failure.
  auto fail = [&](std::string why) { return Failf("template: {}:{}: {}", name, line, why); };

  // The bound lets i equal text.size(), so a text that is empty or ends in an action gets a last
  // pass, which finds no braces and leaves the loop.
  while (i <= text.size()) {
    auto open = text.find("{{", i);
    std::string chunk(text.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i));
    if (trimNext) {
      std::size_t k = 0;
      while (k < chunk.size() && std::isspace(static_cast<unsigned char>(chunk[k]))) ++k;
      chunk.erase(0, k);
    }
    // The dash trims only when whitespace follows it; otherwise it stays part of the action.
    bool trimPrev = open != std::string_view::npos && open + 2 < text.size() && text[open + 2] == '-' &&
                    open + 3 < text.size() && std::isspace(static_cast<unsigned char>(text[open + 3]));
    if (trimPrev)
      while (!chunk.empty() && std::isspace(static_cast<unsigned char>(chunk.back()))) chunk.pop_back();
    // Counts line breaks in the source range and not in chunk, which may have lost some to
    // trimming.
    for (std::size_t k = i; k < (open == std::string_view::npos ? text.size() : open); ++k)
      if (text[k] == '\n') ++line;
    if (!chunk.empty()) stack.back().into->push_back(Node{Node::Kind::Text, chunk, {}, {}, {}, line});
    if (open == std::string_view::npos) break;

    // The first }} ends the action even within quotes, so a quoted text can't contain it.
    auto close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return fail("unclosed action");
    std::size_t bodyStart = open + 2 + (trimPrev ? 1 : 0);
    std::size_t bodyEnd = close;
    // A dash before }} needs whitespace in front of it, and its effect is carried over to the text
    // found in the next pass.
    trimNext =
        close >= 1 && text[close - 1] == '-' && close >= 2 && std::isspace(static_cast<unsigned char>(text[close - 2]));
    if (trimNext) --bodyEnd;
    std::string_view action = text.substr(bodyStart, bodyEnd - bodyStart);
    // Counted before the action is parsed, so errors and nodes carry the line on which the action
    // ends.
    for (char c : action)
      if (c == '\n') ++line;
    i = close + 2;

    Lexer lx{action};
    std::size_t save = lx.i;
    std::string kw = lx.word();
    if (kw == "range" || kw == "if") {
      auto p = parsePipe(action.substr(lx.i));
      if (!p) return fail(p.error().Text());
      auto& into = *stack.back().into;
      into.push_back(Node{kw == "range" ? Node::Kind::Range : Node::Kind::If, {}, *p, {}, {}, line});
      // This pointer stays valid while the block is open: new nodes go into the block's own lists,
      // and the list that holds it doesn't grow until its end is read.
      Node* block = &into.back();
      stack.push_back({&block->body, block});
    } else if (kw == "else") {
      if (!lx.eof()) return fail("unexpected text after else");
      Frame& f = stack.back();
      // An else belongs to the innermost open block, which must be an if that hasn't had one yet.
      if (!f.block || f.block->kind != Node::Kind::If || f.inElse) return fail("unexpected {{else}}");
      f.inElse = true;
      // From here on nodes go to elseBody, until the end pops this frame.
      f.into = &f.block->elseBody;
    } else if (kw == "end") {
      if (!lx.eof()) return fail("unexpected text after end");
      if (stack.size() == 1) return fail("unexpected {{end}}");
      stack.pop_back();
    } else {
      lx.i = save;
      auto p = parsePipe(action);
      if (!p) return fail(p.error().Text());
      stack.back().into->push_back(Node{Node::Kind::Print, {}, *p, {}, {}, line});
    }
  }
  if (stack.size() != 1) return fail("unexpected EOF: a block has no {{end}}");
  Template t;
  t.name_ = std::move(name);
  t.source_ = std::string(text);
  t.root_ = std::move(root);
  return t;
}

// The data is only read during the call, and the tree is left unchanged, so one template can be
// executed again with other data.
Expected<std::string> Template::Execute(const Value& data) const {
  std::string out;
  Exec ex{name_, data};
  if (auto s = ex.run(*root_, data, out); !s) return Fail(s.error());
  return out;
}

}  // namespace zrk::microcloud::tmpl
