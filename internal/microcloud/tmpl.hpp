#pragma once
// A small text-template engine for the node scripts. Actions sit between
// "{{" and "}}"; "{{- " and " -}}" remove the white space before or after.
//
//   {{ .A.B }}            a field of the data root; an integer prints in decimal
//   {{ . }}               the current element inside range
//   {{ q .A }}            the value shell-quoted (one shell word, ShellQuote)
//   {{ yq .A }}           the value as a YAML double-quoted scalar
//   {{ q (printf "loop,%s,1" .A) }}
//   {{ range .List }}…{{ end }}
//   {{ if .A }}…{{ else }}…{{ end }}   true for non-empty text, non-zero, true
//
// A reference to a field the data lacks is an error, never an empty text.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace zrk::microcloud::tmpl {

struct Value {
  enum class Kind { Text, Int, Bool, List, Map };
  Kind kind = Kind::Text;
  std::string text;
  std::int64_t integer = 0;
  bool boolean = false;
  std::vector<Value> list;
  std::map<std::string, Value> map;

  static Value Text(std::string s) {
    Value v;
    v.text = std::move(s);
    return v;
  }
  static Value Int(std::int64_t i) {
    Value v;
    v.kind = Kind::Int;
    v.integer = i;
    return v;
  }
  static Value Bool(bool b) {
    Value v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
  }
  static Value List(std::vector<Value> l) {
    Value v;
    v.kind = Kind::List;
    v.list = std::move(l);
    return v;
  }
  static Value List(const std::vector<std::string>& l) {
    Value v;
    v.kind = Kind::List;
    for (const auto& s : l) v.list.push_back(Text(s));
    return v;
  }
  static Value Map(std::map<std::string, Value> m) {
    Value v;
    v.kind = Kind::Map;
    v.map = std::move(m);
    return v;
  }
};

class Template {
 public:
  // Parses the text; fails on unbalanced blocks or unknown actions.
  static Expected<Template> Parse(std::string name, std::string_view text);
  Expected<std::string> Execute(const Value& data) const;
  const std::string& Name() const { return name_; }
  const std::string& Source() const { return source_; }

  struct Node;

 private:
  std::string name_;
  std::string source_;
  std::shared_ptr<const std::vector<Node>> root_;
};

}  // namespace zrk::microcloud::tmpl
