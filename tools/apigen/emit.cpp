#include "emit.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace apigen {
namespace {

// The first line of every generated file.
const char* kBanner = "// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.";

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

// The text of a generated file, written from templates with named fields:
// "$name$" stands for the field of that name; a name the fields lack is a
// fault of the generator and throws. Block takes a block of lines as it comes
// out, in a raw string that opens with a line end (not part of the output),
// so that its first line starts in the margin like the others:
//
//   o.Block({{"name", s.name}}, R"(
//   struct $name$ {
//   )");
//
// Print writes its text as given: a line, or the close of a block. What a
// loop puts together (a list of keys, a chain of tests) is made first and
// given as a field.
class Out {
 public:
  // The values are copies, so that a list of fields may be kept and reused.
  using Fields = std::initializer_list<std::pair<std::string_view, std::string>>;

  void Print(Fields fields, std::string_view text) {
    for (size_t at; (at = text.find('$')) != std::string_view::npos;) {
      const size_t end = text.find('$', at + 1);
      if (end == std::string_view::npos) throw std::logic_error("a template field without its closing $");
      const auto name = text.substr(at + 1, end - at - 1);
      auto field = std::find_if(fields.begin(), fields.end(), [&](auto& f) { return f.first == name; });
      if (field == fields.end()) throw std::logic_error("no template field " + std::string(name));
      buf_.append(text.substr(0, at)).append(field->second);
      text.remove_prefix(end + 1);
    }
    buf_.append(text);
  }
  void Print(std::string_view text) { Print({}, text); }
  void Block(Fields fields, std::string_view text) {
    if (!text.starts_with('\n')) throw std::logic_error("a block must open with a line end");
    Print(fields, text.substr(1));
  }
  void Block(std::string_view text) { Block({}, text); }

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
void SpecialDecls(const std::string& name, Out& o) {
  o.Block({{"name", name}}, R"(
  $name$();
  $name$(const $name$&);
  $name$($name$&&) noexcept;
  $name$& operator=(const $name$&);
  $name$& operator=($name$&&) noexcept;
  ~$name$();
)");
}
void SpecialDefs(const std::string& name, Out& o) {
  o.Block({{"name", name}}, R"(
$name$::$name$() = default;
$name$::$name$(const $name$&) = default;
$name$::$name$($name$&&) noexcept = default;
$name$& $name$::operator=(const $name$&) = default;
$name$& $name$::operator=($name$&&) noexcept = default;
$name$::~$name$() = default;

)");
}

// ---- schema declarations -------------------------------------------------------

void EmitTypeDecl(const Catalogue& c, const Schema& s, Out& o) {
  switch (s.kind) {
    case Schema::Alias:
      o.Print({{"name", s.name}, {"type", Cxx(s.alias)}}, "using $name$ = $type$;\n\n");
      return;
    case Schema::Enum: {
      std::string values;
      for (auto& v : s.enumValues) values += " " + Quoted(v);
      o.Block({{"name", s.name}, {"values", values}}, R"(
// $name$: one of$values$.
struct $name$ : EnumText {
  using EnumText::EnumText;
  bool Valid() const;
};
)");
      std::set<std::string> used;
      for (auto& v : s.enumValues)
        o.Print({{"type", s.name}, {"name", EnumConstName(s.name, v, used)}}, "extern const $type$ $name$;\n");
      o.Print("\n");
      return;
    }
    case Schema::Record: {
      o.Print({{"name", s.name}}, "struct $name$ {\n");
      SpecialDecls(s.name, o);
      for (auto& m : s.members) {
        const char* note = m.presence == Presence::Required           ? "required"
                           : m.presence == Presence::Nullable         ? "nullable"
                           : m.presence == Presence::OptionalNullable ? "optional, may be null"
                                                                      : "optional";
        // Value-initialised, so a record that is only declared holds the zero
        // values that required members are written with.
        o.Print({{"type", FieldType(c, m)}, {"field", m.field}, {"key", Quoted(m.key)}, {"note", note}},
                "  $type$ $field${};  // $key$ ($note$)\n");
      }
      if (s.extra)
        o.Block({{"type", Cxx(*s.extra)}}, R"(
  // Members with other keys, written beside the listed ones.
  std::optional<std::map<std::string, $type$>> AdditionalProperties{};

  // An unlisted member; nullopt when there is none of that key.
  std::optional<$type$> Get(const std::string& key) const;
  // Stores an unlisted member; it replaces a listed one of the same key when written.
  void Set(std::string key, $type$ value);
  ::zrk::Expected<std::string> MarshalJSON() const;
  ::zrk::Status UnmarshalJSON(std::string_view b);
)");
      o.Print("};\n\n");
      return;
    }
    case Schema::Union: {
      std::string variants, alternatives;
      for (auto& v : s.variants) {
        variants += " " + v.name;
        alternatives += ", " + Cxx(v.type);
      }
      if (!s.discriminator.empty()) variants += ", told apart by " + Quoted(s.discriminator);
      o.Block({{"name", s.name}, {"variants", variants}}, R"(
// $name$: one of$variants$. Holds the JSON text as received.
struct $name$ {
)");
      SpecialDecls(s.name, o);
      for (auto& m : s.members)
        o.Print({{"type", FieldType(c, m)}, {"field", m.field}, {"key", Quoted(m.key)}},
                "  $type$ $field${};  // $key$\n");
      o.Print("  ::zrk::json::RawMessage union_;\n\n");
      for (auto& v : s.variants)
        o.Block({{"type", Cxx(v.type)}, {"variant", v.name}}, R"(
  ::zrk::Expected<$type$> As$variant$() const;
  ::zrk::Status From$variant$(const $type$& v);
  ::zrk::Status Merge$variant$(const $type$& v);
)");
      if (!s.discriminator.empty())
        o.Block({{"alternatives", alternatives}}, R"(
  ::zrk::Expected<std::string> Discriminator() const;
  using Alternative = std::variant<std::monostate$alternatives$>;
  ::zrk::Expected<Alternative> ValueByDiscriminator() const;
)");
      o.Block(R"(
  ::zrk::Expected<std::string> MarshalJSON() const;
  ::zrk::Status UnmarshalJSON(std::string_view b);
};

)");
      return;
    }
  }
}

void EmitCodecDecl(const Schema& s, Out& o) {
  if (s.kind == Schema::Alias) return;
  if (s.kind == Schema::Enum) {
    o.Print({{"name", s.name}},
            "template <> struct Codec<tarnwellapi::$name$> : tarnwellapi::EnumCodec<tarnwellapi::$name$> {};\n");
    return;
  }
  o.Block({{"name", s.name}}, R"(
template <> struct Codec<tarnwellapi::$name$> {
  static void Encode(Writer& w, const tarnwellapi::$name$& v);
  static ::zrk::Status Decode(Cursor& c, tarnwellapi::$name$& v);
};
)");
}

// ---- codecs (types_<n>.cpp) ------------------------------------------------------

// Records with unlisted members: strict, exact-key decoding and key-sorted output.
void EmitExtraRecordCodec(const Catalogue& c, const Schema& s, Out& o) {
  o.Block({{"name", s.name}}, R"(
void Codec<tarnwellapi::$name$>::Encode(Writer& w, const tarnwellapi::$name$& v) {
  tarnwellapi::detail::Members m;
)");
  for (auto& m : s.members) {
    bool opt = m.presence == Presence::Optional || m.presence == Presence::OptionalNullable;
    Out::Fields fields = {{"field", m.field}, {"key", Quoted(m.key)}};
    if (opt && m.type.kind == TypeExpr::Any)
      o.Print(fields, "  if (!v.$field$.is_null() && !m.Put($key$, v.$field$)) return m.WriteTo(w);\n");
    else if (opt || (m.presence == Presence::Required && NilCapable(c, m.type)))
      o.Print(fields, "  if (v.$field$ && !m.Put($key$, *v.$field$)) return m.WriteTo(w);\n");
    else
      o.Print(fields, "  if (!m.Put($key$, v.$field$)) return m.WriteTo(w);\n");
  }
  o.Block({{"name", s.name}}, R"(
  if (v.AdditionalProperties)
    for (const auto& [k, x] : *v.AdditionalProperties)
      if (!m.Put(k, x)) return m.WriteTo(w);
  m.WriteTo(w);
}

::zrk::Status Codec<tarnwellapi::$name$>::Decode(Cursor& c, tarnwellapi::$name$& v) {
  tarnwellapi::detail::RawMembers raw;
  if (auto s = raw.Read(c); !s) return s;
)");
  for (auto& m : s.members) {
    Out::Fields fields = {{"field", m.field}, {"key", Quoted(m.key)}};
    if (IsUnion(c, m.type) && m.presence == Presence::Required)
      o.Print(fields, "  if (auto s = raw.TakeRaw($key$, v.$field$.union_); !s) return s;\n");
    else
      o.Print(fields, "  if (auto s = raw.Take($key$, v.$field$); !s) return s;\n");
  }
  o.Block(R"(
  return raw.Rest(v.AdditionalProperties);
}

)");
}

void EmitExtraRecordMethods(const Schema& s, Out& o) {
  o.Block({{"name", s.name}, {"type", Cxx(*s.extra)}}, R"(
std::optional<$type$> $name$::Get(const std::string& key) const {
  if (!AdditionalProperties) return std::nullopt;
  auto it = AdditionalProperties->find(key);
  if (it == AdditionalProperties->end()) return std::nullopt;
  return it->second;
}
void $name$::Set(std::string key, $type$ value) {
  if (!AdditionalProperties) AdditionalProperties.emplace();
  (*AdditionalProperties)[std::move(key)] = std::move(value);
}
::zrk::Expected<std::string> $name$::MarshalJSON() const { return ::zrk::json::TryEncode(*this); }
::zrk::Status $name$::UnmarshalJSON(std::string_view b) { return ::zrk::json::DecodeInto(b, *this); }

)");
}

void EmitRecordCodec(const Catalogue& c, const Schema& s, Out& o) {
  if (s.extra) return EmitExtraRecordCodec(c, s, o);
  o.Print({{"name", s.name}}, "void Codec<tarnwellapi::$name$>::Encode(Writer& w, const tarnwellapi::$name$& v) {\n");
  if (s.kind == Schema::Union && s.members.empty()) {
    o.Block(R"(
  if (v.union_.empty()) w.Null();
  else w.Raw(v.union_.text);
}

)");
  } else {
    if (s.kind == Schema::Union)
      o.Print("  tarnwellapi::detail::EncodeUnionObject(w, v.union_, [&](Writer& w) {\n");
    else
      o.Print("  w.BeginObject();\n");
    for (auto& m : s.members) {
      bool opt = m.presence == Presence::Optional || m.presence == Presence::OptionalNullable;
      Out::Fields fields = {{"field", m.field}, {"key", Quoted(m.key)}};
      if (opt && m.type.kind == TypeExpr::Any)
        o.Block(fields, R"(
  if (!v.$field$.is_null()) {
    w.Key($key$);
    detail::EncodeValue(w, v.$field$);
  }
)");
      else if (opt)
        o.Block(fields, R"(
  if (v.$field$) {
    w.Key($key$);
    detail::EncodeValue(w, *v.$field$);
  }
)");
      else
        o.Block(fields, R"(
  w.Key($key$);
  detail::EncodeValue(w, v.$field$);
)");
    }
    o.Print(s.kind == Schema::Union ? "  });\n}\n\n" : "  w.EndObject();\n}\n\n");
  }

  o.Print({{"name", s.name}},
          "::zrk::Status Codec<tarnwellapi::$name$>::Decode(Cursor& c, tarnwellapi::$name$& v) {\n");
  if (s.kind == Schema::Union && s.members.empty()) {
    o.Print("  return c.ReadRaw(v.union_.text);\n}\n\n");
    return;
  }
  std::string keys;
  for (size_t i = 0; i < s.members.size(); ++i) keys += (i ? ", " : "") + Quoted(s.members[i].key);
  if (s.members.empty()) keys = "\"\"";
  if (s.kind == Schema::Union)
    o.Print("  return tarnwellapi::detail::DecodeUnionObject(c, v.union_, [&](Cursor& c) -> ::zrk::Status {\n");
  o.Block({{"keys", keys}}, R"(
  static constexpr std::string_view keys[] = {$keys$};
  return c.ReadObject([&](std::string_view key) -> ::zrk::Status {
    switch (c.MatchKey(key, keys)) {
)");
  for (size_t i = 0; i < s.members.size(); ++i) {
    auto& m = s.members[i];
    // A union member keeps a null as its text, as it keeps any other value.
    bool keepRaw = IsUnion(c, m.type) && m.presence == Presence::Required;
    o.Block({{"i", std::to_string(i)}, {"field", keepRaw ? m.field + ".union_" : m.field}}, R"(
      case $i$:
        return tarnwellapi::detail::DecodeField(c, keys[$i$], v.$field$);
)");
  }
  o.Block(R"(
      default:
        return c.Skip();
    }
  });
)");
  if (s.kind == Schema::Union) o.Print("  });\n");
  o.Print("}\n\n");
}

void EmitEnumDefs(const Schema& s, Out& o) {
  std::set<std::string> used;
  for (auto& v : s.enumValues)
    o.Print({{"type", s.name}, {"name", EnumConstName(s.name, v, used)}, {"value", Quoted(v)}},
            "const $type$ $name${$value$};\n");
  std::string test;
  for (size_t i = 0; i < s.enumValues.size(); ++i)
    test += (i ? " || value == " : "value == ") + Quoted(s.enumValues[i]);
  if (s.enumValues.empty()) test = "false";
  o.Block({{"name", s.name}, {"test", test}}, R"(
bool $name$::Valid() const {
  return $test$;
}

)");
}

void EmitUnionMethods(const Schema& s, Out& o) {
  for (auto& v : s.variants) {
    // The discriminator is merged in, also into a variant that lacks the member.
    std::string tag;
    if (!s.discriminator.empty() && !v.discriminatorValues.empty())
      tag = ", " + Quoted(s.discriminator) + ", " + Quoted(v.discriminatorValues.front());
    o.Block({{"name", s.name}, {"variant", v.name}, {"type", Cxx(v.type)}, {"tag", tag}}, R"(
::zrk::Expected<$type$> $name$::As$variant$() const { return detail::UnionAs<$type$>(union_); }
::zrk::Status $name$::From$variant$(const $type$& v) { return detail::UnionFrom(union_, v$tag$); }
::zrk::Status $name$::Merge$variant$(const $type$& v) { return detail::UnionMerge(union_, v$tag$); }
)");
  }
  if (!s.discriminator.empty()) {
    o.Block({{"name", s.name}, {"key", Quoted(s.discriminator)}}, R"(
::zrk::Expected<std::string> $name$::Discriminator() const {
  return detail::UnionDiscriminator(union_, $key$);
}
::zrk::Expected<$name$::Alternative> $name$::ValueByDiscriminator() const {
  auto d = Discriminator();
  if (!d) return ::zrk::Fail(d.error());
)");
    // Index 0 of the alternative is the empty one.
    for (size_t i = 0; i < s.variants.size(); ++i)
      for (auto& value : s.variants[i].discriminatorValues)
        o.Block({{"value", Quoted(value)}, {"variant", s.variants[i].name}, {"index", std::to_string(i + 1)}}, R"(
  if (*d == $value$) {
    auto r = As$variant$();
    if (!r) return ::zrk::Fail(r.error());
    return Alternative(std::in_place_index<$index$>, std::move(*r));
  }
)");
    o.Block(R"(
  return ::zrk::Failf("unknown discriminator value: {}", *d);
}
)");
  }
  o.Block({{"name", s.name}}, R"(
::zrk::Expected<std::string> $name$::MarshalJSON() const { return detail::UnionMarshal(union_); }
::zrk::Status $name$::UnmarshalJSON(std::string_view b) { return detail::UnionUnmarshal(union_, b); }

)");
}

// ---- secrets -----------------------------------------------------------------------

// The schemas whose value may hold a credential (a secret member): through
// members, lists, maps, aliases and a union's alternatives.
std::set<std::string> gSecretHolders;

bool HoldsSecrets(const Catalogue& c, const TypeExpr& t) {
  auto r = Resolve(c, t);
  if (r.kind == TypeExpr::Named) return gSecretHolders.count(r.name) > 0;
  return r.elem && HoldsSecrets(c, *r.elem);
}

bool HoldsSecrets(const Catalogue& c, const Member& m) { return m.secret || HoldsSecrets(c, m.type); }
bool HoldsSecrets(const Catalogue& c, const Variant& v) { return v.secret || HoldsSecrets(c, v.type); }

void FindSecretHolders(const Catalogue& c) {
  gSecretHolders.clear();
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& s : c.schemas) {
      if (s.kind == Schema::Enum || s.kind == Schema::Alias || gSecretHolders.count(s.name)) continue;
      bool holds = std::any_of(s.members.begin(), s.members.end(), [&](auto& m) { return HoldsSecrets(c, m); }) ||
                   std::any_of(s.variants.begin(), s.variants.end(), [&](auto& v) { return HoldsSecrets(c, v); });
      if (holds) grew = gSecretHolders.insert(s.name).second;
    }
  }
}

// Statements that add what `expr` (of type t) holds of credentials to the
// list `out`; `call` names CollectSecrets where they stand.
void EmitSecretWalk(const Catalogue& c, const TypeExpr& t, bool secret, const std::string& expr, const std::string& out,
                    const std::string& call, const std::string& indent, int depth, Out& o) {
  auto r = Resolve(c, t);
  Out::Fields f = {{"in", indent}, {"expr", expr}, {"out", out}, {"call", call}, {"e", "e" + std::to_string(depth)}};
  if (secret) {
    o.Print(f, "$in$if (!$expr$.empty()) $out$.push_back($expr$);\n");
  } else if (r.kind == TypeExpr::Named) {
    o.Print(f, "$in$$call$($expr$, $out$);\n");
  } else if (r.kind == TypeExpr::Array || r.kind == TypeExpr::Map) {
    o.Print(f, "$in$for (const auto& $e$ : $expr$) {\n");
    const std::string elem = "e" + std::to_string(depth) + (r.kind == TypeExpr::Map ? ".second" : "");
    EmitSecretWalk(c, *r.elem, false, elem, out, call, indent + "  ", depth + 1, o);
    o.Print(f, "$in$}\n");
  }
}

// The same for a record's member, through the optionals that hold it.
void EmitSecretMember(const Catalogue& c, const Member& m, const std::string& out, const std::string& call, Out& o) {
  if (!HoldsSecrets(c, m)) return;
  const std::string field = "v." + m.field;
  if (m.presence == Presence::Required && !NilCapable(c, m.type)) {
    EmitSecretWalk(c, m.type, m.secret, field, out, call, "  ", 0, o);
  } else if (m.presence == Presence::OptionalNullable) {
    o.Print({{"f", field}}, "  if ($f$ && *$f$) {\n");
    EmitSecretWalk(c, m.type, m.secret, "(**" + field + ")", out, call, "    ", 0, o);
    o.Print("  }\n");
  } else {
    o.Print({{"f", field}}, "  if ($f$) {\n");
    EmitSecretWalk(c, m.type, m.secret, "(*" + field + ")", out, call, "    ", 0, o);
    o.Print("  }\n");
  }
}

void EmitSecretDecls(const std::vector<const Schema*>& schemas, Out& o) {
  bool any = false;
  for (const Schema* s : schemas) {
    if (!gSecretHolders.count(s->name)) continue;
    if (!any)
      o.Print(
          "namespace zrk::tarnwellapi::detail {\n\n// The credentials a record holds, added to `out` (the secrets of "
          "the request that sends it).\n");
    any = true;
    o.Print({{"name", s->name}},
            "void CollectSecrets(const ::zrk::tarnwellapi::$name$& v, std::vector<std::string>& out);\n");
  }
  if (any) o.Print("\n}  // namespace zrk::tarnwellapi::detail\n\n");
}

void EmitSecretDefs(const Catalogue& c, const std::vector<const Schema*>& schemas, Out& o) {
  bool any = false;
  for (const Schema* s : schemas) {
    if (!gSecretHolders.count(s->name)) continue;
    if (!any) o.Print("\nnamespace zrk::tarnwellapi::detail {\n\n");
    any = true;
    o.Print({{"name", s->name}},
            "void CollectSecrets(const ::zrk::tarnwellapi::$name$& v, std::vector<std::string>& out) {\n");
    for (auto& m : s->members) EmitSecretMember(c, m, "out", "CollectSecrets", o);
    // An alternative is read from the union's text; one it does not hold
    // holds nothing.
    for (auto& v : s->variants) {
      if (!HoldsSecrets(c, v)) continue;
      o.Print({{"variant", v.name}}, "  if (auto a = v.As$variant$()) {\n");
      EmitSecretWalk(c, v.type, v.secret, "(*a)", "out", "CollectSecrets", "    ", 0, o);
      o.Print("  }\n");
    }
    o.Print("}\n\n");
  }
  if (any) o.Print("}  // namespace zrk::tarnwellapi::detail\n");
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
  o.Block({{"stem", op.stem}}, R"(
// Parameters of $stem$, sent in this order when set.
struct $stem$Params {
)");
  SpecialDecls(op.stem + "Params", o);
  for (auto& p : op.queryParams) {
    Out::Fields fields = {{"type", Cxx(p.type)}, {"field", p.field}, {"key", Quoted(p.name)}};
    if (p.required)
      o.Print(fields, "  $type$ $field${};  // $key$ (required)\n");
    else
      o.Print(fields, "  std::optional<$type$> $field$;  // $key$\n");
  }
  if (op.cookie) o.Print("  std::optional<std::string> AccessToken;  // cookie \"access_token\"\n");
  o.Print("};\n\n");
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
  for (auto* r : rs)
    o.Print({{"type", Cxx(r->type)}, {"status", std::to_string(r->status)}}, "  std::optional<$type$> JSON$status$;\n");
  for (auto* r : rs)
    o.Print({{"type", Cxx(r->type)}, {"status", std::to_string(r->status)}},
            "  const $type$* GetJSON$status$() const;\n");
}
void EmitGetters(const std::string& name, const std::vector<const ResponseSpec*>& rs, Out& o) {
  for (auto* r : rs)
    o.Print({{"type", Cxx(r->type)}, {"name", name}, {"status", std::to_string(r->status)}},
            "const $type$* $name$::GetJSON$status$() const { return JSON$status$ ? &*JSON$status$ : nullptr; }\n");
}

std::vector<const ResponseSpec*> OwnMembers(const Catalogue& c, const Operation& op) {
  std::vector<const ResponseSpec*> v;
  for (auto* r : Decoded(op))
    if (!SharedError(c, *r)) v.push_back(r);
  return v;
}

// The list that a list operation's 200 answer holds: a page of records
// or one-of records ({"data": [record], ...}), or one record that holds them ({"data": {"items":
// [record]}}, its data required). Its path, quoted keys joined for the
// generated array, and the C++ type of its records.
struct ListOf {
  std::string path;
  std::string element;
};
std::optional<ListOf> ListAnswer(const Catalogue& c, const Operation& op) {
  // (a record that keeps unlisted members reads its members apart: none)
  auto member = [&](const TypeExpr& t, const std::string& key) -> const Member* {
    const TypeExpr r = Resolve(c, t);
    const Schema* s = r.kind == TypeExpr::Named ? Find(c, r.name) : nullptr;
    if (!s || s->kind != Schema::Record || s->extra) return nullptr;
    for (auto& m : s->members)
      if (m.key == key) return &m;
    return nullptr;
  };
  // An array of records (or one-of records), at the member.
  auto records = [&](const Member* m) -> std::optional<std::string> {
    if (!m) return std::nullopt;
    const TypeExpr a = Resolve(c, m->type);
    if (a.kind != TypeExpr::Array) return std::nullopt;
    const TypeExpr e = Resolve(c, *a.elem);
    const Schema* s = e.kind == TypeExpr::Named ? Find(c, e.name) : nullptr;
    if (!s || (s->kind != Schema::Record && s->kind != Schema::Union)) return std::nullopt;
    return Cxx(e);
  };
  if (HasRaw(op)) return std::nullopt;
  for (auto* r : Decoded(op)) {
    if (r->status != 200) continue;
    const Member* data = member(r->type, "data");
    if (auto e = records(data)) return ListOf{"\"data\"", *e};
    if (data && data->presence == Presence::Required)
      if (auto e = records(member(data->type, "items"))) return ListOf{"\"data\", \"items\"", *e};
  }
  return std::nullopt;
}

// The element function of a list operation's parsers.
std::string EachDecl(const ListOf& l) { return "::zrk::json::FunctionRef<::zrk::Status(" + l.element + "&)> each"; }

void EmitResponseRecord(const Catalogue& c, const Operation& op, Out& o) {
  o.Print({{"stem", op.stem}, {"base", ErrorBase(c, op)}}, "struct $stem$HTTPResponse : $base$ {\n");
  EmitMembers(op.stem + "HTTPResponse", OwnMembers(c, op), o);
  o.Print("};\n\n");
}

void EmitOpDecls(const Catalogue& c, const Operation& op, Out& o) {
  o.Print({{"stem", op.stem}, {"method", op.method}, {"path", op.path}}, "// $stem$ $method$ $path$\n");
  EmitParamsRecord(op, o);
  // The request builders: of a typed body, of the raw form of any body, or of none.
  auto builder = [&](const std::string& name, const std::string& body) {
    o.Print({{"name", name}, {"args", PathDecl(op) + ParamsDecl(op) + body}},
            "::zrk::Expected<::zrk::http::Request> $name$(std::string_view server$args$);\n");
  };
  if (HasTyped(op)) builder("New" + op.stem + "Request", TypedBodyDecl(op));
  if (HasRaw(op))
    builder("New" + op.stem + "RequestWithBody", RawBodyDecl(op));
  else
    builder("New" + op.stem + "Request", "");
  EmitResponseRecord(c, op, o);
  o.Print({{"stem", op.stem}},
          "::zrk::Expected<$stem$HTTPResponse> Parse$stem$HTTPResponse(::zrk::http::Response rsp);\n");
  if (auto list = ListAnswer(c, op))
    o.Block({{"stem", op.stem}, {"each", EachDecl(*list)}}, R"(
// The same, the records of a 200 answer's list handed to each as they are
// decoded, none kept.
::zrk::Expected<$stem$HTTPResponse> Parse$stem$HTTPResponse(::zrk::http::Response rsp, $each$);
)");
  o.Print("\n");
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
  for (auto& p : op.pathParams)
    o.Block({{"arg", ArgName(p)}, {"key", Quoted(p.name)}}, R"(
  auto $arg$Seg = detail::PathParam($key$, $arg$);
  if (!$arg$Seg) return ::zrk::Fail($arg$Seg.error());
)");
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
  o.Print("  detail::Query query;\n");
  if (op.queryParams.empty()) return;
  o.Print("  if (params) {\n");
  for (auto& p : op.queryParams) {
    Out::Fields fields = {{"key", Quoted(p.name)}, {"field", p.field}};
    if (p.required)
      o.Print(fields, "    query.Add($key$, params->$field$);\n");
    else
      o.Print(fields, "    if (params->$field$) query.Add($key$, *params->$field$);\n");
  }
  o.Print("  }\n");
}

// A builder that sends the body it is given (none for bodyArgs empty).
void EmitBuilder(const Operation& op, Out& o, const std::string& name, const std::string& bodyDecl,
                 const std::string& bodyArgs) {
  o.Print({{"name", name}, {"args", PathDecl(op) + ParamsDecl(op) + bodyDecl}},
          "::zrk::Expected<::zrk::http::Request> $name$(std::string_view server$args$) {\n");
  std::string path = EmitPathBuild(op, o);
  EmitQuery(op, o);
  o.Print({{"method", Quoted(op.method)}, {"path", path}, {"body", bodyArgs}},
          "  auto req = detail::NewRequest($method$, server, $path$, query, $body$);\n");
  if (op.streamBody) o.Print("  if (req) detail::AttachStream(*req, std::move(body), length);\n");
  if (op.cookie)
    o.Print(
        "  if (req && params && params->AccessToken) detail::AddCookie(*req, \"access_token\", "
        "*params->AccessToken);\n");
  o.Print("  return req;\n}\n\n");
}

void EmitOpDefs(const Catalogue& c, const Operation& op, Out& o) {
  o.Print({{"stem", op.stem}}, "// ---- $stem$ ----\n\n");
  if (op.hasParams()) SpecialDefs(op.stem + "Params", o);
  SpecialDefs(op.stem + "HTTPResponse", o);
  EmitGetters(op.stem + "HTTPResponse", OwnMembers(c, op), o);
  // Builders.
  if (HasRaw(op))
    EmitBuilder(op, o, "New" + op.stem + "RequestWithBody", RawBodyDecl(op),
                op.streamBody ? "std::nullopt, contentType" : "std::move(body), contentType");
  if (HasTyped(op)) {
    o.Block({{"stem", op.stem}, {"args", PathDecl(op) + ParamsDecl(op) + TypedBodyDecl(op)}}, R"(
::zrk::Expected<::zrk::http::Request> New$stem$Request(std::string_view server$args$) {
  auto encoded = detail::EncodeBody(body);
  if (!encoded) return ::zrk::Fail(encoded.error());
)");
    const std::string send = "New" + op.stem + "RequestWithBody(server" + PathCall(op) + ParamsCall(op) +
                             ", \"application/json\", std::move(*encoded))";
    if (!HoldsSecrets(c, *op.body)) {
      o.Print({{"send", send}}, "  return $send$;\n}\n\n");
    } else {
      o.Print({{"send", send}}, "  auto req = $send$;\n  if (!req) return req;\n");
      o.Print("  // The body's credentials: no quote of the answer shows them.\n");
      EmitSecretWalk(c, *op.body, false, "body", "req->secrets", "detail::CollectSecrets", "  ", 0, o);
      o.Print("  return req;\n}\n\n");
    }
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
    o.Block({{"name", m.name}, {"args", m.args}, {"builder", builderCall}}, R"(
::zrk::Expected<::zrk::http::Response> Client::$name$($args$) {
  auto req = $builder$;
  if (!req) return ::zrk::Fail(req.error());
  return Send(ctx, std::move(*req), editors);
}

)");
  }
  // Parser.
  o.Block({{"stem", op.stem}}, R"(
::zrk::Expected<$stem$HTTPResponse> Parse$stem$HTTPResponse(::zrk::http::Response rsp) {
  $stem$HTTPResponse r;
  detail::TakeResponse(r, std::move(rsp));
)");
  auto decoded = Decoded(op);
  bool noContent = std::any_of(op.responses.begin(), op.responses.end(),
                               [](auto& r) { return r.status == 204 && r.kind == ResponseSpec::NoBody; });
  if (!decoded.empty() || noContent) {
    o.Block(R"(
  const bool json = detail::IsJSON(r);
  const int status = r.StatusCode();
)");
    // One chain of "if (…) {…} else if (…) {…}", a status each.
    std::string lead = "  ";
    if (noContent) {
      o.Block(R"(
  if (status == 204) {
    // no content: nothing to decode
  })");
      lead = " else ";
    }
    for (auto* rs : decoded) {
      o.Block({{"lead", lead}, {"stem", op.stem}, {"status", std::to_string(rs->status)}}, R"(
$lead$if (json && status == $status$) {
    if (auto s = detail::DecodeBody("$stem$", $status$, r.Body, r.JSON$status$.emplace()); !s) return ::zrk::Fail(s.error());
  })");
      lead = " else ";
    }
    o.Print("\n");
  }
  o.Print("  return r;\n}\n\n");
  // The list's records handed on.
  if (auto list = ListAnswer(c, op)) {
    o.Block({{"stem", op.stem}, {"each", EachDecl(*list)}, {"path", list->path}}, R"(
::zrk::Expected<$stem$HTTPResponse> Parse$stem$HTTPResponse(::zrk::http::Response rsp, $each$) {
  static constexpr std::string_view path[] = {$path$};
  return detail::ParseEach<$stem$HTTPResponse>(std::move(rsp), "$stem$", path, each, Parse$stem$HTTPResponse);
}

)");
    o.Block({{"stem", op.stem},
             {"args", MethodArgs(op, ", " + EachDecl(*list), false)},
             {"call", "ctx" + PathCall(op) + ParamsCall(op) + ", editors"}},
            R"(
::zrk::Expected<$stem$HTTPResponse> ClientWithResponses::$stem$EachWithResponse($args$) {
  auto rsp = Inner->$stem$($call$);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return Parse$stem$HTTPResponse(std::move(*rsp), each);
}

)");
  }
  // Parsed forms.
  for (auto& m : RawMethods(op))
    o.Block({{"stem", op.stem}, {"name", m.name}, {"args", m.args}, {"call", m.call}}, R"(
::zrk::Expected<$stem$HTTPResponse> ClientWithResponses::$name$WithResponse($args$) {
  auto rsp = Inner->$name$($call$);
  if (!rsp) return ::zrk::Fail(rsp.error());
  return Parse$stem$HTTPResponse(std::move(*rsp));
}

::zrk::Expected<::zrk::http::Response> ClientWithResponses::$name$($args$) {
  return Inner->$name$($call$);
}

)");
}

// ---- generated files -----------------------------------------------------------

// What the generated headers use of the standard library.
const char* kStdIncludes = R"(#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>)";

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
  o.Print("namespace zrk::tarnwellapi {\n\n");
  // Declared first so that codecs and unions may name any.
  for (const Schema* s : schemas)
    if (IsStruct(*s)) o.Print({{"name", s->name}}, "struct $name$;\n");
  o.Print("\n");
  for (const Schema* s : schemas) EmitTypeDecl(c, *s, o);
  o.Print("}  // namespace zrk::tarnwellapi\n\nnamespace zrk::json {\n\n");
  for (const Schema* s : schemas) EmitCodecDecl(*s, o);
  o.Print("\n}  // namespace zrk::json\n\n");
  EmitSecretDecls(schemas, o);
}

void EmitSchemaDefs(const Catalogue& c, const std::vector<const Schema*>& schemas, Out& o) {
  o.Print("namespace zrk::tarnwellapi {\n\n");
  for (const Schema* s : schemas) {
    if (s->kind == Schema::Enum) EmitEnumDefs(*s, o);
    if (s->kind == Schema::Record || s->kind == Schema::Union) SpecialDefs(s->name, o);
    if (s->kind == Schema::Union) EmitUnionMethods(*s, o);
    if (s->extra) EmitExtraRecordMethods(*s, o);
  }
  o.Print("}  // namespace zrk::tarnwellapi\n\nnamespace zrk::json {\n\n");
  for (const Schema* s : schemas)
    if (s->kind == Schema::Record || s->kind == Schema::Union) EmitRecordCodec(c, *s, o);
  o.Print("}  // namespace zrk::json\n");
  EmitSecretDefs(c, schemas, o);
}

// common.hpp: the records every area may hold, and the shared error members.
void EmitCommonHeader(const Catalogue& c, Out& o) {
  o.Block({{"banner", kBanner}, {"std", kStdIncludes}}, R"(
$banner$
#pragma once
// Records shared by several areas, and the error members shared by responses.

$std$

#include "sdk/tarnwellapi/frame.hpp"

)");
  EmitSchemaDecls(c, SchemasOf(c, ""), o);
  o.Print("namespace zrk::tarnwellapi::detail {\n\n");
  for (auto& [name, rs] : ErrorBases(c)) {
    std::string n = name.substr(std::string("detail::").size());
    o.Print({{"name", n}}, "struct $name$ : ResponseBase {\n");
    EmitMembers(n, rs, o);
    o.Print("};\n\n");
  }
  o.Print("}  // namespace zrk::tarnwellapi::detail\n");
}

void EmitCommonSource(const Catalogue& c, Out& o) {
  o.Block({{"banner", kBanner}}, R"(
$banner$
#include <utility>

#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/common.hpp"

)");
  EmitSchemaDefs(c, SchemasOf(c, ""), o);
  o.Print("\nnamespace zrk::tarnwellapi::detail {\n\n");
  for (auto& [name, rs] : ErrorBases(c)) {
    std::string n = name.substr(std::string("detail::").size());
    SpecialDefs(n, o);
    EmitGetters(n, rs, o);
    o.Print("\n");
  }
  o.Print("}  // namespace zrk::tarnwellapi::detail\n");
}

// <area>.hpp: the area's own records, and its operations' parameter and
// response records, request builders and response parsers.
void EmitAreaHeader(const Catalogue& c, const std::string& id, const std::string& file, Out& o) {
  o.Block({{"banner", kBanner}, {"std", kStdIncludes}, {"file", file}}, R"(
$banner$
#pragma once
// Area $file$: its records and operations.

$std$

#include "sdk/tarnwellapi/common.hpp"

)");
  EmitSchemaDecls(c, SchemasOf(c, id), o);
  o.Print("namespace zrk::tarnwellapi {\n\n");
  for (const Operation* op : OperationsOf(c, id)) EmitOpDecls(c, *op, o);
  o.Print("}  // namespace zrk::tarnwellapi\n");
}

void EmitAreaSource(const Catalogue& c, const std::string& id, int n, int shards, Out& o) {
  o.Block({{"banner", kBanner}, {"id", id}}, R"(
$banner$
#include <utility>

#include "sdk/tarnwellapi/codec_support.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/$id$.hpp"

)");
  // Contiguous runs, so that related names stay together.
  auto schemas = SchemasOf(c, id);
  std::vector<const Schema*> part(schemas.begin() + schemas.size() * n / shards,
                                  schemas.begin() + schemas.size() * (n + 1) / shards);
  EmitSchemaDefs(c, part, o);
  auto ops = OperationsOf(c, id);
  o.Print("\nnamespace zrk::tarnwellapi {\n\n");
  for (size_t i = ops.size() * n / shards; i < ops.size() * (n + 1) / shards; ++i) EmitOpDefs(c, *ops[i], o);
  o.Print("}  // namespace zrk::tarnwellapi\n");
}

// client.hpp: the three client classes whole, over forward declarations.
void EmitClientHeader(const Catalogue& c, Out& o) {
  o.Block({{"banner", kBanner}, {"std", kStdIncludes}}, R"(
$banner$
#pragma once
// The clients of every operation. The parameter, body and response records
// are only declared here: include the area header of the operations used.

$std$

#include "sdk/tarnwellapi/frame.hpp"

namespace zrk::tarnwellapi {

)");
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
    if (auto list = ListAnswer(c, op)) fwd.insert(list->element.substr(list->element.rfind(':') + 1));
  }
  for (auto& f : fwd) o.Print({{"name", f}}, "struct $name$;\n");

  o.Block(R"(

// Every operation, in its raw form: the response is returned as it came.
class ClientInterface {
 public:
  virtual ~ClientInterface();

)");
  for (auto& op : c.operations)
    for (auto& m : RawMethods(op))
      o.Print({{"name", m.name}, {"args", m.argsDef}},
              "  virtual ::zrk::Expected<::zrk::http::Response> $name$($args$) = 0;\n");
  o.Block(R"(
};

// The generated client: the service's base URL, the sender and the
// client-wide request editors.
class Client : public ClientInterface {
 public:
  std::string Server;
  std::shared_ptr<::zrk::http::HttpRequestDoer> HTTPClient;
  Editors RequestEditors;

)");
  SpecialDecls("Client", o);
  o.Block(R"(

  // Runs the client-wide editors, then the call's; the first failure stops.
  ::zrk::Status applyEditors(const ::zrk::Context& ctx, ::zrk::http::Request& req, const Editors& editors) const;

)");
  for (auto& op : c.operations)
    for (auto& m : RawMethods(op))
      o.Print({{"name", m.name}, {"args", m.argsDef}},
              "  ::zrk::Expected<::zrk::http::Response> $name$($args$) override;\n");
  o.Block(R"(

 private:
  ::zrk::Expected<::zrk::http::Response> Send(const ::zrk::Context& ctx, ::zrk::http::Request req,
                                              const Editors& editors) const;
};

using ClientConfigFn = std::function<::zrk::Status(Client&)>;
ClientConfigFn WithHTTPClient(std::shared_ptr<::zrk::http::HttpRequestDoer> doer);
ClientConfigFn WithRequestEditorFn(RequestEditorFn fn);
::zrk::Expected<std::shared_ptr<Client>> NewClient(std::string server, const std::vector<ClientConfigFn>& opts = {});

// Every operation with its parsed response, beside the raw forms.
class ClientWithResponses : public ClientInterface {
 public:
  explicit ClientWithResponses(std::shared_ptr<ClientInterface> inner);
  ClientWithResponses(const ClientWithResponses&);
  ClientWithResponses(ClientWithResponses&&) noexcept;
  ClientWithResponses& operator=(const ClientWithResponses&);
  ClientWithResponses& operator=(ClientWithResponses&&) noexcept;
  ~ClientWithResponses() override;
  std::shared_ptr<ClientInterface> Inner;

)");
  for (auto& op : c.operations) {
    for (auto& m : RawMethods(op))
      o.Block({{"stem", op.stem}, {"name", m.name}, {"args", m.argsDef}}, R"(
  ::zrk::Expected<$stem$HTTPResponse> $name$WithResponse($args$);
  ::zrk::Expected<::zrk::http::Response> $name$($args$) override;
)");
    // (of a list: its records handed to each as they are decoded, none kept)
    if (auto list = ListAnswer(c, op))
      o.Block({{"stem", op.stem}, {"args", MethodArgs(op, ", " + EachDecl(*list), true)}}, R"(
  ::zrk::Expected<$stem$HTTPResponse> $stem$EachWithResponse($args$);
)");
  }
  o.Block(R"(
};

::zrk::Expected<ClientWithResponses> NewClientWithResponses(std::string server,
                                                          const std::vector<ClientConfigFn>& opts = {});

}  // namespace zrk::tarnwellapi
)");
}

// The umbrella headers: every record of every area; every area and the clients.
void EmitTypesHeader(const Catalogue& c, Out& o) {
  o.Block({{"banner", kBanner}}, R"(
$banner$
#pragma once
// Every record of every area.

#include "sdk/tarnwellapi/common.hpp"
)");
  for (auto& a : c.areas) o.Print({{"id", AreaID(a)}}, "#include \"sdk/tarnwellapi/$id$.hpp\"\n");
}

void EmitOperationsHeader(Out& o) {
  o.Block({{"banner", kBanner}}, R"(
$banner$
#pragma once
// Every area and the clients.

#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/types.hpp"
)");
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
  FindSecretHolders(cat);
  fs::create_directories(outDir);
  auto write = [&](const std::string& name, auto&& fn) {
    Out o;
    fn(o);
    WriteIfChanged(fs::path(outDir) / name, o.str());
  };
  write("common.hpp", [&](Out& o) { EmitCommonHeader(cat, o); });
  write("common.cpp", [&](Out& o) { EmitCommonSource(cat, o); });
  write("client.hpp", [&](Out& o) { EmitClientHeader(cat, o); });
  write("types.hpp", [&](Out& o) { EmitTypesHeader(cat, o); });
  write("operations.hpp", [&](Out& o) { EmitOperationsHeader(o); });
  for (auto& a : cat.areas) {
    std::string id = AreaID(a);
    write(id + ".hpp", [&](Out& o) { EmitAreaHeader(cat, id, a, o); });
    for (int n = 0; n < shards.at(id); ++n)
      write(fmt::format("{}_{}.cpp", id, n), [&](Out& o) { EmitAreaSource(cat, id, n, shards.at(id), o); });
  }
}

}  // namespace apigen
