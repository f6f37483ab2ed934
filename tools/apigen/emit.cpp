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
    case TypeExpr::String:
      return "std::string";
    case TypeExpr::DateTime:
      return "::zrk::Time";
    case TypeExpr::Uuid:
      return "::zrk::Uuid";
    case TypeExpr::Int64:
      return "std::int64_t";
    case TypeExpr::Float32:
      return "float";
    case TypeExpr::Float64:
      return "double";
    case TypeExpr::Bool:
      return "bool";
    case TypeExpr::Any:
      return "::zrk::json::Any";
    case TypeExpr::Named:
      return "::zrk::tarnwellapi::" + t.name;
    case TypeExpr::Array:
      return "std::vector<" + Cxx(*t.elem) + ">";
    case TypeExpr::Map:
      return "std::map<std::string, " + Cxx(*t.elem) + ">";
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
  // Unset, or set to a value or to an explicit null (an empty inner optional).
  if (m.presence == Presence::OptionalNullable) return "std::optional<std::optional<" + base + ">>";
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
  if (t.kind == TypeExpr::Named)
    out.push_back(t.name);
  else if (t.elem)
    Deps(c, *t.elem, out);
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

// Special members are declared here and defaulted in the sources, so that
// users of a record do not instantiate its members' templates inline.
void SpecialDecls(const std::string& n, Out& o) {
  o("  {0}();\n  {0}(const {0}&);\n  {0}({0}&&) noexcept;\n  {0}& operator=(const {0}&);\n"
    "  {0}& operator=({0}&&) noexcept;\n  ~{0}();\n",
    n);
}
void SpecialDefs(const std::string& qualified, const std::string& n, Out& o) {
  o("{0}::{1}() = default;\n{0}::{1}(const {1}&) = default;\n{0}::{1}({1}&&) noexcept = default;\n"
    "{0}& {0}::operator=(const {1}&) = default;\n{0}& {0}::operator=({1}&&) noexcept = default;\n"
    "{0}::~{1}() = default;\n\n",
    qualified, n);
}

// ---- schema declarations -------------------------------------------------------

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
      for (auto& v : s.enumValues) o("extern const {} {};\n", s.name, EnumConstName(s.name, v, used));
      o("\n");
      return;
    }
    case Schema::Record: {
      o("struct {} {{\n", s.name);
      SpecialDecls(s.name, o);
      for (auto& m : s.members) {
        const char* note = m.presence == Presence::Required           ? "required"
                           : m.presence == Presence::Nullable         ? "nullable"
                           : m.presence == Presence::OptionalNullable ? "optional, may be null"
                                                                      : "optional";
        // Value-initialised, so a record that is only declared holds the zero
        // values that required members are written with.
        o("  {} {}{{}};  // {} ({})\n", FieldType(c, m), m.field, Quoted(m.key), note);
      }
      if (s.extra) {
        std::string t = Cxx(*s.extra);
        o("  // Members with other keys, written beside the listed ones.\n");
        o("  std::optional<std::map<std::string, {}>> AdditionalProperties{{}};\n\n", t);
        o("  // An unlisted member; nullopt when there is none of that key.\n");
        o("  std::optional<{}> Get(const std::string& key) const;\n", t);
        o("  // Stores an unlisted member; it replaces a listed one of the same key when written.\n");
        o("  void Set(std::string key, {} value);\n", t);
        o("  ::zrk::Expected<std::string> MarshalJSON() const;\n");
        o("  ::zrk::Status UnmarshalJSON(std::string_view b);\n");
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
      SpecialDecls(s.name, o);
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

// Records with unlisted members: strict, exact-key decoding and key-sorted output.
void EmitExtraRecordCodec(const Catalogue& c, const Schema& s, Out& o) {
  o("void Codec<tarnwellapi::{0}>::Encode(Writer& w, const tarnwellapi::{0}& v) {{\n", s.name);
  o("  tarnwellapi::detail::Members m;\n");
  for (auto& m : s.members) {
    bool opt = m.presence == Presence::Optional || m.presence == Presence::OptionalNullable;
    std::string k = Quoted(m.key);
    if (opt && m.type.kind == TypeExpr::Any)
      o("  if (!v.{0}.is_null() && !m.Put({1}, v.{0})) return m.WriteTo(w);\n", m.field, k);
    else if (opt || (m.presence == Presence::Required && NilCapable(c, m.type)))
      o("  if (v.{0} && !m.Put({1}, *v.{0})) return m.WriteTo(w);\n", m.field, k);
    else
      o("  if (!m.Put({1}, v.{0})) return m.WriteTo(w);\n", m.field, k);
  }
  o("  if (v.AdditionalProperties)\n    for (const auto& [k, x] : *v.AdditionalProperties)\n"
    "      if (!m.Put(k, x)) return m.WriteTo(w);\n");
  o("  m.WriteTo(w);\n}}\n\n");
  o("::zrk::Status Codec<tarnwellapi::{0}>::Decode(Cursor& c, tarnwellapi::{0}& v) {{\n", s.name);
  o("  tarnwellapi::detail::RawMembers raw;\n  if (auto s = raw.Read(c); !s) return s;\n");
  for (auto& m : s.members) {
    bool keepRaw = IsUnion(c, m.type) && m.presence == Presence::Required;
    if (keepRaw)
      o("  if (auto s = raw.TakeRaw({}, v.{}.union_); !s) return s;\n", Quoted(m.key), m.field);
    else
      o("  if (auto s = raw.Take({}, v.{}); !s) return s;\n", Quoted(m.key), m.field);
  }
  o("  return raw.Rest(v.AdditionalProperties);\n}}\n\n");
}

void EmitExtraRecordMethods(const Schema& s, Out& o) {
  std::string t = Cxx(*s.extra);
  o("std::optional<{0}> {1}::Get(const std::string& key) const {{\n"
    "  if (!AdditionalProperties) return std::nullopt;\n"
    "  auto it = AdditionalProperties->find(key);\n"
    "  if (it == AdditionalProperties->end()) return std::nullopt;\n  return it->second;\n}}\n",
    t, s.name);
  o("void {1}::Set(std::string key, {0} value) {{\n  if (!AdditionalProperties) AdditionalProperties.emplace();\n"
    "  (*AdditionalProperties)[std::move(key)] = std::move(value);\n}}\n",
    t, s.name);
  o("::zrk::Expected<std::string> {0}::MarshalJSON() const {{ return ::zrk::json::TryEncode(*this); }}\n", s.name);
  o("::zrk::Status {0}::UnmarshalJSON(std::string_view b) {{ return ::zrk::json::DecodeInto(b, *this); }}\n\n", s.name);
}

void EmitRecordCodec(const Catalogue& c, const Schema& s, Out& o) {
  if (s.extra) return EmitExtraRecordCodec(c, s, o);
  o("void Codec<tarnwellapi::{}>::Encode(Writer& w, const tarnwellapi::{}& v) {{\n", s.name, s.name);
  if (s.kind == Schema::Union && s.members.empty()) {
    o("  if (v.union_.empty()) w.Null();\n  else w.Raw(v.union_.text);\n}}\n\n");
  } else {
    if (s.kind == Schema::Union)
      o("  tarnwellapi::detail::EncodeUnionObject(w, v.union_, [&](Writer& w) {{\n");
    else
      o("  w.BeginObject();\n");
    for (auto& m : s.members) {
      bool opt = m.presence == Presence::Optional || m.presence == Presence::OptionalNullable;
      if (opt && m.type.kind == TypeExpr::Any) {
        o("  if (!v.{0}.is_null()) {{\n    w.Key({1});\n    detail::EncodeValue(w, v.{0});\n  }}\n", m.field,
          Quoted(m.key));
      } else if (opt) {
        o("  if (v.{0}) {{\n    w.Key({1});\n    detail::EncodeValue(w, *v.{0});\n  }}\n", m.field, Quoted(m.key));
      } else {
        o("  w.Key({});\n  detail::EncodeValue(w, v.{});\n", Quoted(m.key), m.field);
      }
    }
    if (s.kind == Schema::Union)
      o("  }});\n}}\n\n");
    else
      o("  w.EndObject();\n}}\n\n");
  }

  o("::zrk::Status Codec<tarnwellapi::{}>::Decode(Cursor& c, tarnwellapi::{}& v) {{\n", s.name, s.name);
  if (s.kind == Schema::Union && s.members.empty()) {
    o("  return c.ReadRaw(v.union_.text);\n}}\n\n");
    return;
  }
  if (s.kind == Schema::Union)
    o("  return tarnwellapi::detail::DecodeUnionObject(c, v.union_, [&](Cursor& c) -> ::zrk::Status {{\n");
  o("  static constexpr std::string_view keys[] = {{");
  for (size_t i = 0; i < s.members.size(); ++i) o("{}{}", i ? ", " : "", Quoted(s.members[i].key));
  if (s.members.empty()) o("\"\"");
  o("}};\n");
  o("  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {{\n");
  o("    switch (c.MatchKey(key, keys)) {{\n");
  for (size_t i = 0; i < s.members.size(); ++i) {
    auto& m = s.members[i];
    // A union member keeps a null as its text, as it keeps any other value.
    bool keepRaw = IsUnion(c, m.type) && m.presence == Presence::Required;
    o("      case {}:\n", i);
    if (keepRaw)
      o("        return tarnwellapi::detail::DecodeField(c, keys[{}], v.{}.union_);\n", i, m.field);
    else
      o("        return tarnwellapi::detail::DecodeField(c, keys[{}], v.{});\n", i, m.field);
  }
  o("      default:\n        return c.Skip();\n    }}\n  }});\n");
  if (s.kind == Schema::Union) o("  }});\n");
  o("}}\n\n");
}

void EmitEnumDefs(const Schema& s, Out& o) {
  std::set<std::string> used;
  for (auto& v : s.enumValues) o("const {} {}{{{}}};\n", s.name, EnumConstName(s.name, v, used), Quoted(v));
  o("bool {}::Valid() const {{\n  return ", s.name);
  if (s.enumValues.empty()) o("false");
  for (size_t i = 0; i < s.enumValues.size(); ++i) o("{}value == {}", i ? " || " : "", Quoted(s.enumValues[i]));
  o(";\n}}\n\n");
}

void EmitUnionMethods(const Schema& s, Out& o) {
  for (auto& v : s.variants) {
    std::string t = Cxx(v.type);
    o("::zrk::Expected<{}> {}::As{}() const {{ return detail::UnionAs<{}>(union_); }}\n", t, s.name, v.name, t);
    if (!s.discriminator.empty() && !v.discriminatorValues.empty()) {
      // The discriminator is merged in, also into a variant that lacks the member.
      std::string tag = Quoted(s.discriminator) + ", " + Quoted(v.discriminatorValues.front());
      o("::zrk::Status {}::From{}(const {}& v) {{ return detail::UnionFrom(union_, v, {}); }}\n", s.name, v.name, t,
        tag);
      o("::zrk::Status {}::Merge{}(const {}& v) {{ return detail::UnionMerge(union_, v, {}); }}\n", s.name, v.name, t,
        tag);
    } else {
      o("::zrk::Status {}::From{}(const {}& v) {{ return detail::UnionFrom(union_, v); }}\n", s.name, v.name, t);
      o("::zrk::Status {}::Merge{}(const {}& v) {{ return detail::UnionMerge(union_, v); }}\n", s.name, v.name, t);
    }
  }
  if (!s.discriminator.empty()) {
    o("::zrk::Expected<std::string> {}::Discriminator() const {{\n  return detail::UnionDiscriminator(union_, "
      "{});\n}}\n",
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
  static const std::set<std::string> reserved = {"ctx",       "params", "body",    "contentType", "editors", "server",
                                                 "namespace", "class",  "default", "delete",      "new",     "operator",
                                                 "template",  "this",   "union",   "private",     "public"};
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

std::string ParamsDecl(const Operation& op) { return op.hasParams() ? ", const " + op.stem + "Params* params" : ""; }
std::string ParamsCall(const Operation& op) { return op.hasParams() ? ", params" : ""; }

bool HasTyped(const Operation& op) { return op.body.has_value(); }
bool HasRaw(const Operation& op) { return op.body.has_value() || op.rawBodyOnly; }

// Aliases spelled out, so that the client's declarations need no schema
// header (only forward declarations of the records).
std::string CxxFlat(const Catalogue& c, const TypeExpr& t) {
  if (t.kind == TypeExpr::Named) {
    const Schema* s = Find(c, t.name);
    if (s && s->kind == Schema::Alias) return CxxFlat(c, s->alias);
    return Cxx(t);
  }
  if (t.kind == TypeExpr::Array) return "std::vector<" + CxxFlat(c, *t.elem) + ">";
  if (t.kind == TypeExpr::Map) return "std::map<std::string, " + CxxFlat(c, *t.elem) + ">";
  return Cxx(t);
}

const Catalogue* gCat = nullptr;  // the catalogue being emitted

std::string TypedBodyDecl(const Operation& op) { return ", const " + CxxFlat(*gCat, *op.body) + "& body"; }
// The raw form: a content type and the bytes, or a reader of a declared
// length for streamed uploads.
std::string RawBodyDecl(const Operation& op) {
  return op.streamBody ? ", std::string_view contentType, ::zrk::http::BodyReader body, std::uint64_t length"
                       : ", std::string_view contentType, std::string body";
}
std::string RawBodyCall(const Operation& op) {
  return op.streamBody ? ", contentType, std::move(body), length" : ", contentType, std::move(body)";
}

// Signatures: (ctx, path..., params, body..., editors)
std::string MethodArgs(const Operation& op, const std::string& bodyDecl, bool defaults) {
  return "const ::zrk::Context& ctx" + PathDecl(op) + ParamsDecl(op) + bodyDecl +
         (defaults ? ", const Editors& editors = {}" : ", const Editors& editors");
}

void EmitParamsRecord(const Operation& op, Out& o) {
  if (!op.hasParams()) return;
  o("// Parameters of {}, sent in this order when set.\nstruct {}Params {{\n", op.stem, op.stem);
  SpecialDecls(op.stem + "Params", o);
  for (auto& p : op.queryParams) {
    std::string t = Cxx(p.type);
    if (p.required)
      o("  {} {}{{}};  // {} (required)\n", t, p.field, Quoted(p.name));
    else
      o("  std::optional<{}> {};  // {}\n", t, p.field, Quoted(p.name));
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

// Error statuses whose body is a common record are held by a base shared by
// every operation with the same set, so the set is compiled once.
bool SharedError(const Catalogue& c, const ResponseSpec& r) {
  if (r.status < 300 || r.type.kind != TypeExpr::Named) return false;
  const Schema* s = Find(c, r.type.name);
  return s && s->home.empty() && s->kind != Schema::Alias;
}

std::string ErrorBase(const Catalogue& c, const Operation& op) {
  std::string n;
  for (auto* r : Decoded(op))
    if (SharedError(c, *r)) n += fmt::format("_{}{}", r->status, r->type.name);
  return n.empty() ? "ResponseBase" : "detail::ErrorMembers" + n;
}

void EmitMembers(const std::string& name, const std::vector<const ResponseSpec*>& rs, Out& o) {
  SpecialDecls(name, o);
  for (auto* r : rs) o("  std::optional<{}> JSON{};\n", Cxx(r->type), r->status);
  for (auto* r : rs) o("  const {}* GetJSON{}() const;\n", Cxx(r->type), r->status);
}
void EmitGetters(const std::string& qualified, const std::vector<const ResponseSpec*>& rs, Out& o) {
  for (auto* r : rs)
    o("const {0}* {1}::GetJSON{2}() const {{ return JSON{2} ? &*JSON{2} : nullptr; }}\n", Cxx(r->type), qualified,
      r->status);
}

std::vector<const ResponseSpec*> OwnMembers(const Catalogue& c, const Operation& op) {
  std::vector<const ResponseSpec*> v;
  for (auto* r : Decoded(op))
    if (!SharedError(c, *r)) v.push_back(r);
  return v;
}

void EmitResponseRecord(const Catalogue& c, const Operation& op, Out& o) {
  o("struct {}HTTPResponse : {} {{\n", op.stem, ErrorBase(c, op));
  EmitMembers(op.stem + "HTTPResponse", OwnMembers(c, op), o);
  o("}};\n\n");
}

void EmitOpDecls(const Catalogue& c, const Operation& op, Out& o) {
  o("// {} {} {}\n", op.stem, op.method, op.path);
  EmitParamsRecord(op, o);
  if (HasTyped(op))
    o("::zrk::Expected<::zrk::http::Request> New{}Request(std::string_view server{}{}{});\n", op.stem, PathDecl(op),
      ParamsDecl(op), TypedBodyDecl(op));
  if (HasRaw(op))
    o("::zrk::Expected<::zrk::http::Request> New{}RequestWithBody(std::string_view server{}{}{});\n", op.stem,
      PathDecl(op), ParamsDecl(op), RawBodyDecl(op));
  if (!HasRaw(op))
    o("::zrk::Expected<::zrk::http::Request> New{}Request(std::string_view server{}{});\n", op.stem, PathDecl(op),
      ParamsDecl(op));
  EmitResponseRecord(c, op, o);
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
    v.push_back({op.stem + "WithBody", MethodArgs(op, RawBodyDecl(op), false), MethodArgs(op, RawBodyDecl(op), true),
                 callBase + RawBodyCall(op) + ", editors"});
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
      if (!lit.empty())
        expr += (expr.empty() ? "std::string(" + Quoted(lit) + ")" : " + std::string(" + Quoted(lit) + ")");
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
    if (p.required)
      o("    query.Add({}, params->{});\n", Quoted(p.name), p.field);
    else
      o("    if (params->{0}) query.Add({1}, *params->{0});\n", p.field, Quoted(p.name));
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
  if (op.streamBody) o("  if (req) detail::AttachStream(*req, std::move(body), length);\n");
  if (op.cookie) {
    o("  if (req && params && params->AccessToken) detail::AddCookie(*req, \"access_token\", *params->AccessToken);\n");
  }
  o("  return req;\n}}\n\n");
}

void EmitOpDefs(const Catalogue& c, const Operation& op, Out& o) {
  o("// ---- {} ----\n\n", op.stem);
  if (op.hasParams()) SpecialDefs(op.stem + "Params", op.stem + "Params", o);
  SpecialDefs(op.stem + "HTTPResponse", op.stem + "HTTPResponse", o);
  EmitGetters(op.stem + "HTTPResponse", OwnMembers(c, op), o);
  // Builders.
  if (HasRaw(op))
    EmitBuilder(op, o, "New" + op.stem + "RequestWithBody", RawBodyDecl(op),
                op.streamBody ? "std::nullopt, contentType" : "std::move(body), contentType");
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
      builderCall = "New" + op.stem + "RequestWithBody(Server" + PathCall(op) + ParamsCall(op) + RawBodyCall(op) + ")";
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
      o("    if (auto s = detail::DecodeBody(\"{}\", {}, r.Body, r.JSON{}.emplace()); !s) return "
        "::zrk::Fail(s.error());\n  }}",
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

// ---- generated files -----------------------------------------------------------

const char* kStdIncludes =
    "#include <cstdint>\n#include <map>\n#include <memory>\n#include <optional>\n#include <string>\n"
    "#include <string_view>\n#include <variant>\n#include <vector>\n\n";

bool IsStruct(const Schema& s) { return s.kind != Schema::Alias; }

std::vector<const Schema*> SchemasOf(const Catalogue& c, const std::string& home) {
  std::vector<const Schema*> v;
  for (const Schema* s : DefinitionOrder(c))
    if (s->home == home) v.push_back(s);
  return v;
}

std::vector<const Operation*> OperationsOf(const Catalogue& c, const std::string& id) {
  std::vector<const Operation*> v;
  for (auto& op : c.operations)
    if (AreaID(op.area) == id) v.push_back(&op);
  return v;
}

// Error-member bases, by name, with their members.
std::map<std::string, std::vector<const ResponseSpec*>> ErrorBases(const Catalogue& c) {
  std::map<std::string, std::vector<const ResponseSpec*>> out;
  for (auto& op : c.operations) {
    std::string n = ErrorBase(c, op);
    if (n == "ResponseBase" || out.count(n)) continue;
    auto& v = out[n];
    for (auto* r : Decoded(op))
      if (SharedError(c, *r)) v.push_back(r);
  }
  return out;
}

void EmitSchemaDecls(const Catalogue& c, const std::vector<const Schema*>& schemas, Out& o) {
  o("namespace zrk::tarnwellapi {{\n\n");
  // Declared first so that codecs and unions may name any.
  for (const Schema* s : schemas)
    if (IsStruct(*s)) o("struct {};\n", s->name);
  o("\n");
  for (const Schema* s : schemas) EmitTypeDecl(c, *s, o);
  o("}}  // namespace zrk::tarnwellapi\n\nnamespace zrk::json {{\n\n");
  for (const Schema* s : schemas) EmitCodecDecl(*s, o);
  o("\n}}  // namespace zrk::json\n\n");
}

void EmitSchemaDefs(const Catalogue& c, const std::vector<const Schema*>& schemas, Out& o) {
  o("namespace zrk::tarnwellapi {{\n\n");
  for (const Schema* s : schemas) {
    if (s->kind == Schema::Enum) EmitEnumDefs(*s, o);
    if (s->kind == Schema::Record || s->kind == Schema::Union) SpecialDefs(s->name, s->name, o);
    if (s->kind == Schema::Union) EmitUnionMethods(*s, o);
    if (s->extra) EmitExtraRecordMethods(*s, o);
  }
  o("}}  // namespace zrk::tarnwellapi\n\nnamespace zrk::json {{\n\n");
  for (const Schema* s : schemas)
    if (s->kind == Schema::Record || s->kind == Schema::Union) EmitRecordCodec(c, *s, o);
  o("}}  // namespace zrk::json\n");
}

// common.hpp: the records every area may hold, and the shared error members.
void EmitCommonHeader(const Catalogue& c, Out& o) {
  o("{}#pragma once\n// Records shared by several areas, and the error members shared by responses.\n\n{}", kBanner,
    kStdIncludes);
  o("#include \"sdk/tarnwellapi/frame.hpp\"\n\n");
  EmitSchemaDecls(c, SchemasOf(c, ""), o);
  o("namespace zrk::tarnwellapi::detail {{\n\n");
  for (auto& [name, rs] : ErrorBases(c)) {
    std::string n = name.substr(std::string("detail::").size());
    o("struct {} : ResponseBase {{\n", n);
    EmitMembers(n, rs, o);
    o("}};\n\n");
  }
  o("}}  // namespace zrk::tarnwellapi::detail\n");
}

void EmitCommonSource(const Catalogue& c, Out& o) {
  o("{}#include <utility>\n\n#include \"sdk/tarnwellapi/codec_support.hpp\"\n#include "
    "\"sdk/tarnwellapi/common.hpp\"\n\n",
    kBanner);
  EmitSchemaDefs(c, SchemasOf(c, ""), o);
  o("\nnamespace zrk::tarnwellapi::detail {{\n\n");
  for (auto& [name, rs] : ErrorBases(c)) {
    std::string n = name.substr(std::string("detail::").size());
    SpecialDefs(n, n, o);
    EmitGetters(n, rs, o);
    o("\n");
  }
  o("}}  // namespace zrk::tarnwellapi::detail\n");
}

// <area>.hpp: the area's own records, and its operations' parameter and
// response records, request builders and response parsers.
void EmitAreaHeader(const Catalogue& c, const std::string& id, const std::string& file, Out& o) {
  o("{}#pragma once\n// Area {}: its records and operations.\n\n{}", kBanner, file, kStdIncludes);
  o("#include \"sdk/tarnwellapi/common.hpp\"\n\n");
  EmitSchemaDecls(c, SchemasOf(c, id), o);
  o("namespace zrk::tarnwellapi {{\n\n");
  for (const Operation* op : OperationsOf(c, id)) EmitOpDecls(c, *op, o);
  o("}}  // namespace zrk::tarnwellapi\n");
}

void EmitAreaSource(const Catalogue& c, const std::string& id, int n, int shards, Out& o) {
  o("{}#include <utility>\n\n#include \"sdk/tarnwellapi/codec_support.hpp\"\n#include \"sdk/tarnwellapi/client.hpp\"\n"
    "#include \"sdk/tarnwellapi/{}.hpp\"\n\n",
    kBanner, id);
  // Contiguous runs, so that related names stay together.
  auto schemas = SchemasOf(c, id);
  std::vector<const Schema*> part(schemas.begin() + schemas.size() * n / shards,
                                  schemas.begin() + schemas.size() * (n + 1) / shards);
  EmitSchemaDefs(c, part, o);
  auto ops = OperationsOf(c, id);
  o("\nnamespace zrk::tarnwellapi {{\n\n");
  for (size_t i = ops.size() * n / shards; i < ops.size() * (n + 1) / shards; ++i) EmitOpDefs(c, *ops[i], o);
  o("}}  // namespace zrk::tarnwellapi\n");
}

// client.hpp: the three client classes whole, over forward declarations.
void EmitClientHeader(const Catalogue& c, Out& o) {
  o("{}#pragma once\n// The clients of every operation. The parameter, body and response records\n"
    "// are only declared here: include the area header of the operations used.\n\n{}",
    kBanner, kStdIncludes);
  o("#include \"sdk/tarnwellapi/frame.hpp\"\n\nnamespace zrk::tarnwellapi {{\n\n");
  std::set<std::string> fwd;
  std::function<void(const TypeExpr&)> need = [&](const TypeExpr& t) {
    if (t.kind == TypeExpr::Named) {
      const Schema* s = Find(c, t.name);
      if (s && s->kind == Schema::Alias)
        need(s->alias);
      else
        fwd.insert(t.name);
    } else if (t.elem) {
      need(*t.elem);
    }
  };
  for (auto& op : c.operations) {
    if (op.body) need(*op.body);
    if (op.hasParams()) fwd.insert(op.stem + "Params");
    fwd.insert(op.stem + "HTTPResponse");
  }
  for (auto& f : fwd) o("struct {};\n", f);
  o("\n");

  o("// Every operation, in its raw form: the response is returned as it came.\n");
  o("class ClientInterface {{\n public:\n  virtual ~ClientInterface();\n\n");
  for (auto& op : c.operations)
    for (auto& m : RawMethods(op))
      o("  virtual ::zrk::Expected<::zrk::http::Response> {}({}) = 0;\n", m.name, m.argsDef);
  o("}};\n\n");

  o("// The generated client: the service's base URL, the sender and the\n// client-wide request editors.\n");
  o("class Client : public ClientInterface {{\n public:\n");
  o("  std::string Server;\n  std::shared_ptr<::zrk::http::HttpRequestDoer> HTTPClient;\n  Editors "
    "RequestEditors;\n\n");
  SpecialDecls("Client", o);
  o("\n  // Runs the client-wide editors, then the call's; the first failure stops.\n");
  o("  ::zrk::Status applyEditors(const ::zrk::Context& ctx, ::zrk::http::Request& req, const Editors& editors) "
    "const;\n\n");
  for (auto& op : c.operations)
    for (auto& m : RawMethods(op)) o("  ::zrk::Expected<::zrk::http::Response> {}({}) override;\n", m.name, m.argsDef);
  o("\n private:\n  ::zrk::Expected<::zrk::http::Response> Send(const ::zrk::Context& ctx, ::zrk::http::Request req,\n"
    "                                              const Editors& editors) const;\n}};\n\n");

  o("using ClientConfigFn = std::function<::zrk::Status(Client&)>;\n");
  o("ClientConfigFn WithHTTPClient(std::shared_ptr<::zrk::http::HttpRequestDoer> doer);\n");
  o("ClientConfigFn WithRequestEditorFn(RequestEditorFn fn);\n");
  o("::zrk::Expected<std::shared_ptr<Client>> NewClient(std::string server, const std::vector<ClientConfigFn>& opts = "
    "{{}});\n\n");

  o("// Every operation with its parsed response, beside the raw forms.\n");
  o("class ClientWithResponses : public ClientInterface {{\n public:\n");
  o("  explicit ClientWithResponses(std::shared_ptr<ClientInterface> inner);\n");
  o("  ClientWithResponses(const ClientWithResponses&);\n  ClientWithResponses(ClientWithResponses&&) noexcept;\n"
    "  ClientWithResponses& operator=(const ClientWithResponses&);\n"
    "  ClientWithResponses& operator=(ClientWithResponses&&) noexcept;\n  ~ClientWithResponses() override;\n");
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

// How many sources the build lists for the area `id`: names "<id>_<n>.cpp".
int SourcesListed(const std::set<std::string>& listed, const std::string& id) {
  int count = 0;
  for (std::string_view name : listed) {
    if (!name.starts_with(id + "_") || !name.ends_with(".cpp")) continue;
    auto n = name.substr(id.size() + 1, name.size() - id.size() - 5);
    if (!n.empty() && std::all_of(n.begin(), n.end(), [](char ch) { return std::isdigit((unsigned char)ch); })) ++count;
  }
  return count;
}

// The number of sources of each area (by id) as the build lists them. The
// list holds the fixed files and, for each area, its header and its sources
// numbered from 0 without a gap, and nothing else; anything else is refused
// before a file is written.
std::map<std::string, int> CheckListed(const Catalogue& cat, const std::vector<std::string>& files) {
  const std::set<std::string> listed(files.begin(), files.end());
  std::set<std::string> expected = {"common.hpp", "client.hpp", "types.hpp", "operations.hpp", "common.cpp"};
  std::map<std::string, int> shards;
  for (auto& a : cat.areas) {
    const std::string id = AreaID(a);
    shards[id] = std::max(SourcesListed(listed, id), 1);
    expected.insert(id + ".hpp");
    for (int n = 0; n < shards[id]; ++n) expected.insert(fmt::format("{}_{}.cpp", id, n));
  }
  // The build reads x-areas line by line; areas written otherwise show here
  // as files it does not list.
  for (auto& name : expected)
    if (!listed.count(name))
      throw std::runtime_error("the build does not list " + name +
                               " (it reads x-areas as one line \"  - <file>\" per area)");
  for (auto& name : listed)
    if (!expected.count(name))
      throw std::runtime_error("the build lists " + name + ", which is no file of this catalogue");
  return shards;
}

}  // namespace

void Emit(const Catalogue& cat, const std::string& outDir, const std::vector<std::string>& files) {
  namespace fs = std::filesystem;
  const auto shards = CheckListed(cat, files);
  gCat = &cat;
  fs::create_directories(outDir);
  auto write = [&](const std::string& name, auto&& fn) {
    Out o;
    fn(o);
    WriteIfChanged(fs::path(outDir) / name, o.str());
  };
  write("common.hpp", [&](Out& o) { EmitCommonHeader(cat, o); });
  write("common.cpp", [&](Out& o) { EmitCommonSource(cat, o); });
  write("client.hpp", [&](Out& o) { EmitClientHeader(cat, o); });
  write("types.hpp", [&](Out& o) {
    o("{}#pragma once\n// Every record of every area.\n\n#include \"sdk/tarnwellapi/common.hpp\"\n", kBanner);
    for (auto& a : cat.areas) o("#include \"sdk/tarnwellapi/{}.hpp\"\n", AreaID(a));
  });
  write("operations.hpp", [&](Out& o) {
    o("{}#pragma once\n// Every area and the clients.\n\n#include \"sdk/tarnwellapi/client.hpp\"\n"
      "#include \"sdk/tarnwellapi/types.hpp\"\n",
      kBanner);
  });
  for (auto& a : cat.areas) {
    std::string id = AreaID(a);
    write(id + ".hpp", [&](Out& o) { EmitAreaHeader(cat, id, a, o); });
    for (int n = 0; n < shards.at(id); ++n)
      write(fmt::format("{}_{}.cpp", id, n), [&](Out& o) { EmitAreaSource(cat, id, n, shards.at(id), o); });
  }
}

}  // namespace apigen
