/*
 * Parses command-line text into typed flag values and turns the values back into text. Each
 * definition method of the set creates a flag through Add, writes its default and calls Reset, so
 * the flag starts out holding that default; Set then applies one occurrence at a time. The given
 * bit links them: Reset clears it, while Set uses it to tell the first occurrence of a list or map
 * flag from later ones and raises it only on success.
 */
#include "cli/flag.hpp"

#include <utility>

#include "cli/convert.hpp"

namespace zrk::cli {

namespace {

// The getters return references, so a read of another kind needs an empty object that outlives the
// call.
const std::string kEmptyString;
const std::vector<std::string> kEmptyList;
const Flag::StringMap kEmptyMap;

std::string ListText(const std::vector<std::string>& v) { return "[" + convert::WriteCSV(v) + "]"; }

// The map iterates in key order, so the text does not depend on the order of the occurrences. Each
// pair is one CSV field: k with the value "a,b" prints as ["k=a,b"], quotes included.
std::string MapText(const Flag::StringMap& m) {
  std::vector<std::string> pairs;
  pairs.reserve(m.size());
  for (const auto& [k, v] : m) pairs.push_back(k + "=" + v);
  return ListText(pairs);
}

std::string Text(FlagKind kind, const Flag::Value& v) {
  switch (kind) {
    case FlagKind::String:
      return v.s;
    case FlagKind::Bool:
      return v.b ? "true" : "false";
    case FlagKind::Int:
    case FlagKind::Int64:
      return std::to_string(v.i);
    case FlagKind::Float64:
      return convert::FormatFloat(v.f);
    case FlagKind::Strings:
    case FlagKind::StringArray:
      return ListText(v.list);
    case FlagKind::StringToString:
      return MapText(v.map);
  }
  return {};
}

// The number of '=' in the whole text picks the reading. One, as in a=1,2, is a single pair with
// the value "1,2"; two or more, as in a=1,b=2, is a CSV record of pairs. So a=1,b gives a the
// value "1,b", while a=1,b,c=3 fails on the item b.
Expected<Flag::StringMap> ParsePairs(std::string_view text) {
  std::vector<std::string> items;
  std::size_t eq = 0;
  for (char c : text) eq += c == '=';
  if (eq == 0) return Failf("{} must be formatted as key=value", text);
  if (eq == 1) {
    // One pair: commas belong to the value, surrounding quotes are dropped.
    std::string_view t = text;
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    items.emplace_back(t);
  } else {
    auto rec = convert::ReadCSV(text);
    if (!rec) return Fail(rec.error());
    items = std::move(*rec);
  }
  Flag::StringMap out;
  for (const std::string& item : items) {
    std::size_t at = item.find('=');
    if (at == std::string::npos) return Failf("{} must be formatted as key=value", item);
    // Splits at the first '=' only, so a=b=c gives a the value "b=c". A key repeated within the
    // text keeps its last value.
    out.insert_or_assign(item.substr(0, at), item.substr(at + 1));
  }
  return out;
}

}  // namespace

KindNames NamesOf(FlagKind kind) {
  switch (kind) {
    case FlagKind::String:
      return {"string", "string"};
    case FlagKind::Bool:
      return {"bool", ""};
    case FlagKind::Int:
      return {"int", "int"};
    case FlagKind::Int64:
      return {"int64", "int64"};
    case FlagKind::Float64:
      return {"float64", "float"};
    case FlagKind::Strings:
      return {"strings", "strings"};
    case FlagKind::StringArray:
      return {"stringArray", "stringArray"};
    case FlagKind::StringToString:
      return {"stringToString", "stringToString"};
  }
  return {};
}

Flag::Flag(FlagKind kind, std::string name, char shorthand, std::string usage)
    : name_(std::move(name)), usage_(std::move(usage)), kind_(kind), shorthand_(shorthand) {}

const std::string& Flag::String() const { return kind_ == FlagKind::String ? value_.s : kEmptyString; }
bool Flag::Bool() const { return kind_ == FlagKind::Bool && value_.b; }
// The cast loses nothing: Set parses this kind as 32 bits, and its default came in as an int.
int Flag::Int() const { return kind_ == FlagKind::Int ? int(value_.i) : 0; }
std::int64_t Flag::Int64() const { return kind_ == FlagKind::Int64 ? value_.i : 0; }
double Flag::Float64() const { return kind_ == FlagKind::Float64 ? value_.f : 0; }
const std::vector<std::string>& Flag::Strings() const {
  return kind_ == FlagKind::Strings || kind_ == FlagKind::StringArray ? value_.list : kEmptyList;
}
const Flag::StringMap& Flag::StringToString() const {
  return kind_ == FlagKind::StringToString ? value_.map : kEmptyMap;
}

std::string Flag::ValueText() const { return Text(kind_, value_); }
std::string Flag::DefaultText() const { return Text(kind_, def_); }

std::string_view Flag::TypeName() const { return NamesOf(kind_).usage; }

bool Flag::HasNonZeroDefault() const {
  switch (kind_) {
    case FlagKind::String:
      return !def_.s.empty();
    case FlagKind::Bool:
      return def_.b;
    case FlagKind::Int:
    case FlagKind::Int64:
      return def_.i != 0;
    case FlagKind::Float64:
      return def_.f != 0;
    case FlagKind::Strings:
    case FlagKind::StringArray:
      return !def_.list.empty();
    case FlagKind::StringToString:
      return !def_.map.empty();
  }
  return false;
}

// Each conversion goes to a local first and the stored value changes only once that succeeded, so
// a failing text leaves both the value and the given bit as they were.
Status Flag::Set(std::string_view text) {
  switch (kind_) {
    case FlagKind::String:
      value_.s.assign(text);
      break;
    case FlagKind::Bool: {
      auto b = convert::ParseBool(text);
      if (!b) return Fail(b.error());
      value_.b = *b;
      break;
    }
    case FlagKind::Int:
    case FlagKind::Int64: {
      auto i = convert::ParseInt(text, kind_ == FlagKind::Int ? 32 : 64);
      if (!i) return Fail(i.error());
      value_.i = *i;
      break;
    }
    case FlagKind::Float64: {
      auto f = convert::ParseFloat(text);
      if (!f) return Fail(f.error());
      value_.f = *f;
      break;
    }
    case FlagKind::Strings: {
      std::vector<std::string> items;
      // An empty text gives no items but still clears the default below: --tags= leaves an empty
      // list that counts as given.
      if (!text.empty()) {
        auto rec = convert::ReadCSV(text);
        if (!rec) return Fail(rec.error());
        items = std::move(*rec);
      }
      // The first occurrence replaces the default, later ones add to it.
      if (!changed_) value_.list.clear();
      for (auto& s : items) value_.list.push_back(std::move(s));
      break;
    }
    case FlagKind::StringArray:
      if (!changed_) value_.list.clear();
      // The text is stored whole: c,d stays one element, and an empty text adds an empty element.
      value_.list.emplace_back(text);
      break;
    case FlagKind::StringToString: {
      auto pairs = ParsePairs(text);
      if (!pairs) return Fail(pairs.error());
      if (!changed_) value_.map.clear();
      // Later occurrences win key by key: k=1 and then k=2 leaves k at 2 and keeps the other keys.
      for (auto& [k, v] : *pairs) value_.map.insert_or_assign(k, std::move(v));
      break;
    }
  }
  // Raised after the switch because the list and map cases above still need its old state.
  changed_ = true;
  return {};
}

// Clearing the bit matters as much as the copy: were it left set, the next list occurrence would
// add to the default instead of replacing it. The hidden and required marks stay.
void Flag::Reset() {
  value_ = def_;
  changed_ = false;
}

Flag& FlagSet::Add(FlagKind kind, std::string name, char shorthand, std::string usage) {
  // Each flag has its own heap allocation, so the pointer kept in a FlagRef survives the growth of
  // the vector.
  flags_.push_back(std::make_unique<Flag>(kind, std::move(name), shorthand, std::move(usage)));
  return *flags_.back();
}

StringFlag FlagSet::String(std::string name, char shorthand, std::string def, std::string usage) {
  Flag& f = Add(FlagKind::String, std::move(name), shorthand, std::move(usage));
  f.def_.s = std::move(def);
  // The default has to be written before Reset, which copies it into the current value; the other
  // definition methods keep this order.
  f.Reset();
  return StringFlag(f);
}
BoolFlag FlagSet::Bool(std::string name, char shorthand, bool def, std::string usage) {
  Flag& f = Add(FlagKind::Bool, std::move(name), shorthand, std::move(usage));
  f.def_.b = def;
  f.Reset();
  return BoolFlag(f);
}
IntFlag FlagSet::Int(std::string name, char shorthand, int def, std::string usage) {
  Flag& f = Add(FlagKind::Int, std::move(name), shorthand, std::move(usage));
  f.def_.i = def;
  f.Reset();
  return IntFlag(f);
}
Int64Flag FlagSet::Int64(std::string name, char shorthand, std::int64_t def, std::string usage) {
  Flag& f = Add(FlagKind::Int64, std::move(name), shorthand, std::move(usage));
  f.def_.i = def;
  f.Reset();
  return Int64Flag(f);
}
Float64Flag FlagSet::Float64(std::string name, char shorthand, double def, std::string usage) {
  Flag& f = Add(FlagKind::Float64, std::move(name), shorthand, std::move(usage));
  f.def_.f = def;
  f.Reset();
  return Float64Flag(f);
}
StringsFlag FlagSet::Strings(std::string name, char shorthand, std::vector<std::string> def, std::string usage) {
  Flag& f = Add(FlagKind::Strings, std::move(name), shorthand, std::move(usage));
  f.def_.list = std::move(def);
  f.Reset();
  return StringsFlag(f);
}
StringArrayFlag FlagSet::StringArray(std::string name, char shorthand, std::vector<std::string> def,
                                     std::string usage) {
  Flag& f = Add(FlagKind::StringArray, std::move(name), shorthand, std::move(usage));
  f.def_.list = std::move(def);
  f.Reset();
  return StringArrayFlag(f);
}
StringToStringFlag FlagSet::StringToString(std::string name, char shorthand, Flag::StringMap def, std::string usage) {
  Flag& f = Add(FlagKind::StringToString, std::move(name), shorthand, std::move(usage));
  f.def_.map = std::move(def);
  f.Reset();
  return StringToStringFlag(f);
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->Name() == name) return f.get();
  return nullptr;
}

Flag* FlagSet::LookupShort(char shorthand) const {
  // '\0' marks a flag without a shorthand, so without this test the lookup would return the first
  // such flag.
  if (shorthand == '\0') return nullptr;
  for (const auto& f : flags_)
    if (f->Shorthand() == shorthand) return f.get();
  return nullptr;
}

}  // namespace zrk::cli
