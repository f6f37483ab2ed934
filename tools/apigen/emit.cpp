#include "emit.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace apigen {
namespace {

const char* kBanner = "// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.\n";

std::string Cxx(const TypeExpr& t) {
  switch (t.kind) {
    case TypeExpr::String: return "std::string";
    case TypeExpr::DateTime: return "::zrk::Time";
    case TypeExpr::Uuid: return "::zrk::Uuid";
    case TypeExpr::Int64: return "std::int64_t";
    case TypeExpr::Float32: return "float";
    case TypeExpr::Float64: return "double";
    case TypeExpr::Bool: return "bool";
    case TypeExpr::Any: return "::zrk::json::Any";
    case TypeExpr::Named: return "::zrk::tarnwellapi::" + t.name;
    case TypeExpr::Array: return "std::vector<" + Cxx(*t.elem) + ">";
    case TypeExpr::Map: return "std::map<std::string, " + Cxx(*t.elem) + ">";
  }
  return "?";
}

const Schema* Find(const Catalogue& c, const std::string& name) {
  auto it = c.schemaIndex.find(name);
  return it == c.schemaIndex.end() ? nullptr : &c.schemas[it->second];
}

// Resolves aliases to what they stand for.
TypeExpr Resolve(const Catalogue& c, TypeExpr t) {
  for (int guard = 0; t.kind == TypeExpr::Named && guard < 32; ++guard) {
    const Schema* s = Find(c, t.name);
    if (!s || s->kind != Schema::Alias) break;
    t = s->alias;
  }
  return t;
}

bool IsUnion(const Catalogue& c, const TypeExpr& t) {
  auto r = Resolve(c, t);
  if (r.kind != TypeExpr::Named) return false;
  const Schema* s = Find(c, r.name);
  return s && s->kind == Schema::Union;
}

// Lists and maps that a record must write as null while unset
// are held as optionals.
bool NilCapable(const Catalogue& c, const TypeExpr& t) {
  auto r = Resolve(c, t);
  return r.kind == TypeExpr::Array || r.kind == TypeExpr::Map;
}

std::string FieldType(const Catalogue& c, const Member& m) {
  std::string base = Cxx(m.type);
  if (m.presence == Presence::Required) return NilCapable(c, m.type) ? "std::optional<" + base + ">" : base;
  if (m.type.kind == TypeExpr::Any) return base;  // null already means unset
  return "std::optional<" + base + ">";
}

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out + "\"";
}

std::string EnumConstName(const std::string& type, const std::string& value, std::set<std::string>& used) {
  std::string n = type + CamelName(value);
  while (used.count(n)) n += "_";
  used.insert(n);
  return n;
}

// Named types a schema holds by value (definition order).
void Deps(const Catalogue& c, const TypeExpr& t, std::vector<std::string>& out) {
  if (t.kind == TypeExpr::Named) out.push_back(t.name);
  else if (t.elem) Deps(c, *t.elem, out);
}

std::vector<const Schema*> DefinitionOrder(const Catalogue& c) {
  std::vector<const Schema*> order;
  std::map<std::string, int> state;  // 1 visiting, 2 done
  std::function<void(const Schema&)> visit = [&](const Schema& s) {
    if (state[s.name]) return;
    state[s.name] = 1;
    std::vector<std::string> deps;
    for (auto& m : s.members) Deps(c, m.type, deps);
    for (auto& v : s.variants) Deps(c, v.type, deps);
    if (s.kind == Schema::Alias) Deps(c, s.alias, deps);
    for (auto& d : deps)
      if (const Schema* ds = Find(c, d); ds && !state[d]) visit(*ds);
    state[s.name] = 2;
    order.push_back(&s);
  };
  for (auto& s : c.schemas) visit(s);
  return order;
}

class Out {
 public:
  template <class... A>
  void operator()(fmt::format_string<A...> f, A&&... a) {
    buf_ += fmt::format(f, std::forward<A>(a)...);
  }
  void raw(const std::string& s) { buf_ += s; }
  const std::string& str() const { return buf_; }

 private:
  std::string buf_;
};

void WriteIfChanged(const std::filesystem::path& p, const std::string& content) {
  {
    std::ifstream in(p, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      if (ss.str() == content) return;
    }
  }
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// ---- types.hpp ---------------------------------------------------------------

void EmitTypeDecl(const Catalogue& c, const Schema& s, Out& o) {
  switch (s.kind) {
    case Schema::Alias:
      o("using {} = {};\n\n", s.name, Cxx(s.alias));
      return;
    case Schema::Enum: {
      o("// {}: one of", s.name);
      for (auto& v : s.enumValues) o(" {}", Quoted(v));
      o(".\nstruct {} : EnumText {{\n  using EnumText::EnumText;\n  bool Valid() const;\n}};\n", s.name);
      std::set<std::string> used;
      for (auto& v : s.enumValues)
        o("inline const {} {}{{{}}};\n", s.name, EnumConstName(s.name, v, used), Quoted(v));
      o("\n");
      return;
    }
    case Schema::Record: {
      o("struct {} {{\n", s.name);
      for (auto& m : s.members) {
        const char* note = m.presence == Presence::Required ? "required" : m.presence == Presence::Nullable ? "nullable" : "optional";
        // Value-initialised, so a record that is only declared holds the zero
        // values that required members are written with.
        o("  {} {}{{}};  // {} ({})\n", FieldType(c, m), m.field, Quoted(m.key), note);
      }
      o("}};\n\n");
      return;
    }
    case Schema::Union: {
      o("// {}: one of", s.name);
      for (auto& v : s.variants) o(" {}", v.name);
      if (!s.discriminator.empty()) o(", told apart by {}", Quoted(s.discriminator));
      o(". Holds the JSON text as received.\n");
      o("struct {} {{\n", s.name);
      for (auto& m : s.members) o("  {} {}{{}};  // {}\n", FieldType(c, m), m.field, Quoted(m.key));
      o("  ::zrk::json::RawMessage union_;\n\n");
      for (auto& v : s.variants) {
        std::string t = Cxx(v.type);
        o("  ::zrk::Expected<{}> As{}() const;\n", t, v.name);
        o("  ::zrk::Status From{}(const {}& v);\n", v.name, t);
        o("  ::zrk::Status Merge{}(const {}& v);\n", v.name, t);
      }
      if (!s.discriminator.empty()) {
        o("  ::zrk::Expected<std::string> Discriminator() const;\n");
        o("  using Alternative = std::variant<std::monostate");
        for (auto& v : s.variants) o(", {}", Cxx(v.type));
        o(">;\n  ::zrk::Expected<Alternative> ValueByDiscriminator() const;\n");
      }
      o("  ::zrk::Expected<std::string> MarshalJSON() const;\n");
      o("  ::zrk::Status UnmarshalJSON(std::string_view b);\n");
      o("}};\n\n");
      return;
    }
  }
}

void EmitCodecDecl(const Schema& s, Out& o) {
  if (s.kind == Schema::Alias) return;
  if (s.kind == Schema::Enum) {
    o("template <> struct Codec<tarnwellapi::{0}> : tarnwellapi::EnumCodec<tarnwellapi::{0}> {{}};\n", s.name);
    return;
  }
  o("template <> struct Codec<tarnwellapi::{}> {{\n", s.name);
  o("  static void Encode(Writer& w, const tarnwellapi::{}& v);\n", s.name);
  o("  static ::zrk::Status Decode(Cursor& c, tarnwellapi::{}& v);\n", s.name);
  o("}};\n");
}

// ---- codecs (types_<n>.cpp) ------------------------------------------------------

void EmitRecordCodec(const Catalogue& c, const Schema& s, Out& o) {
  o("void Codec<tarnwellapi::{}>::Encode(Writer& w, const tarnwellapi::{}& v) {{\n", s.name, s.name);
  if (s.kind == Schema::Union && s.members.empty()) {
    o("  if (v.union_.empty()) w.Null();\n  else w.Raw(v.union_.text);\n}}\n\n");
  } else {
    if (s.kind == Schema::Union) o("  tarnwellapi::detail::EncodeUnionObject(w, v.union_, [&](Writer& w) {{\n");
    else o("  w.BeginObject();\n");
    for (auto& m : s.members) {
      bool opt = m.presence == Presence::Optional;
      if (opt && m.type.kind == TypeExpr::Any) {
        o("  if (!v.{0}.is_null()) {{\n    w.Key({1});\n    detail::EncodeValue(w, v.{0});\n  }}\n", m.field, Quoted(m.key));
      } else if (opt) {
        o("  if (v.{0}) {{\n    w.Key({1});\n    detail::EncodeValue(w, *v.{0});\n  }}\n", m.field, Quoted(m.key));
      } else {
        o("  w.Key({});\n  detail::EncodeValue(w, v.{});\n", Quoted(m.key), m.field);
      }
    }
    if (s.kind == Schema::Union) o("  }});\n}}\n\n");
    else o("  w.EndObject();\n}}\n\n");
  }

  o("::zrk::Status Codec<tarnwellapi::{}>::Decode(Cursor& c, tarnwellapi::{}& v) {{\n", s.name, s.name);
  if (s.kind == Schema::Union && s.members.empty()) {
    o("  return c.ReadRaw(v.union_.text);\n}}\n\n");
    return;
  }
  if (s.kind == Schema::Union) o("  return tarnwellapi::detail::DecodeUnionObject(c, v.union_, [&](Cursor& c) -> ::zrk::Status {{\n");
  o("  static constexpr std::string_view keys[] = {{");
  for (size_t i = 0; i < s.members.size(); ++i) o("{}{}", i ? ", " : "", Quoted(s.members[i].key));
  if (s.members.empty()) o("\"\"");
  o("}};\n");
  o("  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {{\n");
  o("    switch (tarnwellapi::detail::MatchKey(key, keys)) {{\n");
  for (size_t i = 0; i < s.members.size(); ++i) {
    auto& m = s.members[i];
    // A union member keeps a null as its text, as it keeps any other value.
    bool keepRaw = IsUnion(c, m.type) && m.presence == Presence::Required;
    o("      case {}:\n", i);
    if (keepRaw) o("        return tarnwellapi::detail::DecodeField(c, keys[{}], v.{}.union_);\n", i, m.field);
    else o("        return tarnwellapi::detail::DecodeField(c, keys[{}], v.{});\n", i, m.field);
  }
  o("      default:\n        return c.Skip();\n    }}\n  }});\n");
  if (s.kind == Schema::Union) o("  }});\n");
  o("}}\n\n");
}

void EmitEnumValid(const Schema& s, Out& o) {
  o("bool {}::Valid() const {{\n  return ", s.name);
  if (s.enumValues.empty()) o("false");
  for (size_t i = 0; i < s.enumValues.size(); ++i) o("{}value == {}", i ? " || " : "", Quoted(s.enumValues[i]));
  o(";\n}}\n\n");
}

void EmitUnionMethods(const Catalogue& c, const Schema& s, Out& o) {
  for (auto& v : s.variants) {
    std::string t = Cxx(v.type);
    o("::zrk::Expected<{}> {}::As{}() const {{ return detail::UnionAs<{}>(union_); }}\n", t, s.name, v.name, t);
    const Member* disc = nullptr;
    if (!s.discriminator.empty() && !v.discriminatorValues.empty() && v.type.kind == TypeExpr::Named)
      if (const Schema* vs = Find(c, v.type.name))
        for (auto& m : vs->members)
          if (m.key == s.discriminator) disc = &m;
    if (disc) {
      // The variant's own discriminator member is set before it is written.
      o("::zrk::Status {}::From{}(const {}& v) {{\n  auto copy = v;\n  copy.{} = {};\n  return detail::UnionFrom(union_, copy);\n}}\n",
        s.name, v.name, t, disc->field, Quoted(v.discriminatorValues.front()));
      o("::zrk::Status {}::Merge{}(const {}& v) {{\n  auto copy = v;\n  copy.{} = {};\n  return detail::UnionMerge(union_, copy);\n}}\n",
        s.name, v.name, t, disc->field, Quoted(v.discriminatorValues.front()));
    } else {
      o("::zrk::Status {}::From{}(const {}& v) {{ return detail::UnionFrom(union_, v); }}\n", s.name, v.name, t);
      o("::zrk::Status {}::Merge{}(const {}& v) {{ return detail::UnionMerge(union_, v); }}\n", s.name, v.name, t);
    }
  }
  if (!s.discriminator.empty()) {
    o("::zrk::Expected<std::string> {}::Discriminator() const {{\n  return detail::UnionDiscriminator(union_, {});\n}}\n",
      s.name, Quoted(s.discriminator));
    o("::zrk::Expected<{0}::Alternative> {0}::ValueByDiscriminator() const {{\n", s.name);
    o("  auto d = Discriminator();\n  if (!d) return ::zrk::Fail(d.error());\n");
    size_t idx = 0;
    for (auto& v : s.variants) {
      ++idx;
      for (auto& dv : v.discriminatorValues) {
        o("  if (*d == {}) {{\n    auto r = As{}();\n    if (!r) return ::zrk::Fail(r.error());\n", Quoted(dv), v.name);
        o("    return Alternative(std::in_place_index<{}>, std::move(*r));\n  }}\n", idx);
      }
    }
    o("  return ::zrk::Failf(\"unknown discriminator value: {{}}\", *d);\n}}\n");
  }
  o("::zrk::Expected<std::string> {}::MarshalJSON() const {{ return detail::UnionMarshal(union_); }}\n", s.name);
  o("::zrk::Status {}::UnmarshalJSON(std::string_view b) {{ return detail::UnionUnmarshal(union_, b); }}\n\n", s.name);
}

// ---- operations --------------------------------------------------------------------

struct OpNames {
  std::string params;
  std::string response;
};

// Parameter names must not collide with the fixed ones of the signatures.
std::string ArgName(const Param& p) {
  // lowerCamel of the wire name: "uid" -> uid, "workspace_kind" -> workspaceKind
  std::string n;
  bool up = false;
  for (char ch : p.name) {
    if (!std::isalnum((unsigned char)ch)) {
      up = !n.empty();
      continue;
    }
    n.push_back(up ? (char)std::toupper((unsigned char)ch) : (n.empty() ? (char)std::tolower((unsigned char)ch) : ch));
    up = false;
  }
  if (n.empty() || std::isdigit((unsigned char)n[0])) n = "p" + n;
  static const std::set<std::string> reserved = {"ctx", "params", "body", "contentType", "editors", "server",
                                                 "namespace", "class", "default", "delete", "new", "operator",
                                                 "template", "this", "union", "private", "public"};
  if (reserved.count(n)) n += "Arg";
  return n;
}

std::string PathDecl(const Operation& op) {
  std::string s;
  for (auto& p : op.pathParams) s += ", std::string_view " + ArgName(p);
  return s;
}
std::string PathCall(const Operation& op) {
  std::string s;
  for (auto& p : op.pathParams) s += ", " + ArgName(p);
  return s;
}

std::string ParamsDecl(const Operation& op) {
  return op.hasParams() ? ", const " + op.stem + "Params* params" : "";
}
std::string ParamsCall(const Operation& op) { return op.hasParams() ? ", params" : ""; }

bool HasTyped(const Operation& op) { return op.body.has_value(); }
bool HasRaw(const Operation& op) { return op.body.has_value() || op.rawBodyOnly; }

std::string TypedBodyDecl(const Operation& op) { return ", const " + Cxx(*op.body) + "& body"; }
const char* kRawBodyDecl = ", std::string_view contentType, std::string body";

// Signatures: (ctx, path..., params, body..., editors)
std::string MethodArgs(const Operation& op, const std::string& bodyDecl, bool defaults) {
  return "const ::zrk::Context& ctx" + PathDecl(op) + ParamsDecl(op) + bodyDecl +
         (defaults ? ", const Editors& editors = {}" : ", const Editors& editors");
}

void EmitParamsRecord(const Operation& op, Out& o) {
  if (!op.hasParams()) return;
  o("// Parameters of {}, sent in this order when set.\nstruct {}Params {{\n", op.stem, op.stem);
  for (auto& p : op.queryParams) {
    std::string t = Cxx(p.type);
    if (p.required) o("  {} {}{{}};  // {} (required)\n", t, p.field, Quoted(p.name));
    else o("  std::optional<{}> {};  // {}\n", t, p.field, Quoted(p.name));
  }
  if (op.cookie) o("  std::optional<std::string> AccessToken;  // cookie \"access_token\"\n");
  o("}};\n\n");
}

std::vector<const ResponseSpec*> Decoded(const Operation& op) {
  std::vector<const ResponseSpec*> v;
  for (auto& r : op.responses)
    if (r.kind == ResponseSpec::Json && r.status) v.push_back(&r);
  return v;
}

void EmitResponseRecord(const Operation& op, Out& o) {
  o("struct {}HTTPResponse : ResponseBase {{\n", op.stem);
  for (auto* r : Decoded(op)) o("  std::optional<{}> JSON{};\n", Cxx(r->type), r->status);
  for (auto* r : Decoded(op))
    o("  const {0}* GetJSON{1}() const {{ return JSON{1} ? &*JSON{1} : nullptr; }}\n", Cxx(r->type), r->status);
  o("}};\n\n");
}

void EmitOpDecls(const Operation& op, Out& o) {
  o("// {} {} {}\n", op.stem, op.method, op.path);
  EmitParamsRecord(op, o);
  if (HasTyped(op))
    o("::zrk::Expected<::zrk::http::Request> New{}Request(std::string_view server{}{}{});\n", op.stem, PathDecl(op),
      ParamsDecl(op), TypedBodyDecl(op));
  if (HasRaw(op))
    o("::zrk::Expected<::zrk::http::Request> New{}RequestWithBody(std::string_view server{}{}{});\n", op.stem,
      PathDecl(op), ParamsDecl(op), kRawBodyDecl);
  if (!HasRaw(op))
    o("::zrk::Expected<::zrk::http::Request> New{}Request(std::string_view server{}{});\n", op.stem, PathDecl(op),
      ParamsDecl(op));
  EmitResponseRecord(op, o);
  o("::zrk::Expected<{0}HTTPResponse> Parse{0}HTTPResponse(::zrk::http::Response rsp);\n\n", op.stem);
}

// Emits "f(" + args + ")" lines of the interface, client and wrapper.
struct Method {
  std::string name;
  std::string args;     // declaration, without defaults
  std::string argsDef;  // declaration with defaults
  std::string call;     // forwarding arguments
};

std::vector<Method> RawMethods(const Operation& op) {
  std::vector<Method> v;
  std::string callBase = "ctx" + PathCall(op) + ParamsCall(op);
  if (HasTyped(op))
    v.push_back({op.stem, MethodArgs(op, TypedBodyDecl(op), false), MethodArgs(op, TypedBodyDecl(op), true),
                 callBase + ", body, editors"});
  if (HasRaw(op))
    v.push_back({op.stem + "WithBody", MethodArgs(op, kRawBodyDecl, false), MethodArgs(op, kRawBodyDecl, true),
                 callBase + ", contentType, std::move(body), editors"});
  if (!HasRaw(op)) v.push_back({op.stem, MethodArgs(op, "", false), MethodArgs(op, "", true), callBase + ", editors"});
  return v;
}

// Emits the escaped segments; returns the path expression joining them.
std::string EmitPathBuild(const Operation& op, Out& o) {
  for (auto& p : op.pathParams) {
    o("  auto {0}Seg = detail::PathParam({1}, {0});\n  if (!{0}Seg) return ::zrk::Fail({0}Seg.error());\n", ArgName(p),
      Quoted(p.name));
  }
  // Template pieces joined with the escaped segments.
  std::string expr;
  std::string lit;
  const std::string& path = op.path;
  for (size_t i = 0; i < path.size();) {
    if (path[i] == '{') {
      auto j = path.find('}', i);
      auto name = path.substr(i + 1, j - i - 1);
      if (!lit.empty()) expr += (expr.empty() ? "std::string(" + Quoted(lit) + ")" : " + std::string(" + Quoted(lit) + ")");
      lit.clear();
      auto it = std::find_if(op.pathParams.begin(), op.pathParams.end(), [&](auto& p) { return p.name == name; });
      expr += (expr.empty() ? "" : " + ") + std::string("*") + ArgName(*it) + "Seg";
      i = j + 1;
    } else {
      lit.push_back(path[i++]);
    }
  }
  if (!lit.empty()) expr += (expr.empty() ? "std::string(" + Quoted(lit) + ")" : " + std::string(" + Quoted(lit) + ")");
  return expr;
}

void EmitQuery(const Operation& op, Out& o) {
  o("  detail::Query query;\n");
  if (op.queryParams.empty()) return;
  o("  if (params) {{\n");
  for (auto& p : op.queryParams) {
    if (p.required) o("    query.Add({}, params->{});\n", Quoted(p.name), p.field);
    else o("    if (params->{0}) query.Add({1}, *params->{0});\n", p.field, Quoted(p.name));
  }
  o("  }}\n");
}

// A builder that sends the body it is given (none for bodyArgs empty).
void EmitBuilder(const Operation& op, Out& o, const std::string& name, const std::string& bodyDecl,
                 const std::string& bodyArgs) {
  o("::zrk::Expected<::zrk::http::Request> {}(std::string_view server{}{}{}) {{\n", name, PathDecl(op), ParamsDecl(op),
    bodyDecl);
  std::string path = EmitPathBuild(op, o);
  EmitQuery(op, o);
  o("  auto req = detail::NewRequest({}, server, {}, query, {});\n", Quoted(op.method), path, bodyArgs);
  if (op.cookie) {
    o("  if (req && params && params->AccessToken) detail::AddCookie(*req, \"access_token\", *params->AccessToken);\n");
  }
  o("  return req;\n}}\n\n");
}

void EmitOpDefs(const Operation& op, Out& o) {
  o("// ---- {} ----\n\n", op.stem);
  // Builders.
  if (HasRaw(op)) EmitBuilder(op, o, "New" + op.stem + "RequestWithBody", kRawBodyDecl, "std::move(body), contentType");
  if (HasTyped(op)) {
    o("::zrk::Expected<::zrk::http::Request> New{}Request(std::string_view server{}{}{}) {{\n", op.stem, PathDecl(op),
      ParamsDecl(op), TypedBodyDecl(op));
    o("  auto encoded = detail::EncodeBody(body);\n  if (!encoded) return ::zrk::Fail(encoded.error());\n");
    o("  return New{}RequestWithBody(server{}{}, \"application/json\", std::move(*encoded));\n}}\n\n", op.stem,
      PathCall(op), ParamsCall(op));
  }
  if (!HasRaw(op)) EmitBuilder(op, o, "New" + op.stem + "Request", "", "std::nullopt, {}");
  // Client methods.
  for (auto& m : RawMethods(op)) {
    std::string builderCall;
    if (m.name == op.stem + "WithBody")
      builderCall = "New" + op.stem + "RequestWithBody(Server" + PathCall(op) + ParamsCall(op) + ", contentType, std::move(body))";
    else if (HasTyped(op))
      builderCall = "New" + op.stem + "Request(Server" + PathCall(op) + ParamsCall(op) + ", body)";
    else
      builderCall = "New" + op.stem + "Request(Server" + PathCall(op) + ParamsCall(op) + ")";
    o("::zrk::Expected<::zrk::http::Response> Client::{}({}) {{\n", m.name, m.args);
    o("  auto req = {};\n  if (!req) return ::zrk::Fail(req.error());\n", builderCall);
    o("  return Send(ctx, std::move(*req), editors);\n}}\n\n");
  }
  // Parser.
  o("::zrk::Expected<{0}HTTPResponse> Parse{0}HTTPResponse(::zrk::http::Response rsp) {{\n", op.stem);
  o("  {}HTTPResponse r;\n  detail::TakeResponse(r, std::move(rsp));\n", op.stem);
  auto decoded = Decoded(op);
  bool noContent = std::any_of(op.responses.begin(), op.responses.end(),
                               [](auto& r) { return r.status == 204 && r.kind == ResponseSpec::NoBody; });
  if (!decoded.empty() || noContent) {
    o("  const bool json = detail::IsJSON(r);\n  const int status = r.StatusCode();\n");
    bool first = true;
    if (noContent) {
      o("  if (status == 204) {{\n    // no content: nothing to decode\n  }}");
      first = false;
    }
    for (auto* rs : decoded) {
      o("{}if (json && status == {}) {{\n", first ? "  " : " else ", rs->status);
      o("    if (auto s = detail::DecodeBody(\"{}\", {}, r.Body, r.JSON{}.emplace()); !s) return ::zrk::Fail(s.error());\n  }}",
        op.stem, rs->status, rs->status);
      first = false;
    }
    o("\n");
  }
  o("  return r;\n}}\n\n");
  // Parsed forms.
  for (auto& m : RawMethods(op)) {
    o("::zrk::Expected<{}HTTPResponse> ClientWithResponses::{}WithResponse({}) {{\n", op.stem, m.name, m.args);
    o("  auto rsp = Inner->{}({});\n  if (!rsp) return ::zrk::Fail(rsp.error());\n", m.name, m.call);
    o("  return Parse{}HTTPResponse(std::move(*rsp));\n}}\n\n", op.stem);
    o("::zrk::Expected<::zrk::http::Response> ClientWithResponses::{}({}) {{\n  return Inner->{}({});\n}}\n\n", m.name,
      m.args, m.name, m.call);
  }
}

void EmitOperationsHeader(const Catalogue& c, Out& o) {
  o("{}", kBanner);
  o("#pragma once\n\n#include <cstdint>\n#include <memory>\n#include <optional>\n#include <string>\n"
    "#include <string_view>\n#include <vector>\n\n#include \"sdk/tarnwellapi/types.hpp\"\n\n"
    "namespace zrk::tarnwellapi {{\n\n");
  for (auto& op : c.operations) EmitOpDecls(op, o);

  o("// Every operation, in its raw form: the response is returned as it came.\n");
  o("class ClientInterface {{\n public:\n  virtual ~ClientInterface() = default;\n\n");
  for (auto& op : c.operations)
    for (auto& m : RawMethods(op))
      o("  virtual ::zrk::Expected<::zrk::http::Response> {}({}) = 0;\n", m.name, m.argsDef);
  o("}};\n\n");

  o("// The generated client: the service's base URL, the sender and the\n// client-wide request editors.\n");
  o("class Client : public ClientInterface {{\n public:\n");
  o("  std::string Server;\n  std::shared_ptr<::zrk::http::HttpRequestDoer> HTTPClient;\n  Editors RequestEditors;\n\n");
  o("  // Runs the client-wide editors, then the call's; the first failure stops.\n");
  o("  ::zrk::Status applyEditors(const ::zrk::Context& ctx, ::zrk::http::Request& req, const Editors& editors) const;\n\n");
  for (auto& op : c.operations)
    for (auto& m : RawMethods(op))
      o("  ::zrk::Expected<::zrk::http::Response> {}({}) override;\n", m.name, m.argsDef);
  o("\n private:\n  ::zrk::Expected<::zrk::http::Response> Send(const ::zrk::Context& ctx, ::zrk::http::Request req,\n"
    "                                              const Editors& editors) const;\n}};\n\n");

  o("using ClientConfigFn = std::function<::zrk::Status(Client&)>;\n");
  o("ClientConfigFn WithHTTPClient(std::shared_ptr<::zrk::http::HttpRequestDoer> doer);\n");
  o("ClientConfigFn WithRequestEditorFn(RequestEditorFn fn);\n");
  o("::zrk::Expected<std::shared_ptr<Client>> NewClient(std::string server, const std::vector<ClientConfigFn>& opts = {{}});\n\n");

  o("// Every operation with its parsed response, beside the raw forms.\n");
  o("class ClientWithResponses : public ClientInterface {{\n public:\n");
  o("  explicit ClientWithResponses(std::shared_ptr<ClientInterface> inner) : Inner(std::move(inner)) {{}}\n");
  o("  std::shared_ptr<ClientInterface> Inner;\n\n");
  for (auto& op : c.operations)
    for (auto& m : RawMethods(op)) {
      o("  ::zrk::Expected<{}HTTPResponse> {}WithResponse({});\n", op.stem, m.name, m.argsDef);
      o("  ::zrk::Expected<::zrk::http::Response> {}({}) override;\n", m.name, m.argsDef);
    }
  o("}};\n\n");
  o("::zrk::Expected<ClientWithResponses> NewClientWithResponses(std::string server,\n"
    "                                                          const std::vector<ClientConfigFn>& opts = {{}});\n\n");
  o("}}  // namespace zrk::tarnwellapi\n");
}

void EmitTypesHeader(const Catalogue& c, Out& o) {
  o("{}", kBanner);
  o("#pragma once\n\n#include <cstdint>\n#include <map>\n#include <optional>\n#include <string>\n"
    "#include <string_view>\n#include <variant>\n#include <vector>\n\n#include \"sdk/tarnwellapi/frame.hpp\"\n\n"
    "namespace zrk::tarnwellapi {{\n\n");
  // Every record is declared first so that codecs and unions may name any.
  for (auto& s : c.schemas)
    if (s.kind == Schema::Record || s.kind == Schema::Union || s.kind == Schema::Enum) o("struct {};\n", s.name);
  o("\n");
  for (const Schema* s : DefinitionOrder(c)) EmitTypeDecl(c, *s, o);
  o("}}  // namespace zrk::tarnwellapi\n\nnamespace zrk::json {{\n\n");
  for (auto& s : c.schemas) EmitCodecDecl(s, o);
  o("\n}}  // namespace zrk::json\n");
}

}  // namespace

void Emit(const Catalogue& cat, const std::string& outDir, int shards) {
  namespace fs = std::filesystem;
  fs::create_directories(outDir);
  if (shards < 1) shards = 1;
  {
    Out o;
    EmitTypesHeader(cat, o);
    WriteIfChanged(fs::path(outDir) / "types.hpp", o.str());
  }
  {
    Out o;
    EmitOperationsHeader(cat, o);
    WriteIfChanged(fs::path(outDir) / "operations.hpp", o.str());
  }
  // Schemas and operations spread over a fixed number of sources, in
  // contiguous runs so that related names stay together.
  std::vector<const Schema*> coded;
  for (auto& s : cat.schemas)
    if (s.kind != Schema::Alias) coded.push_back(&s);
  for (int n = 0; n < shards; ++n) {
    Out o;
    o("{}", kBanner);
    o("#include <utility>\n\n#include \"sdk/tarnwellapi/codec_support.hpp\"\n#include \"sdk/tarnwellapi/types.hpp\"\n\n");
    size_t from = coded.size() * n / shards, to = coded.size() * (n + 1) / shards;
    o("namespace zrk::tarnwellapi {{\n\n");
    for (size_t i = from; i < to; ++i) {
      if (coded[i]->kind == Schema::Enum) EmitEnumValid(*coded[i], o);
      if (coded[i]->kind == Schema::Union) EmitUnionMethods(cat, *coded[i], o);
    }
    o("}}  // namespace zrk::tarnwellapi\n\nnamespace zrk::json {{\n\n");
    for (size_t i = from; i < to; ++i)
      if (coded[i]->kind != Schema::Enum) EmitRecordCodec(cat, *coded[i], o);
    o("}}  // namespace zrk::json\n");
    WriteIfChanged(fs::path(outDir) / fmt::format("types_{}.cpp", n), o.str());
  }
  for (int n = 0; n < shards; ++n) {
    Out o;
    o("{}", kBanner);
    o("#include <utility>\n\n#include \"sdk/tarnwellapi/codec_support.hpp\"\n#include \"sdk/tarnwellapi/operations.hpp\"\n\n");
    o("namespace zrk::tarnwellapi {{\n\n");
    size_t from = cat.operations.size() * n / shards, to = cat.operations.size() * (n + 1) / shards;
    for (size_t i = from; i < to; ++i) EmitOpDefs(cat.operations[i], o);
    o("}}  // namespace zrk::tarnwellapi\n");
    WriteIfChanged(fs::path(outDir) / fmt::format("operations_{}.cpp", n), o.str());
  }
}

}  // namespace apigen
