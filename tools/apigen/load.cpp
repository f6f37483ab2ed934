/*
 * Turns an API description, made of a root YAML file and the area files it lists, into the
 * Catalogue that Emit takes. Load reads each file into a Doc and has KeyCheck walk the raw tree
 * for misplaced keys before Loader takes anything from it. Merge must then have gathered the named
 * schemas, responses and parameters of every file before MakeSchema and AddOperations run, because
 * references are resolved against those shared tables. Place comes last, since it follows the
 * finished operations through the finished schemas to pick a header for each. The Y values passed
 * around are bare pointers into the Doc trees, which therefore have to outlive the Loader's use of
 * them.
 */
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include "core/yaml/yaml.hpp"
#include "model.hpp"

namespace apigen {
namespace {

// Does not return, so a function with a result, such as Y::Bool, may end in a call to it.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

// The words written in capitals: record members know eight initialisms,
// parameter members only two.
const std::set<std::string>& InitialismsOf(Initialisms list) {
  // CamelName looks a word up after putting it in capitals, so entries must be in capitals too.
  // "ip_address" becomes IPAddress as a record member but IpAddress as a parameter, while
  // "user_id" becomes UserID under both lists.
  static const std::set<std::string> members = {"API", "CPU", "DNS", "ID", "IP", "TLS", "UID", "URL"};
  static const std::set<std::string> params = {"ID", "URL"};
  return list == Initialisms::Parameters ? params : members;
}

// "#/components/schemas/Pod" gives "Pod". Whether such a schema exists is for the caller to check:
// Type looks it up in rawSchemas, and MakeSchema compares it with a union's alternatives.
std::string RefName(const std::string& ref, const std::string& where) {
  const std::string prefix = "#/components/schemas/";
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  if (ref.rfind(prefix, 0) != 0) Fail(where, "unsupported $ref " + ref);
  return ref.substr(prefix.size());
}

bool IsIdentifier(const std::string& s) {
  // The character functions are undefined for negative values, and char may be signed, so bytes
  // above 127 are cast first.
  if (s.empty() || !(std::isalpha((unsigned char)s[0]) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum((unsigned char)c) || c == '_'; });
}

// A catalogue file as read: its name and its tree.
struct Doc {
  std::string name;
  // Y values point at this node and at nodes inside it, so a Doc must not move once a Y has been
  // made from it.
  zrk::yaml::Node root;
  explicit Doc(std::string n) : name(std::move(n)) {}
};

// Y::Members returns entries and an Entry holds a Y, so Entry is declared here, completed after Y,
// and Members is defined after both.
struct Entry;

// A node of a catalogue file, or none (a key that is not there), with the
// questions the loader asks of it.
class Y {
 public:
  Y() = default;
  // Neither pointer is owned. The document serves only to name the file in errors.
  Y(const zrk::yaml::Node* n, const Doc* doc) : n_(n), doc_(doc) {}

  // True for a key that is there with a null value too; IsNull tells that case apart.
  explicit operator bool() const { return n_ != nullptr; }
  // Absent, or a null as the core schema reads it.
  bool IsNull() const {
    if (!n_ || n_->kind == zrk::yaml::Node::Kind::Null) return true;
    if (n_->kind != zrk::yaml::Node::Kind::Scalar) return false;
    // A null can also be a scalar in the tree, so the conversion to JSON decides whether the text
    // reads as one.
    auto v = zrk::yaml::ToJSON(*n_);
    return v && v->is_null();
  }
  // A null does not count, so a key written with no value after it is refused wherever a text is
  // required.
  bool IsScalar() const { return n_ && n_->kind == zrk::yaml::Node::Kind::Scalar && !IsNull(); }
  bool IsMap() const { return n_ && n_->kind == zrk::yaml::Node::Kind::Mapping; }
  bool IsSequence() const { return n_ && n_->kind == zrk::yaml::Node::Kind::Sequence; }
  // Zero means that no line is known, and the error texts then leave the number out.
  int Line() const { return n_ ? n_->line : 0; }

  size_t size() const { return IsMap() ? n_->members.size() : IsSequence() ? n_->items.size() : 0; }
  // The first match wins. A missing key, or a node that is no mapping, gives an empty Y, so
  // lookups can be chained without a test at each step: doc["components"]["schemas"] is empty if
  // either key is missing.
  Y operator[](std::string_view key) const {
    if (IsMap())
      for (const auto& [k, v] : n_->members)
        if (k == key) return Y(&v, doc_);
    return Y();
  }
  Y operator[](size_t i) const { return IsSequence() && i < n_->items.size() ? Y(&n_->items[i], doc_) : Y(); }
  // The items of a sequence; none for anything else.
  std::vector<Y> Items() const {
    std::vector<Y> out;
    if (IsSequence())
      for (const auto& item : n_->items) out.emplace_back(&item, doc_);
    return out;
  }
  // The members of a mapping in file order; none for anything else.
  std::vector<Entry> Members() const;

  // The text is returned whatever type it would resolve to, so an unquoted 1 or true is accepted
  // as a text, for instance among enum values. A missing key fails like a null does.
  std::string Str() const {
    if (!IsScalar()) Fail(Where(), "must be a text");
    return n_->text;
  }
  // Fails for a missing key as well, so callers that have a default test for the key first, as
  // MakeParam does for "required".
  bool Bool() const {
    if (IsScalar())
      if (auto v = zrk::yaml::ToJSON(*n_); v && v->is_boolean()) return v->get<bool>();
    Fail(Where(), "must be true or false");
  }

 private:
  std::string Where() const {
    // An empty Y carries no document, so a required text that is missing altogether is reported
    // against "catalogue" without a line.
    std::string w = doc_ ? doc_->name : "catalogue";
    if (Line() > 0) w += ":" + std::to_string(Line());
    return w;
  }

  const zrk::yaml::Node* n_ = nullptr;
  const Doc* doc_ = nullptr;
};

// One member of a mapping. The line of the key is kept apart because the value may start further
// down, and an unknown key should be reported where it is written.
struct Entry {
  std::string first;
  Y second;
  int line;  // of the key
};

std::vector<Entry> Y::Members() const {
  std::vector<Entry> out;
  if (!IsMap()) return out;
  for (size_t i = 0; i < n_->members.size(); ++i) {
    // keyLines runs parallel to members; where it is shorter, the line of the value stands in.
    const int keyLine = i < n_->keyLines.size() ? n_->keyLines[i] : n_->members[i].second.line;
    out.push_back({n_->members[i].first, Y(&n_->members[i].second, doc_), keyLine});
  }
  return out;
}

// The keys each kind of object may hold: its OpenAPI 3.0 fields and, of the
// extensions, only those this generator reads, where it reads them. OpenAPI
// would allow any "x-" key anywhere, but here one that nothing reads is a
// misspelling of one that something does. Any other key is a slip that would
// otherwise be ignored, such as an unquoted comma that splits a flow mapping
// ("{description: Done, no body}" has the key "no body").
class KeyCheck {
 public:
  explicit KeyCheck(std::string file) : file_(std::move(file)) {}

  // Walks from the top down, so that a key is judged by the kind of object it stands in, and
  // throws at the first problem.
  void Document(const Y& doc, bool root) const {
    // An area file holds only its paths and components.
    static const Keys rootKeys = Words("openapi info servers paths components security tags externalDocs x-areas");
    // Without x-areas here, an area file cannot list further area files.
    static const Keys areaKeys = Words("paths components");
    Object(doc, "", root ? "document root" : "area document", root ? rootKeys : areaKeys);
    if (root && doc["x-areas"]) Texts(doc["x-areas"], "/x-areas");
    MapOf(doc["paths"], "/paths", [&](const Y& n, const std::string& p) { PathItem(n, p); });
    // An empty "components:" is refused, as Object demands a mapping, whereas an empty "paths:"
    // passes because MapOf takes null as nothing to visit.
    if (const Y c = doc["components"]) Components(c, "/components");
  }

 private:
  using Keys = std::set<std::string>;

  static Keys Words(const std::string& list) {
    Keys out;
    for (size_t i = 0, j; i < list.size(); i = j + 1) {
      // After the last word find gives npos; the min turns that into the end of the list, so the
      // word is still cut out and the loop then stops.
      j = std::min(list.find(' ', i), list.size());
      out.insert(list.substr(i, j - i));
    }
    return out;
  }

  // The location of a member in JSON pointer form ("/paths/~1things/get").
  static std::string Child(const std::string& ptr, const std::string& key) {
    std::string out = ptr + "/";
    // An unescaped slash in a path key would read as further levels of the pointer, and the tilde
    // is escaped because it introduces the escapes.
    for (char c : key) out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    return out;
  }

  // Gives messages of the form "api.yaml:12: /paths/~1things/get: unknown key 'sumary' in an
  // operation". An empty pointer stands for the document itself and is shown as "/".
  [[noreturn]] void Refuse(int line, const std::string& ptr, const std::string& what) const {
    std::string where = file_;
    if (line > 0) where += ":" + std::to_string(line);
    Fail(where, (ptr.empty() ? "/" : ptr) + ": " + what);
  }
  [[noreturn]] void Refuse(const Y& at, const std::string& ptr, const std::string& what) const {
    Refuse(at.Line(), ptr, what);
  }

  static std::string A(const std::string& kind) {
    return (std::string("aeiou").find(kind[0]) == std::string::npos ? "a " : "an ") + kind;
  }

  // Looks at the keys of this one level only; the callers descend into those values that have a
  // structure of their own.
  void Object(const Y& n, const std::string& ptr, const std::string& kind, const Keys& keys) const {
    if (!n.IsMap()) Refuse(n, ptr, A(kind) + " must be a mapping");
    for (const auto& kv : n.Members())
      if (!keys.count(kv.first)) Refuse(kv.line, ptr, "unknown key '" + kv.first + "' in " + A(kind));
  }

  // Whether `n` is a reference; if so it holds nothing beside "$ref" (3.0
  // ignores siblings of a reference) but the extensions given.
  bool Reference(const Y& n, const std::string& ptr, const std::string& kind, const Keys& extra = {}) const {
    // Something that is no mapping is reported as no reference, and the caller's own call to
    // Object then refuses it.
    if (!n.IsMap() || !n["$ref"]) return false;
    Keys keys = extra;
    keys.insert("$ref");
    Object(n, ptr, "reference to a " + kind, keys);
    if (!n["$ref"].IsScalar()) Refuse(n["$ref"], Child(ptr, "$ref"), "must be a text");
    return true;
  }

  // A missing or null node counts as empty. The callback gets each value along with its pointer,
  // so nested checks can report their full location.
  void MapOf(const Y& n, const std::string& ptr, const std::function<void(const Y&, const std::string&)>& each) const {
    if (!n || n.IsNull()) return;
    if (!n.IsMap()) Refuse(n, ptr, "must be a mapping");
    for (const auto& kv : n.Members()) each(kv.second, Child(ptr, kv.first));
  }

  void SeqOf(const Y& n, const std::string& ptr, const std::function<void(const Y&, const std::string&)>& each) const {
    if (!n || n.IsNull()) return;
    if (!n.IsSequence()) Refuse(n, ptr, "must be a sequence");
    for (size_t i = 0; i < n.size(); ++i) each(n[i], ptr + "/" + std::to_string(i));
  }

  // Stricter than SeqOf: a null list is refused here, so callers test for the key before they
  // call.
  void Texts(const Y& n, const std::string& ptr) const {
    if (!n.IsSequence()) Refuse(n, ptr, "must be a sequence of texts");
    for (size_t i = 0; i < n.size(); ++i)
      if (!n[i].IsScalar()) Refuse(n[i], ptr + "/" + std::to_string(i), "must be a text");
  }

  void Components(const Y& n, const std::string& ptr) const {
    // Examples, security schemes, links and callbacks are accepted as keys, but their contents are
    // not looked into.
    static const Keys keys =
        Words("schemas responses parameters examples requestBodies headers securitySchemes links callbacks");
    Object(n, ptr, "components object", keys);
    MapOf(n["schemas"], Child(ptr, "schemas"), [&](const Y& s, const std::string& p) { Schema(s, p, Role::Named); });
    MapOf(n["responses"], Child(ptr, "responses"), [&](const Y& r, const std::string& p) { Response(r, p); });
    MapOf(n["parameters"], Child(ptr, "parameters"), [&](const Y& r, const std::string& p) { Parameter(r, p); });
    MapOf(n["requestBodies"], Child(ptr, "requestBodies"),
          [&](const Y& r, const std::string& p) { RequestBody(r, p); });
    MapOf(n["headers"], Child(ptr, "headers"), [&](const Y& r, const std::string& p) { Header(r, p); });
  }

  void PathItem(const Y& n, const std::string& ptr) const {
    static const Keys keys =
        Words("$ref summary description get put post delete options head patch trace servers parameters");
    Object(n, ptr, "path item", keys);
    Parameters(n["parameters"], Child(ptr, "parameters"));
    // Object has already refused unknown keys, so whatever is left beside the five names below is
    // an HTTP method holding an operation.
    for (const auto& kv : n.Members()) {
      const std::string& key = kv.first;
      if (key != "$ref" && key != "summary" && key != "description" && key != "servers" && key != "parameters")
        Operation(kv.second, Child(ptr, key));
    }
  }

  void Operation(const Y& n, const std::string& ptr) const {
    static const Keys keys = Words(
        "tags summary description externalDocs operationId parameters requestBody responses callbacks deprecated "
        "security servers");
    Object(n, ptr, "operation", keys);
    Parameters(n["parameters"], Child(ptr, "parameters"));
    if (const Y b = n["requestBody"]) RequestBody(b, Child(ptr, "requestBody"));
    if (const Y rs = n["responses"]) {
      const std::string at = Child(ptr, "responses");
      if (!rs.IsMap()) Refuse(rs, at, "a responses object must be a mapping");
      for (const auto& kv : rs.Members()) {
        // A status ("204"), a range ("2XX") or "default".
        const std::string& s = kv.first;
        // "404" and "5XX" pass; "600", "40X" and "2xx" do not. AddOperations relies on this when
        // it converts an all-digit status to a number.
        const bool status =
            s.size() == 3 && s[0] >= '1' && s[0] <= '5' &&
            ((std::isdigit((unsigned char)s[1]) && std::isdigit((unsigned char)s[2])) || (s[1] == 'X' && s[2] == 'X'));
        if (!status && s != "default") Refuse(kv.line, at, "unknown key '" + s + "' in a responses object");
        Response(kv.second, Child(at, s));
      }
    }
  }

  void Parameters(const Y& n, const std::string& ptr) const {
    SeqOf(n, ptr, [&](const Y& p, const std::string& at) { Parameter(p, at); });
  }

  void Parameter(const Y& n, const std::string& ptr) const {
    static const Keys keys = Words(
        "name in description required deprecated allowEmptyValue style explode allowReserved schema example examples "
        "content");
    // A reference has been checked in full by now; its target is checked where it is defined,
    // under the components.
    if (Reference(n, ptr, "parameter")) return;
    Object(n, ptr, "parameter", keys);
    if (const Y s = n["schema"]) Schema(s, Child(ptr, "schema"), Role::Inline);
    Content(n["content"], Child(ptr, "content"));
  }

  void Header(const Y& n, const std::string& ptr) const {
    static const Keys keys = Words(
        "description required deprecated allowEmptyValue style explode allowReserved schema example examples content");
    if (Reference(n, ptr, "header")) return;
    Object(n, ptr, "header", keys);
    if (const Y s = n["schema"]) Schema(s, Child(ptr, "schema"), Role::Inline);
    Content(n["content"], Child(ptr, "content"));
  }

  void RequestBody(const Y& n, const std::string& ptr) const {
    static const Keys keys = Words("description content required");
    if (Reference(n, ptr, "request body")) return;
    Object(n, ptr, "request body", keys);
    Content(n["content"], Child(ptr, "content"));
  }

  void Response(const Y& n, const std::string& ptr) const {
    static const Keys keys = Words("description headers content links x-raw-body");
    if (Reference(n, ptr, "response")) return;
    Object(n, ptr, "response", keys);
    if (const Y d = n["description"]; d && !d.IsScalar()) Refuse(d, Child(ptr, "description"), "must be a text");
    // IsScalar is tested before Str is called, so a null or a mapping gets this message with its
    // pointer instead of the general one that Str throws.
    if (const Y r = n["x-raw-body"]; r && (!r.IsScalar() || (r.Str() != "true" && r.Str() != "false")))
      Refuse(r, Child(ptr, "x-raw-body"), "must be true or false");
    Content(n["content"], Child(ptr, "content"));
    MapOf(n["headers"], Child(ptr, "headers"), [&](const Y& h, const std::string& p) { Header(h, p); });
  }

  void Content(const Y& n, const std::string& ptr) const {
    MapOf(n, ptr, [&](const Y& m, const std::string& p) { MediaType(m, p); });
  }

  void MediaType(const Y& n, const std::string& ptr) const {
    static const Keys keys = Words("schema example examples encoding");
    Object(n, ptr, "media type", keys);
    if (const Y s = n["schema"]) Schema(s, Child(ptr, "schema"), Role::Inline);
  }

  // A named schema may name its inline alternatives; a property may spell
  // its member's name.
  enum class Role { Named, Property, Inline };

  // Recurses into each place where a schema can nest. Only entries of "properties" are visited as
  // Property and entries of the components as Named; the rest are Inline and get no extension
  // keys.
  void Schema(const Y& n, const std::string& ptr, Role role) const {
    static const Keys base = Words(
        "title multipleOf maximum exclusiveMaximum minimum exclusiveMinimum maxLength minLength pattern maxItems "
        "minItems uniqueItems maxProperties minProperties required enum type allOf oneOf anyOf not items properties "
        "additionalProperties description format default nullable discriminator readOnly writeOnly xml externalDocs "
        "example deprecated");
    Keys extra;
    if (role == Role::Property) extra.insert("x-member-name");
    // Names for alternatives mean something only beside oneOf, so on any other named schema the
    // key is reported as unknown.
    if (role == Role::Named && n.IsMap() && n["oneOf"]) extra.insert("x-union-variants");
    // The extensions are passed on, so a property that is a plain reference can still carry
    // x-member-name.
    if (Reference(n, ptr, "schema", extra)) return;
    Keys keys = base;
    keys.insert(extra.begin(), extra.end());
    Object(n, ptr, role == Role::Property ? "property" : role == Role::Named ? "named schema" : "schema", keys);
    // Object has refused this key wherever the role does not permit it, so only its form is left
    // to check.
    if (const Y v = n["x-union-variants"]) Texts(v, Child(ptr, "x-union-variants"));
    if (const Y m = n["x-member-name"]; m && !m.IsScalar()) Refuse(m, Child(ptr, "x-member-name"), "must be a text");
    auto inline_ = [&](const Y& s, const std::string& p) { Schema(s, p, Role::Inline); };
    for (const char* k : {"allOf", "oneOf", "anyOf"}) SeqOf(n[k], Child(ptr, k), inline_);
    for (const char* k : {"not", "items"})
      if (const Y s = n[k]) Schema(s, Child(ptr, k), Role::Inline);
    // A plain true or false has nothing below it to check.
    if (const Y ap = n["additionalProperties"]; ap && ap.IsMap())
      Schema(ap, Child(ptr, "additionalProperties"), Role::Inline);
    MapOf(n["properties"], Child(ptr, "properties"),
          [&](const Y& s, const std::string& p) { Schema(s, p, Role::Property); });
    if (const Y d = n["discriminator"]) {
      Object(d, Child(ptr, "discriminator"), "discriminator", Words("propertyName mapping"));
      MapOf(d["mapping"], Child(Child(ptr, "discriminator"), "mapping"), [&](const Y& t, const std::string& p) {
        if (!t.IsScalar()) Refuse(t, p, "must be a text");
      });
    }
  }

  std::string file_;
};

// Holds the raw nodes of all files by name, so a reference resolves whichever file defines its
// target. The tables are filled by Merge and only read afterwards.
struct Loader {
  Catalogue cat;
  // A std::map iterates in name order, so the catalogue's schemas come out sorted by name whatever
  // the order of the files.
  std::map<std::string, std::pair<Y, std::string>> rawSchemas;  // name -> (node, area)
  std::map<std::string, Y> rawResponses;
  std::map<std::string, Y> rawParameters;

  // Schemas share one namespace over all files, and so do responses; the same name in two files is
  // refused even if the definitions agree.
  void Merge(const Y doc, const std::string& area) {
    if (const Y comps = doc["components"]) {
      for (auto kv : comps["schemas"].Members()) {
        auto name = kv.first;
        if (rawSchemas.count(name)) Fail(area, "schema " + name + " defined twice");
        rawSchemas[name] = {kv.second, area};
      }
      for (auto kv : comps["responses"].Members()) {
        auto name = kv.first;
        if (rawResponses.count(name)) Fail(area, "response " + name + " defined twice");
        rawResponses[name] = kv.second;
      }
      for (auto kv : comps["parameters"].Members()) rawParameters[kv.first] = kv.second;
    }
  }

  // Whether the value of type t that s describes is a credential ("format:
  // password"), which only a text may be.
  static bool Credential(const Y& s, const TypeExpr& t, const std::string& where) {
    // The type passed in must have been built from this same node. Type ignores the format
    // "password" and gives String for it, so any other kind here means that the format stands on a
    // number, a list or the like.
    auto f = s["format"];
    if (!f || f.Str() != "password") return false;
    if (t.kind != TypeExpr::String) Fail(where, "format password is for a text");
    return true;
  }

  // Builds the type expression for a schema that has no name of its own, recursing into array
  // items and map values. The nullable flag is only ever raised, so the caller sets it to false
  // first; it is not passed on to nested types.
  TypeExpr Type(const Y& s, const std::string& where, bool* nullable = nullptr) {
    TypeExpr t;
    if (!s || s.IsNull()) return t;  // any
    // Read before the branches below, because the allOf branch returns early and does not pass the
    // flag on.
    if (nullable && s["nullable"] && s["nullable"].Bool()) *nullable = true;
    if (s["$ref"]) {
      t.kind = TypeExpr::Named;
      t.name = RefName(s["$ref"].Str(), where);
      // Later steps rely on this check: Place looks up such names with at() and expects to find
      // them.
      if (!rawSchemas.count(t.name)) Fail(where, "unknown schema " + t.name);
      return t;
    }
    // KeyCheck allows no nullable beside a $ref, so a nullable reference is written {nullable:
    // true, allOf: [{$ref: ...}]}. The flag has been noted above, and the type comes from the
    // single entry; nothing is merged.
    if (s["allOf"]) {
      if (s["allOf"].size() != 1) Fail(where, "allOf must hold one $ref");
      return Type(s["allOf"][0], where);
    }
    // These kinds need a generated type and hence a name. An empty "properties: {}" is let through
    // and the node is read by its type.
    if (s["oneOf"] || s["enum"] || (s["properties"] && s["properties"].size() > 0))
      Fail(where, "inline enumerations, unions and objects must be named schemas");
    std::string type = s["type"] ? s["type"].Str() : "";
    std::string format = s["format"] ? s["format"].Str() : "";
    if (type.empty()) return t;  // any JSON value
    if (type == "string") {
      // A format other than these two leaves a plain String.
      t.kind = format == "date-time" ? TypeExpr::DateTime : format == "uuid" ? TypeExpr::Uuid : TypeExpr::String;
    } else if (type == "integer") {
      // The format is not looked at, so int32 gives 64 bits as well.
      t.kind = TypeExpr::Int64;
    } else if (type == "number") {
      // Only the format "double" gives 64 bits; a number without a format is a Float32.
      t.kind = format == "double" ? TypeExpr::Float64 : TypeExpr::Float32;
    } else if (type == "boolean") {
      t.kind = TypeExpr::Bool;
    } else if (type == "array") {
      t.kind = TypeExpr::Array;
      // Without "items" the node passed on is empty, which makes an array of any JSON values.
      t.elem = std::make_shared<TypeExpr>(Type(s["items"], where + ".items"));
    } else if (type == "object") {
      t.kind = TypeExpr::Map;
      auto ap = s["additionalProperties"];
      if (ap && ap.IsScalar() && !ap.Bool()) Fail(where, "closed objects must be named schemas");
      // The value type is taken from additionalProperties if that is a schema. With true, {} or no
      // such key, the map holds any JSON values.
      t.elem = std::make_shared<TypeExpr>(ap && ap.IsMap() ? Type(ap, where + ".additionalProperties") : TypeExpr{});
    } else {
      Fail(where, "unknown type " + type);
    }
    return t;
  }

  // Decides the kind of a named schema by the first test that holds: enum, then oneOf, then an
  // object with properties; what is left is an alias. Schemas refer to each other by name only, so
  // the order in which they are made does not matter.
  Schema MakeSchema(const std::string& name, const Y& s, const std::string& area) {
    const std::string where = area + ": schema " + name;
    if (!IsIdentifier(name)) Fail(where, "not a C++ identifier");
    Schema out;
    out.name = name;
    out.area = area;
    // A type beside the enum is not read: the values are kept as texts, in file order.
    if (s["enum"]) {
      out.kind = Schema::Enum;
      for (auto v : s["enum"].Items()) out.enumValues.push_back(v.Str());
      return out;
    }
    if (s["oneOf"]) {
      out.kind = Schema::Union;
      std::vector<std::string> names;
      // Names are matched to the alternatives by position and may run out early if the rest are
      // references. With x-union-variants [Text] and oneOf [string, a $ref to Blob], the variants
      // are called Text and Blob.
      for (auto n : s["x-union-variants"].Items()) names.push_back(n.Str());
      size_t i = 0;
      for (auto v : s["oneOf"].Items()) {
        Variant var;
        var.type = Type(v, where + ".oneOf");
        var.secret = Credential(v, var.type, where + ".oneOf");
        // A listed name wins over the name of a referenced schema.
        if (i < names.size())
          var.name = names[i];
        else if (var.type.kind == TypeExpr::Named)
          var.name = var.type.name;
        else
          Fail(where, "inline alternative without a name in x-union-variants");
        out.variants.push_back(std::move(var));
        ++i;
      }
      if (auto d = s["discriminator"]) {
        out.discriminator = d["propertyName"].Str();
        // Several values may lead to one alternative: {cat: Pet, kitten: Pet} gives Pet both "cat"
        // and "kitten". An inline alternative cannot be a target, since it has no schema name to
        // compare.
        for (auto kv : d["mapping"].Members()) {
          auto target = RefName(kv.second.Str(), where);
          bool found = false;
          for (auto& var : out.variants)
            if (var.type.kind == TypeExpr::Named && var.type.name == target) {
              var.discriminatorValues.push_back(kv.first);
              found = true;
            }
          if (!found) Fail(where, "discriminator maps to " + target + ", which is no alternative");
        }
        // A variant the mapping leaves out is named by its schema's name.
        for (auto& var : out.variants)
          if (var.discriminatorValues.empty() && var.type.kind == TypeExpr::Named)
            var.discriminatorValues.push_back(var.type.name);
      }
      // Fixed members beside the union (object one-of).
      if (s["properties"]) AddMembers(out, s, where);
      return out;
    }
    std::string type = s["type"] ? s["type"].Str() : "";
    // Presence of the key is enough, so an empty "properties: {}" makes a record without listed
    // members.
    if (type == "object" && s["properties"]) {
      out.kind = Schema::Record;
      AddMembers(out, s, where);
      // Members beside the listed ones are kept (true and {} mean any JSON value).
      if (auto ap = s["additionalProperties"]; ap && !(ap.IsScalar() && !ap.Bool())) {
        out.extra = ap.IsMap() ? Type(ap, where + ".additionalProperties") : TypeExpr{};
        // In a record that keeps extra members these five names are taken, so a property "get",
        // whose field would be Get, becomes Get_. Only the field changes; the JSON key stays as it
        // is. Records without extra members keep the plain names.
        for (auto& m : out.members)
          while (m.field == "AdditionalProperties" || m.field == "Get" || m.field == "Set" ||
                 m.field == "MarshalJSON" || m.field == "UnmarshalJSON")
            m.field += "_";
      }
      return out;
    }
    // Whatever is no enum, union or record becomes another name for a type expression, for
    // instance a named string or array.
    out.kind = Schema::Alias;
    if (type == "object" && !s["additionalProperties"]) {
      out.alias.kind = TypeExpr::Map;
      out.alias.elem = std::make_shared<TypeExpr>();
    } else {
      out.alias = Type(s, where);
    }
    return out;
  }

  // Used for records and for the fixed members beside a union. Fields are named in file order and
  // sorted only afterwards, so the file decides which of two clashing members gets the suffix.
  void AddMembers(Schema& out, const Y& s, const std::string& where) {
    std::set<std::string> required;
    for (auto r : s["required"].Items()) required.insert(r.Str());
    // Different keys can give one field name: "foo_bar" and "fooBar" both become FooBar, and the
    // later one is then called FooBar_.
    std::set<std::string> fields;
    for (auto kv : s["properties"].Members()) {
      Member m;
      m.key = kv.first;
      bool nullable = false;
      m.type = Type(kv.second, where + "." + m.key, &nullable);
      // Two independent facts make four cases: whether the key is listed in "required", and
      // whether its value may be null. A nullable text that is not listed becomes
      // OptionalNullable, where unset and null are different states.
      m.presence = required.count(m.key) ? (nullable ? Presence::Nullable : Presence::Required)
                                         : (nullable ? Presence::OptionalNullable : Presence::Optional);
      // Reached by a property such as {nullable: true} that has no type and is not required.
      // Without the nullable it is accepted as Optional.
      if (m.presence == Presence::OptionalNullable && m.type.kind == TypeExpr::Any)
        Fail(where + "." + m.key, "an optional member of any JSON value cannot tell null from unset");
      // A name that the rule would not give is spelled in the catalogue.
      if (auto spelled = kv.second["x-member-name"]) {
        m.field = spelled.Str();
        if (!IsIdentifier(m.field)) Fail(where + "." + m.key, "x-member-name is not an identifier");
      } else {
        m.field = CamelName(m.key);
      }
      m.secret = Credential(kv.second, m.type, where + "." + m.key);
      while (fields.count(m.field)) m.field += "_";
      fields.insert(m.field);
      out.members.push_back(std::move(m));
    }
    // Without this check a misspelled name in "required" would go unnoticed and leave the intended
    // member optional.
    for (auto& r : required)
      if (!std::any_of(out.members.begin(), out.members.end(), [&](auto& m) { return m.key == r; }))
        Fail(where, "required member " + r + " is not a property");
    // Written in the order of their keys.
    std::stable_sort(out.members.begin(), out.members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
  }

  // Returns the node itself, or the table entry its $ref names. Prefix and table must belong
  // together, as the text after the prefix is the key looked up. A single step is followed.
  Y Deref(const Y& n, const std::map<std::string, Y>& table, const std::string& prefix, const std::string& where) {
    if (n["$ref"]) {
      auto ref = n["$ref"].Str();
      if (ref.rfind(prefix, 0) != 0) Fail(where, "unsupported $ref " + ref);
      auto it = table.find(ref.substr(prefix.size()));
      if (it == table.end()) Fail(where, "unknown " + ref);
      return it->second;
    }
    return n;
  }

  Param MakeParam(const Y& raw, const std::string& where) {
    const Y p = Deref(raw, rawParameters, "#/components/parameters/", where);
    Param out;
    out.name = p["name"].Str();
    out.in = p["in"].Str();
    // Without the key the parameter counts as optional.
    out.required = p["required"] && p["required"].Bool();
    out.type = Type(p["schema"], where + " parameter " + out.name);
    // Uses the shorter list of initialisms, so "api_key" becomes ApiKey here.
    out.field = CamelName(out.name, Initialisms::Parameters);
    return out;
  }

  void AddOperations(const Y& doc, const std::string& area) {
    static const std::vector<std::string> methods = {"get", "put", "post", "delete", "options", "head", "patch"};
    for (auto pkv : doc["paths"].Members()) {
      auto path = pkv.first;
      const Y item = pkv.second;
      for (auto kv : item.Members()) {
        auto method = kv.first;
        // Passes over the other keys of a path item, such as "parameters" and "summary".
        if (std::find(methods.begin(), methods.end(), method) == methods.end()) continue;
        const Y op = kv.second;
        Operation o;
        o.area = area;
        o.path = path;
        o.method = method;
        // The catalogue holds the method in capitals ("GET"); the local copy stays as written for
        // the error text.
        std::transform(o.method.begin(), o.method.end(), o.method.begin(), ::toupper);
        if (!op["operationId"]) Fail(area, path + " " + method + ": no operationId");
        o.stem = op["operationId"].Str();
        const std::string where = area + ": " + o.stem;
        if (!IsIdentifier(o.stem)) Fail(where, "operationId is not an identifier");
        // Parameters of the path item hold for each of its operations and come before the
        // operation's own.
        std::vector<Param> params;
        for (auto p : item["parameters"].Items()) params.push_back(MakeParam(p, where));
        for (auto p : op["parameters"].Items()) params.push_back(MakeParam(p, where));
        for (auto& p : params) {
          if (p.in == "path")
            o.pathParams.push_back(p);
          else if (p.in == "query")
            o.queryParams.push_back(p);
          else if (p.in == "cookie") {
            // The cookie is recorded as a flag and does not join the parameter lists.
            if (p.name != "access_token") Fail(where, "only the access_token cookie is known");
            o.cookie = true;
          } else
            Fail(where, "parameter location " + p.in);
        }
        // Path parameters in the order of the path.
        std::vector<Param> ordered;
        // In "/pods/{id}/logs" the braces are at 6 and 9, so the name is the 9 - 6 - 1 = 2
        // characters from 7 on. The search then resumes behind the opening brace.
        for (size_t i = path.find('{'); i != std::string::npos; i = path.find('{', i + 1)) {
          auto j = path.find('}', i);
          auto name = path.substr(i + 1, j - i - 1);
          auto it = std::find_if(o.pathParams.begin(), o.pathParams.end(), [&](auto& p) { return p.name == name; });
          if (it == o.pathParams.end()) Fail(where, "path parameter " + name + " not declared");
          ordered.push_back(*it);
        }
        // A placeholder without a declaration has failed above, so a declaration that the path
        // does not use shows up as a difference in the counts.
        if (ordered.size() != o.pathParams.size()) Fail(where, "declared path parameter missing in path");
        o.pathParams = ordered;
        if (auto rb = op["requestBody"]) {
          auto content = rb["content"];
          // The body has to be written in place: a reference has no "content" key and is refused
          // here.
          if (!content || content.size() != 1) Fail(where, "request body needs one content type");
          auto ct = content.Members().front().first;
          o.bodyContentType = ct;
          const Y schema = content.Members().front().second["schema"];
          // Only exactly this content type gives a typed body. For the others the schema is used
          // for nothing but the binary test below.
          if (ct == "application/json")
            o.body = Type(schema, where + " body");
          else
            o.rawBodyOnly = true;
          // A binary body is streamed with its declared length, never held whole.
          if (o.rawBodyOnly && schema && schema["type"] && schema["type"].Str() == "string" && schema["format"] &&
              schema["format"].Str() == "binary")
            o.streamBody = true;
        }
        for (auto rkv : op["responses"].Members()) {
          ResponseSpec r;
          r.statusText = rkv.first;
          // "204" gives 204, while "default" and ranges such as "2XX" give 0. KeyCheck has let
          // through nothing but three characters or "default", so the conversion cannot overflow.
          r.status = std::all_of(r.statusText.begin(), r.statusText.end(), ::isdigit) ? std::stoi(r.statusText) : 0;
          const Y rsp = Deref(rkv.second, rawResponses, "#/components/responses/", where);
          const Y content = rsp["content"];
          // The flag is tested first and so wins over any content, JSON included.
          if (rsp["x-raw-body"] && rsp["x-raw-body"].Bool())
            r.kind = ResponseSpec::Raw;
          else if (!content || content.size() == 0)
            r.kind = ResponseSpec::NoBody;
          else if (content["application/json"]) {
            // JSON is chosen whenever it is among the content types, even if others are listed
            // beside it.
            r.kind = ResponseSpec::Json;
            r.type = Type(content["application/json"]["schema"], where + " response " + r.statusText);
          } else
            r.kind = ResponseSpec::Raw;
          o.responses.push_back(std::move(r));
        }
        // Status 0 sorts first, so "default" and the ranges stand before the exact codes.
        std::sort(o.responses.begin(), o.responses.end(),
                  [](const ResponseSpec& a, const ResponseSpec& b) { return a.status < b.status; });
        cat.operations.push_back(std::move(o));
      }
    }
  }
};

// Named types a type expression refers to.
void Named(const TypeExpr& t, std::vector<std::string>& out) {
  // Arrays and maps keep their inner type in elem, so an array of maps of Pod yields Pod. Names
  // are appended without removing repeats; Place filters those itself.
  if (t.kind == TypeExpr::Named)
    out.push_back(t.name);
  else if (t.elem)
    Named(*t.elem, out);
}

// Gives the direct references only; Place follows them further.
std::vector<std::string> SchemaDeps(const Schema& s) {
  std::vector<std::string> deps;
  for (auto& m : s.members) Named(m.type, deps);
  for (auto& v : s.variants) Named(v.type, deps);
  if (s.kind == Schema::Alias) Named(s.alias, deps);
  if (s.extra) Named(*s.extra, deps);
  return deps;
}

// Decides which generated header defines each schema: the one area whose
// operations reach it, else the common header (root schemas, schemas that
// several areas reach, and whatever a common schema holds). A schema that no
// operation reaches stays with the area file that defines it.
void Place(Catalogue& cat, const std::string& rootName) {
  std::map<std::string, std::set<std::string>> reach;  // schema -> area ids
  for (auto& op : cat.operations) {
    std::vector<std::string> todo;
    if (op.body) Named(*op.body, todo);
    for (auto& p : op.pathParams) Named(p.type, todo);
    for (auto& p : op.queryParams) Named(p.type, todo);
    for (auto& r : op.responses) Named(r.type, todo);
    const std::string id = AreaID(op.area);
    // Schemas may refer to themselves or to each other, and this set is what ends the walk in that
    // case. It starts afresh for each operation, so every area that reaches a schema is recorded.
    std::set<std::string> seen;
    while (!todo.empty()) {
      auto n = todo.back();
      todo.pop_back();
      if (!seen.insert(n).second) continue;
      reach[n].insert(id);
      for (auto& d : SchemaDeps(cat.schemas[cat.schemaIndex.at(n)])) todo.push_back(d);
    }
  }
  for (auto& s : cat.schemas) {
    // For a schema that no operation reaches, the lookup creates an empty set.
    auto& r = reach[s.name];
    // An empty home stands for the common header. A schema reached from one area alone goes to
    // that area even if another area's file defines it; reached from two, it becomes common.
    if (s.area == rootName || r.size() > 1) {
      s.home.clear();
    } else {
      s.home = r.empty() ? AreaID(s.area) : *r.begin();
    }
  }
  // A schema's header must see what it holds: what a common schema holds is
  // common, and so is what an area's schema holds that another area homes
  // (possible through schemas no operation reaches).
  for (bool moved = true; moved;) {
    // Clearing one home can put the schemas held by that one in the wrong place, so the passes
    // repeat until nothing moves. If common A holds B, and B holds C, both at home in one area, B
    // is cleared and then C. Homes are only cleared here, never set, so the loop ends.
    moved = false;
    for (auto& s : cat.schemas)
      for (auto& d : SchemaDeps(s)) {
        auto& ds = cat.schemas[cat.schemaIndex.at(d)];
        if (!ds.home.empty() && ds.home != s.home) {
          ds.home.clear();
          moved = true;
        }
      }
  }
}

}  // namespace

// "paths/my-pods.yaml" gives "my_pods" and "2fa.yaml" gives "_2fa": directories and the extension
// are dropped and the rest is made fit for an identifier. Two files can end up with one id, as
// "a-b.yaml" and "a_b.yaml" do, and Load refuses that.
std::string AreaID(const std::string& file) {
  std::string stem = std::filesystem::path(file).stem().string();
  std::string out;
  for (char c : stem) out.push_back(std::isalnum((unsigned char)c) || c == '_' ? c : '_');
  if (out.empty() || std::isdigit((unsigned char)out[0])) out.insert(0, "_");
  return out;
}

// Splits a key at characters that are neither letters nor digits and at changes of case or between
// letters and digits. The case of the letters is kept, and empty words are not returned.
std::vector<std::string> NameWords(const std::string& key) {
  std::vector<std::string> words;
  std::string w;
  auto flush = [&] {
    if (!w.empty()) words.push_back(std::move(w));
    // A string that has been moved from holds an unspecified value, so it is cleared before the
    // next word.
    w.clear();
  };
  auto lower = [](char c) { return std::islower((unsigned char)c) != 0; };
  auto upper = [](char c) { return std::isupper((unsigned char)c) != 0; };
  auto digit = [](char c) { return std::isdigit((unsigned char)c) != 0; };
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (!std::isalnum((unsigned char)c)) {
      flush();
      continue;
    }
    if (!w.empty()) {
      char p = w.back();
      // In "HTTPPort" the second P, at index 4, follows a capital and precedes the small o, so
      // "HTTP" ends there and "Port" begins. Without this look ahead the two would stay one word.
      bool next = i + 1 < key.size() && lower(key[i + 1]);
      // "podGroups", "e2e", "p50", and "HTTPPort" (an upper run ends before its last letter)
      if ((upper(c) && (lower(p) || (upper(p) && next))) || digit(c) != digit(p)) flush();
    }
    w.push_back(c);
  }
  flush();
  return words;
}

std::string CamelName(const std::string& key, Initialisms list) {
  const auto& initialisms = InitialismsOf(list);
  std::string out;
  for (auto word : NameWords(key)) {
    std::string up = word;
    std::transform(up.begin(), up.end(), up.begin(), ::toupper);
    // The whole word has to match: "pod_id" gives PodID, but "pod_ids" gives PodIds.
    if (initialisms.count(up)) {
      out += up;
    } else {
      // NameWords returns no empty words, so the first character exists. The rest keeps its case,
      // which leaves HTTP as it is.
      word[0] = (char)std::toupper((unsigned char)word[0]);
      out += word;
    }
  }
  // An identifier cannot start with a digit, so "2fa" becomes N2Fa. A key without letters or
  // digits becomes plain N.
  if (out.empty() || std::isdigit((unsigned char)out[0])) out = "N" + out;
  return out;
}

namespace {

// A catalogue file read and parsed; an error names the file.
std::unique_ptr<Doc> Read(const std::string& path, const std::string& name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(name, "cannot be read");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail(name, "cannot be read");
  auto doc = std::make_unique<Doc>(name);
  auto tree = zrk::yaml::Parse(text);
  if (!tree) {
    // For a syntax error the parser's detail alone is used; other errors give their full text.
    const auto* syntax = tree.error().Find<zrk::yaml::SyntaxError>();
    Fail(name, syntax ? syntax->detail : tree.error().Text());
  }
  if (*tree) doc->root = std::move(**tree);
  return doc;
}

}  // namespace

Catalogue Load(const std::string& rootFile) {
  namespace fs = std::filesystem;
  Loader l;
  // Each tree stays where it is: the loader keeps pointers into them.
  std::vector<std::unique_ptr<Doc>> files;
  files.push_back(Read(rootFile, fs::path(rootFile).filename().string()));
  const Y root(&files.front()->root, files.front().get());
  std::vector<std::pair<Y, std::string>> docs = {{root, files.front()->name}};
  // Comes before x-areas is read, so the loop below finds either no list or a list of texts.
  KeyCheck(docs.front().second).Document(root, true);
  std::set<std::string> ids;
  for (auto a : root["x-areas"].Items()) {
    // The id names generated files beside the fixed ones.
    auto id = AreaID(a.Str());
    // An area with one of these ids would have its generated files collide with files of a fixed
    // name, as "common.yaml" would with common.hpp.
    static const std::set<std::string> reserved = {"common", "client",        "types",       "operations",
                                                   "frame",  "codec_support", "client_frame"};
    if (reserved.count(id)) Fail(a.Str(), "area file name is reserved for a generated file");
    if (!ids.insert(id).second) Fail(a.Str(), "two area files share the id " + id);
    // Area files are looked up relative to the directory of the root file, not the working
    // directory.
    auto file = (fs::path(rootFile).parent_path() / a.Str()).string();
    files.push_back(Read(file, a.Str()));
    docs.emplace_back(Y(&files.back()->root, files.back().get()), a.Str());
    KeyCheck(docs.back().second).Document(docs.back().first, false);
    l.cat.areas.push_back(a.Str());
  }
  // Every file is merged before any schema is made, so files may refer to each other's components
  // in either direction.
  for (auto& [d, area] : docs) l.Merge(d, area);
  for (auto& [name, ns] : l.rawSchemas) {
    // The index is taken before the push, when the size is the position the schema is about to
    // get.
    l.cat.schemaIndex[name] = l.cat.schemas.size();
    l.cat.schemas.push_back(l.MakeSchema(name, ns.first, ns.second));
  }
  std::set<std::string> stems;
  for (auto& [d, area] : docs) l.AddOperations(d, area);
  // An operationId has to be unique over all files, not just within its own area.
  for (auto& o : l.cat.operations)
    if (!stems.insert(o.stem).second) Fail(o.area, "operation " + o.stem + " defined twice");
  Place(l.cat, docs.front().second);
  // A member of a local variable is not moved implicitly on return, so without std::move the whole
  // catalogue would be copied.
  return std::move(l.cat);
}

}  // namespace apigen
