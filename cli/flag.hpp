#pragma once
// Flags of a command: a typed value with a default, an optional one-letter
// shorthand, a usage text, and a "given" bit (Changed) that tells whether the
// command line set it, even to the default or an empty value.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace zrk::cli {

enum class FlagKind {
  String,
  Bool,  // "--x", "--x=true", "--x=false"
  Int,   // 32-bit
  Int64,
  Float64,
  Strings,         // comma-separated, CSV quoting; occurrences add up
  StringArray,     // one value per occurrence, never split
  StringToString,  // "k=v" pairs, comma-separated; occurrences add up
};

// The two words of a kind: the one a read names it by ("float64", "bool"),
// and the type word of the usage listing ("float"; empty for bool, whose
// flag takes no value).
struct KindNames {
  std::string_view read;
  std::string_view usage;
};
KindNames NamesOf(FlagKind kind);

class Flag {
 public:
  using StringMap = std::map<std::string, std::string>;

  Flag(FlagKind kind, std::string name, char shorthand, std::string usage);

  const std::string& Name() const { return name_; }
  char Shorthand() const { return shorthand_; }  // '\0': none
  const std::string& Usage() const { return usage_; }
  FlagKind Kind() const { return kind_; }
  bool Hidden() const { return hidden_; }
  bool Required() const { return required_; }
  // Set on the command line (the last Execute), whatever the value.
  bool Changed() const { return changed_; }

  // Chainable at definition: fs.String("name", 0, "", "cluster name").MarkRequired();
  Flag& MarkHidden() {
    hidden_ = true;
    return *this;
  }
  Flag& MarkRequired() {
    required_ = true;
    return *this;
  }

  // Typed values; the zero value of the type when the flag is of another kind.
  const std::string& String() const;
  bool Bool() const;
  int Int() const;
  std::int64_t Int64() const;
  double Float64() const;
  const std::vector<std::string>& Strings() const;  // Strings and StringArray
  const StringMap& StringToString() const;

  // Text of the current value and of the default: "x", "true", "5", "0.5",
  // "[a,b]" for lists, "[k=v]" for pairs.
  std::string ValueText() const;
  std::string DefaultText() const;
  // The type word of the usage listing: "string", "int", "strings", ...; empty for bool.
  std::string_view TypeName() const;
  // The default differs from the zero value of the type (so help shows it).
  bool HasNonZeroDefault() const;

  // Sets from one command-line occurrence and marks the flag changed. The
  // error is the bare conversion error; the parser adds the flag's name.
  Status Set(std::string_view text);
  // Back to the default, not changed.
  void Reset();

  // Storage of a value of any kind.
  struct Value {
    std::string s;
    bool b = false;
    std::int64_t i = 0;
    double f = 0;
    std::vector<std::string> list;
    StringMap map;
  };

 private:
  friend class FlagSet;

  std::string name_;
  std::string usage_;
  FlagKind kind_;
  char shorthand_;
  bool hidden_ = false;
  bool required_ = false;
  bool changed_ = false;
  Value value_;
  Value def_;
};

class Command;

namespace detail {
// What a read of a flag of kind K gives.
template <FlagKind K>
struct ReadAs;
template <>
struct ReadAs<FlagKind::String> {
  using Type = const std::string&;
};
template <>
struct ReadAs<FlagKind::Bool> {
  using Type = bool;
};
template <>
struct ReadAs<FlagKind::Int> {
  using Type = int;
};
template <>
struct ReadAs<FlagKind::Int64> {
  using Type = std::int64_t;
};
template <>
struct ReadAs<FlagKind::Float64> {
  using Type = double;
};
template <>
struct ReadAs<FlagKind::Strings> {
  using Type = const std::vector<std::string>&;
};
template <>
struct ReadAs<FlagKind::StringArray> {
  using Type = const std::vector<std::string>&;
};
template <>
struct ReadAs<FlagKind::StringToString> {
  using Type = const Flag::StringMap&;
};
}  // namespace detail

// A declared flag, to read without writing its name again:
//   auto force = cmd.Flags().Bool("force", 0, false, "skip the prompt");
//   ... if (force.Get(cmd)) ...
// The kind is the handle's type, so it cannot be read as another. A command
// reads it as it reads a name: a command that does not accept this very flag
// (its own or one it inherits) fails the run with an internal error, as for
// an undeclared name. Copies stay valid for the life of the flag set.
template <FlagKind K>
class FlagRef {
 public:
  using Value = typename detail::ReadAs<K>::Type;

  const std::string& Name() const { return flag_->Name(); }
  // Chainable at definition, as on the flag.
  FlagRef& MarkHidden() {
    flag_->MarkHidden();
    return *this;
  }
  FlagRef& MarkRequired() {
    flag_->MarkRequired();
    return *this;
  }

  // Given on the command line of cmd's run; false after a misread.
  bool Changed(const Command& cmd) const;
  // The value in cmd's run; the zero value after a misread.
  Value Get(const Command& cmd) const;
  // That value as help shows it; empty after a misread.
  std::string ValueText(const Command& cmd) const;

 private:
  friend class FlagSet;
  explicit FlagRef(Flag& flag) : flag_(&flag) {}
  Flag* flag_;
};

using StringFlag = FlagRef<FlagKind::String>;
using BoolFlag = FlagRef<FlagKind::Bool>;
using IntFlag = FlagRef<FlagKind::Int>;
using Int64Flag = FlagRef<FlagKind::Int64>;
using Float64Flag = FlagRef<FlagKind::Float64>;
using StringsFlag = FlagRef<FlagKind::Strings>;
using StringArrayFlag = FlagRef<FlagKind::StringArray>;
using StringToStringFlag = FlagRef<FlagKind::StringToString>;

// An ordered set of flags. Definitions return a handle on the new flag,
// whose address stays valid for the life of the set.
class FlagSet {
 public:
  StringFlag String(std::string name, char shorthand, std::string def, std::string usage);
  BoolFlag Bool(std::string name, char shorthand, bool def, std::string usage);
  IntFlag Int(std::string name, char shorthand, int def, std::string usage);
  Int64Flag Int64(std::string name, char shorthand, std::int64_t def, std::string usage);
  Float64Flag Float64(std::string name, char shorthand, double def, std::string usage);
  StringsFlag Strings(std::string name, char shorthand, std::vector<std::string> def, std::string usage);
  StringArrayFlag StringArray(std::string name, char shorthand, std::vector<std::string> def, std::string usage);
  StringToStringFlag StringToString(std::string name, char shorthand, Flag::StringMap def, std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(char shorthand) const;
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  bool Empty() const { return flags_.empty(); }

 private:
  Flag& Add(FlagKind kind, std::string name, char shorthand, std::string usage);
  std::vector<std::unique_ptr<Flag>> flags_;
};

}  // namespace zrk::cli
