#pragma once
// The program's one JSON module: the wire rules for writing and reading.
//
// Writing follows the platform's encoder: "<", ">", "&", U+2028 and U+2029
// as \u escapes, invalid UTF-8 as \ufffd per bad byte, shortest float forms
// (exponent below 1e-6 and from 1e21 on), map members in byte order, record
// members in declared order, NaN/Inf an error. That form is what zrk sends
// and stores; the form of what it shows (Form::Shown: --json output, a
// decoded token, a table's cells) also escapes what a terminal would act on
// (DEL, the C1 controls) and what rearranges its line (RearrangesText: the
// bidirectional embeddings, overrides and isolates), so that a server's text
// can neither drive the terminal nor reorder the output around it.
//
// Reading is tolerant: exact key match first, then a case-insensitive one;
// unknown members ignored; a repeated member decoded over the earlier one;
// null leaves plain fields and records as they are (it clears optionals,
// lists and maps, nulls a Value, and a RawMessage keeps the text "null");
// strict integers; float32 converted
// from the number's text; invalid UTF-8 in strings becomes U+FFFD; malformed
// JSON, trailing data and an empty body fail.
//
// This header stays light: it needs only the forward declaration of
// nlohmann::json. Code that touches a Value's contents includes
// "core/json/value.hpp" (or <nlohmann/json.hpp>) as well.
//
// Records:
//   struct TokenSet { std::string AccessToken; std::optional<std::string> IDToken; };
//   template <> struct zrk::json::Record<TokenSet> {
//     static constexpr auto fields = std::make_tuple(
//         json::Field("access_token", &TokenSet::AccessToken),
//         json::Field("id_token", &TokenSet::IDToken, json::OmitEmpty));
//   };
//   Expected<TokenSet> t = json::Decode<TokenSet>(body);
//   std::string s = json::Encode(*t);
//
// Member types: std::string, bool, int, int64_t, double, float, records,
// std::vector<X>, std::map<std::string, X>, Value, RawMessage, and
// std::optional<X>: absent or null reads as nullopt; nullopt is written as
// null (a nullable member) unless the field has OmitEmpty (an optional one).
// OmitEmpty leaves out false, 0, "", empty lists and maps, nullopt, a null
// Value and an empty RawMessage; records are always written. Empty lists and
// maps are written as [] and {}.
//
// Custom types (times, UUIDs, unions): specialise Codec<T> with
//   static void Encode(Writer& w, const T& v);
//   static Status Decode(Cursor& c, T& v);   // c is on a non-null value
//   static bool IsEmpty(const T& v);         // optional, for OmitEmpty
// Decode reads the value with the cursor (c.ReadString(s), ..., or
// json::Read(c, part) for a nested value; Encode uses json::Write). A value of
// the wrong kind or form is reported with c.Mismatch(...) (the decoding goes
// on and the first mismatch is the result); a returned error ends decoding.
// Null never reaches Decode: it leaves a custom-typed field unchanged.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base/error.hpp"

namespace zrk::json {

// Any JSON value. Parsed numbers are doubles (as the wire model's "any"
// says); integers placed by code stay integers and are written as such.
using Value = nlohmann::json;

// A JSON value's text exactly as received; empty means absent. Written back
// in the surrounding form (compacted, or re-indented), strings escaped as
// everywhere else, and what reading them gives U+FFFD for (invalid UTF-8, a
// surrogate escape without its pair) written as U+FFFD.
struct RawMessage {
  std::string text;
  bool empty() const { return text.empty(); }
  friend bool operator==(const RawMessage&, const RawMessage&) = default;
};

// The characters a writer escapes beyond what JSON requires.
enum class Form {
  Platform,  // the platform encoder's: "<", ">", "&", U+2028, U+2029
  Shown,     // for the user's eyes: also DEL, C1 and what RearrangesText answers for
};

// ---- dynamic values ----------------------------------------------------

// Parses any JSON text into a Value (objects keyed in byte order, a repeated
// key keeps the later value, numbers as doubles).
Expected<Value> Parse(std::string_view text);

// Compact form. NaN or an infinity is written as null; use TryMarshal where
// such a value must be reported.
std::string Marshal(const Value& v, Form form = Form::Platform);
// Two-blank indentation and one trailing "\n".
std::string MarshalIndent(const Value& v, Form form = Form::Platform);
// As above, but NaN/Inf give "json: unsupported value: NaN" (or +Inf, -Inf).
Expected<std::string> TryMarshal(const Value& v, Form form = Form::Platform);
Expected<std::string> TryMarshalIndent(const Value& v, Form form = Form::Platform);

// The merge of two JSON documents used by the API's one-of unions: an empty
// base or patch counts as {}; a patch that is not an object leaves the base
// as it is; objects merge member by member (object into object recursively,
// any other base member replaced by the patch's, patch-only members added);
// a list base meets an object patch element by element, keyed by decimal
// index. The result is written back as compact JSON (keys sorted).
Expected<std::string> Merge(std::string_view base, std::string_view patch);
Expected<RawMessage> Merge(const RawMessage& base, const RawMessage& patch);
// The same merge over the values' texts: numbers keep their text exactly
// ("1.50", integers of any length), strings are written in the writer's
// form, object members in byte order of their keys. Each side is read as one
// JSON value and what follows it is not read. Failures: "error in data
// JSON: …" (base), "error in patch JSON: …", "error writing merged JSON: …".
Expected<std::string> MergeExact(std::string_view base, std::string_view patch);
Value MergeValues(const Value& base, const Value& patch);

// ---- JSON text in place of a tree ----------------------------------------

// A Value that holds the compact text of a JSON value instead of its tree:
// a long document (a settings file) goes to a request without a tree of it.
// The writer writes the text wherever the Value stands, as it writes a
// RawMessage; code that looks inside reads it with ParseExact or RawMember.
Value RawValue(std::string_view json);
// A RawValue that refers to the text instead of holding a copy (a long text
// lent to a request): the text must outlive the value and its copies.
Value RawRef(std::string_view json);
bool IsRaw(const Value& v);
// The text of a RawValue or RawRef; empty for any other value.
std::string_view RawText(const Value& v);
// The length of the texts of the RawValues in v: room to reserve before
// writing it.
std::size_t RawBytes(const Value& v);

// Parse, except that whole numbers that fit 64 bits are held as integers,
// so that the value is written again as its text was.
Expected<Value> ParseExact(std::string_view text);

// The member `key` of the object text `object` (as ParseExact reads it);
// none when it has none, or when the text is empty.
Expected<std::optional<Value>> RawMember(std::string_view object, std::string_view key);

enum class Kind;
// Whether `text` is one JSON value (up to 4 GiB), and of which kind, read
// without a tree; the error is the one Parse gives.
Expected<Kind> Validate(std::string_view text);

// The compact text of a JSON text with the members of every object in byte
// order of their keys, as a Value holds them (a key given twice keeps its
// later value); numbers and strings as their texts are. Made from the text
// without a tree, so that a long one costs little more than itself. With
// numbersAsDoubles, numbers are written as Parse's doubles of them are.
Expected<std::string> Ordered(std::string_view text, bool numbersAsDoubles = false);
// Ordered, of the object text `object` (empty: {}), with the members of `set`
// over its own: they replace members of the same key, or, with keepOwn, give
// way to them.
Expected<std::string> SetMembers(std::string_view object, const std::map<std::string, Value>& set,
                                 bool keepOwn = false);

// ---- small helpers ---------------------------------------------------------

// A non-owning reference to a callable, for callbacks through the cursor.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f) noexcept  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))), call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// ---- writing ---------------------------------------------------------------

// Takes the members of an object one at a time in place of its text (see
// Writer's second form): what a list table needs of a record, without the
// record's text being written and read back.
class MemberSink {
 public:
  // A string member, key and value as reading the written text back gives
  // them.
  virtual void String(std::string_view key, std::string_view s) = 0;
  // Any other member: the compact JSON text of its value.
  virtual void Text(std::string_view key, std::string_view json) = 0;

 protected:
  ~MemberSink() = default;
};

// Streaming writer, compact or indented (two blanks, "key": value, empty
// containers as {} and []). Keys and commas are placed by the writer. The
// first failure (NaN/Inf, invalid raw JSON) is kept; the text is then
// incomplete and must not be used.
class Writer {
 public:
  explicit Writer(std::string& out, bool indent = false, Form form = Form::Platform)
      : out_(out), indent_(indent), form_(form) {}
  // Compact, handing the members of a value that is written as an object to
  // `sink`; `scratch` ends empty then. A value written otherwise (null, a
  // list, raw JSON text, ...) ends as its text in `scratch`. What the sink
  // takes is shown (a table's cells): the texts are in the shown form.
  Writer(std::string& scratch, MemberSink& sink) : out_(scratch), indent_(false), form_(Form::Shown), sink_(&sink) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void Float(float v);
  void Bool(bool v);
  void Null();
  // A JSON text written in the writer's form; invalid JSON is a failure.
  void Raw(std::string_view json);
  void Any(const Value& v);

  // Lenient: NaN/Inf and invalid raw JSON are written as null, no failure.
  void SetLenient() { lenient_ = true; }
  // Hands the text written so far to `emit` each time it reaches
  // kStreamBytes, and empties it (what is left at the end is the caller's):
  // a long value is written as it is made, never held again as one text.
  // Once emit returns false, what follows is dropped as it is written. Not
  // with a MemberSink. `emit` must outlive the writing. (With a MemberSink,
  // a member's text is held while it is written: it must fit the decode's
  // budget beside what is charged, or the writer fails with the budget's
  // error and makes nothing more.)
  void StreamTo(FunctionRef<bool(std::string_view)> emit) { emit_ = emit; }
  static constexpr std::size_t kStreamBytes = std::size_t{64} << 10;

  bool ok() const { return !error_; }
  const std::optional<Error>& error() const { return error_; }
  void Fail(Error e) {
    if (!error_) error_ = std::move(e);
  }

 private:
  friend struct RawAccess;
  void BeforeValue();
  // A scalar token written as given (numbers, literals).
  void Token(std::string_view text);
  // A string or key token as received (quotes included), HTML characters escaped.
  void StringToken(std::string_view quoted, bool key);
  // At the sink's level: in the top object, a member's key just written.
  bool atMember() const { return sink_ && stack_.size() == 1 && stackObject_; }
  // Hands the member written since its key to the sink.
  void endMember();
  std::string& out_;
  bool indent_;
  Form form_;
  bool lenient_ = false;
  bool after_key_ = false;
  // Per open container: whether it has a member yet.
  std::vector<bool> stack_;
  std::optional<Error> error_;
  MemberSink* sink_ = nullptr;
  std::optional<FunctionRef<bool(std::string_view)>> emit_;
  bool emitting_ = true;      // false once emit refused a piece
  std::size_t roomHeld_ = 0;  // the member text's room last found to fit the budget
  // With a sink: the member's text fits the budget beside what is charged.
  void holdRoom();
  bool stackObject_ = false;  // the outermost container is an object taken apart
  bool member_ = false;       // out_ holds the value of the member under key_
  std::string key_;
};

// ---- members of a long answer, in its own text -------------------------------

// A member's strings longer than this are kept as written by
// KeepStringMembers, not written anew: the cut of an answer of any length
// then takes no copy of it.
inline constexpr std::size_t kRewrittenBytes = std::size_t{1} << 20;
// Cuts the JSON object at `at`, which ends `text`, in place to its string
// members `first` and `second` (in that order; one that is missing or no
// string left out), written in the platform's form (as written, past
// kRewrittenBytes); false, and `text` as it was, when no object ends there.
// (`rewritten`: in place of kRewrittenBytes, for tests)
bool KeepStringMembers(std::string& text, std::size_t at, std::string_view first, std::string_view second,
                       std::size_t rewritten = kRewrittenBytes);
// Makes `text`, a JSON object, the decoded string of its member `key`, in
// place, as the reader decodes it; false, and `text` as it was, when it is
// no object or has no such string.
bool TakeStringMember(std::string& text, std::string_view key);
// The decoded string of the member `key` of the JSON object `text`, read
// without a tree; none when it is no object or has no such string.
std::optional<std::string> StringMember(std::string_view text, std::string_view key);

// Text helpers shared with other writers of the module.
// "..." with the escaping above
void AppendQuoted(std::string& out, std::string_view s, Form form = Form::Platform);
// The string token (a valid one) that starts at `at` in text, decoded.
std::string DecodeStringToken(std::string_view text, std::size_t at);
// Two string tokens of text compared as their decoded strings compare
// (bytes, unsigned): byte by byte while neither has an escape.
int CompareStringTokens(std::string_view text, std::size_t a, std::size_t b);
std::string FormatDouble(double v);  // finite values only
std::string FormatFloat(float v);    // finite values only

// ---- reading ---------------------------------------------------------------

namespace detail {
// The list of one decode that is handed on in place of being stored
// (DecodeEach): its elements' type, the field keys of its member path, where
// in the text the array that the decode keeps starts (npos: none), and the
// FunctionRef<Status(E&)> that takes them.
struct ListTarget {
  const void* element;
  std::span<const std::string_view> path;
  std::size_t at;
  const void* each;
};
// A key of each element type: its address.
template <class E>
inline constexpr char kElementKey = 0;
}  // namespace detail

enum class Kind { Null, Bool, Number, String, Array, Object };
// As Value::type_name() names it ("null", "boolean", "number", ...).
std::string_view KindName(Kind k);

// The reading position of a tolerant decode. Every Read*/Skip consumes the
// value under the cursor. A returned error (malformed JSON, or a codec's
// own failure) ends the decode. A value of the wrong kind for its target is
// a mismatch: recorded with the field path (the first one becomes the
// decode's result), skipped, and the target left unchanged; the Read*
// function then returns success.
class Cursor {
 public:
  virtual ~Cursor() = default;

  virtual Kind Peek() = 0;
  // When the value is null, consumes it and returns true.
  virtual bool TakeNull() = 0;

  virtual Status ReadString(std::string& out) = 0;
  virtual Status ReadBool(bool& out) = 0;
  virtual Status ReadInt64(int64_t& out) = 0;  // strict: no fraction, no exponent, in range
  virtual Status ReadInt(int& out) = 0;        // same, 32-bit range
  virtual Status ReadDouble(double& out) = 0;
  virtual Status ReadFloat(float& out) = 0;  // rounded once, from the text
  // The number's text as received (validated).
  virtual Status ReadNumberText(std::string_view& out) = 0;
  // The value's exact text, whatever its kind.
  virtual Status ReadRaw(std::string& out) = 0;
  virtual Status ReadAny(Value& out) = 0;
  // The same, except that whole numbers (no fraction, no exponent) that fit
  // in 64 bits, signed or unsigned, are held as integers, so they are written
  // again exactly; other numbers are doubles as above.
  virtual Status ReadAnyExact(Value& out) = 0;
  virtual Status Skip() = 0;

  // Calls member(key) for each member in document order with the cursor on
  // the member's value (left unconsumed, it is skipped). A non-object is a
  // mismatch against `type`.
  virtual Status ReadObject(FunctionRef<Status(std::string_view key)> member, std::string_view type) = 0;
  Status ReadObject(FunctionRef<Status(std::string_view key)> member) { return ReadObject(member, "object"); }
  // Calls element() for each element, in order.
  virtual Status ReadArray(FunctionRef<Status()> element, std::string_view type) = 0;
  Status ReadArray(FunctionRef<Status()> element) { return ReadArray(element, "array"); }

  // The index of the record field that the key of a member names: `keys`
  // are the record's field keys (distinct), an exact match is taken first,
  // then a FoldEqual one; -1 for none. Meant for the member callback of
  // ReadObject, where it tries the field after the one matched last first.
  virtual int MatchKey(std::string_view key, std::span<const std::string_view> keys) = 0;

  // The most elements of `size` bytes the array under the cursor can have,
  // given the length of the text left and what the decode may still make: a
  // cap for guesses at its length.
  virtual size_t MaxElements(size_t size) = 0;

  // Charges `bytes` that the decode is about to make (a list's block, a
  // map's entry, a value's node) to its budget (see kDecodeTimes); past the
  // budget it fails, and the decode ends with that error. `held` bytes more
  // are held while they are made (the block a list grows from): they must
  // fit as well, but are given back.
  virtual Status Charge(size_t bytes, size_t held = 0) = 0;

  // Records that the value under the cursor does not fit `type` and skips it.
  virtual Status Mismatch(std::string_view type) = 0;
  // The same, for a value whose text is given (e.g. "number 1.5").
  virtual Status MismatchValue(std::string_view value, std::string_view type) = 0;

  // Field path for mismatch messages (pushed and popped by record decoding);
  // the key's text must stay valid until it is popped.
  virtual void PushField(std::string_view key) = 0;
  virtual void PopField() = 0;

  // What the array under the cursor, read as a list of `element` (its
  // detail::kElementKey), is to the list this decode hands on (DecodeEach):
  // none of it, the one the decode keeps, or an earlier member of its path.
  enum class Listed { No, Kept, Earlier };
  Listed ListedHere(const void* element) { return target_ && target_->element == element ? TargetAt() : Listed::No; }
  const detail::ListTarget* Target() const { return target_; }

 protected:
  virtual Listed TargetAt() = 0;
  detail::ListTarget* target_ = nullptr;  // set by DecodeEach's decode alone
};

// ---- codecs ------------------------------------------------------------------

inline constexpr unsigned OmitEmpty = 1;

template <class C, class M>
struct FieldDesc {
  std::string_view key;
  M C::*member;
  unsigned flags;
};
template <class C, class M>
constexpr FieldDesc<C, M> Field(std::string_view key, M C::*member, unsigned flags = 0) {
  return {key, member, flags};
}

// Specialise with `static constexpr auto fields = std::make_tuple(Field(...), ...);`
// in the order the members are to be written.
template <class T>
struct Record;

template <class T, class = void>
struct Codec;  // specialise for custom types (see the top of this file)

// The key equality of the second matching pass: ASCII letters without regard
// to case (plus the Kelvin sign and the long s, which fold to k and s);
// field keys are ASCII.
bool FoldEqual(std::string_view field_key, std::string_view key);

// What a decode may make. A record costs its type's size whatever the text
// holds for it ("{}" makes a whole record, and the widest of the cluster
// service's take over 2 KiB), so what a decode makes beyond the text's own
// bytes is charged before it is made: a list's block as it grows, a map's
// entries, a Value's nodes and blocks, each at its size and the heap's
// overhead. The budget is a wider one rather than records that cost what
// their bytes do: the decode of a text may make kDecodeTimes times its
// length plus kDecodeBytes, and never less than kDecodeFloor, and fails past
// that, naming the records of the list it read and the text ("json: 250,000
// records (14.6 MiB of JSON) would take more than 896.0 MiB of memory"). The
// platform's records with their members take four to five times their text,
// which the times cover. A record of a few short members (as a service that
// leaves empty members out sends them) costs its type's size whatever its
// text: a list command takes its records one at a time (DecodeEach) and holds what
// it shows of them, which the floor leaves room for, while a million empty
// records of a wide type kept in one list, a few MB asking for GBs, are
// refused below 1 GiB, and no answer within the HTTP layer's 256 MiB cap may
// make more than 2.5 GiB. A list is read in blocks joined once (Blocks), so that
// its records cost their size about once. A text decoded while another is (a
// member's text read again) shares that one's budget. While a DecodeScope
// lives, every decode of its thread shares one, to which each text adds its
// times and kDecodeBytes (or the floor) is given once: the pages of one list, however many,
// make what one answer of them could. What is made from the decoded values
// after their decode is charged to the same budget (Charge): the records
// converted from them, copies of decoded trees, a table's rows, the text
// that a get's table draws from a record; output written as it is made is
// not. A command runs inside one scope (cmd's Execute), so that all an
// answer, or a walk of pages, costs the command, from the decode to the
// last row, stays within this allowance, and a shape that would take more
// is refused with the decode's one error line before the memory is taken.
inline constexpr std::size_t kDecodeTimes = 8;
inline constexpr std::size_t kDecodeBytes = std::size_t{512} << 20;
// The floor of an allowance: what the budget of kDecodeBytes, or a test's
// smaller one, may make whatever its texts (896 MiB for kDecodeBytes).
constexpr std::size_t FloorOf(std::size_t allowance) { return allowance / 4 * 7; }
inline constexpr std::size_t kDecodeFloor = FloorOf(kDecodeBytes);
// The heap's own bytes for a block, and a tree node's links, as charged.
inline constexpr std::size_t kBlockBytes = 16;
inline constexpr std::size_t kNodeBytes = 32 + kBlockBytes;
// An entry of a map as charged: its pair and the tree node that holds it.
template <class Entry>
inline constexpr std::size_t kEntryBytes = sizeof(Entry) + kNodeBytes;

namespace detail {
struct DecodeBudget {
  std::size_t limit = kDecodeBytes;
  std::size_t floor = kDecodeFloor;  // the least it may make, whatever the text
  std::size_t used = 0;
  std::size_t text = 0;  // the length of the texts that gave it times
  // The text of those being read, if any, and the bytes of it still unread:
  // a refusal names what was read before it.
  const void* reading = nullptr;
  std::size_t (*unread)(const void*) = nullptr;
  std::size_t records = 0;  // the elements of outermost lists read on it
  int depth = 0;            // decodes running on it
  int lists = 0;            // lists being read on it, one inside another
  std::uint64_t scope = 0;  // the DecodeScope it is, from 1; 0 for none
};
// The scope of the budget charged on this thread (DecodeBudget::scope).
std::uint64_t CurrentScope();

// Room in `list` for `to` elements, its new block charged before it is
// made and the old one held meanwhile: `spend(bytes, held)` says whether
// they fit. False when they do not; the list is then as it was.
template <class List, class Spend>
bool ReserveCharged(List& list, std::size_t to, Spend&& spend) {
  constexpr std::size_t size = sizeof(typename List::value_type);
  if (to <= list.capacity()) return true;
  if (!spend((to - list.capacity()) * size, list.capacity() * size)) return false;
  list.reserve(to);
  return true;
}

// Room for one element more, a full list doubled as emplace_back would.
template <class List, class Spend>
bool RoomForOneMore(List& list, Spend&& spend) {
  return list.size() < list.capacity() || ReserveCharged(list, list.empty() ? 1 : 2 * list.size(), spend);
}
}  // namespace detail

class DecodeScope {
 public:
  // `allowance` in place of kDecodeBytes: what the budget's rules give
  // without making hundreds of MiB first (tests).
  explicit DecodeScope(std::size_t allowance = kDecodeBytes);
  ~DecodeScope();
  DecodeScope(const DecodeScope&) = delete;
  DecodeScope& operator=(const DecodeScope&) = delete;

 private:
  detail::DecodeBudget budget_;
  bool own_ = false;  // false inside another scope, which it joins
};

// The payload of the error of a decode, or of a charge, past its budget:
// the text of that error ("json: 250,000 records (14.6 MiB of JSON) would
// take more than 628.6 MiB of memory"), for a caller that says again what
// was being made.
struct OverBudget {
  std::string text;
};
// `what` (what was being made) and the budget's text, when `e` is past the
// budget; otherwise `e` wrapped in `what`.
Error RefusedMaking(std::string_view what, const Error& e);

// Charges `bytes` that the caller is about to make from decoded values (and
// `held` more that it holds meanwhile, given back after) to the budget of
// the thread's DecodeScope, or of the decode it runs in; past it, the error
// a decode past its budget gives, and nothing is charged. Without either
// there is no budget to charge, and nothing fails.
Status Charge(std::size_t bytes, std::size_t held = 0);
// Gives back `bytes` charged for a block that is now freed (a page's list,
// once its records are moved into the list of the whole walk).
void Release(std::size_t bytes);
// Whether a budget is there for Charge.
bool Charging();
// Gives back, as it goes, what was charged while a value made for a moment
// was made (a member parsed to be shown as a cell): declared before the
// value, so that the value goes first, and told Made() once it is made.
class GivenBack {
 public:
  GivenBack();
  ~GivenBack();
  GivenBack(const GivenBack&) = delete;
  GivenBack& operator=(const GivenBack&) = delete;
  void Made();
  // What was made is kept after all: its charge stays.
  void Kept() { made_ = 0; }

 private:
  std::size_t before_ = 0, made_ = 0;
};
// While one lives, the texts its thread decodes are ones this program wrote
// from values it holds (a record's members written to be read as cells):
// what they make is charged, but they add no times of their length to the
// budget, which only a text from outside earns.
class MadeTexts {
 public:
  MadeTexts();
  ~MadeTexts();
  MadeTexts(const MadeTexts&) = delete;
  MadeTexts& operator=(const MadeTexts&) = delete;
};
// What a copy of `v` makes, each node, block and text at the size a decode
// charges it (and the texts' own bytes, which a copy makes anew).
std::size_t TreeBytes(const Value& v);

// Frees the block of `list`, charged as a decoded list's block is, and gives
// its charge back: a command's records once what it shows is made of them.
template <class T>
void ReleaseList(std::vector<T>& list) {
  const std::size_t freed = list.capacity() * sizeof(T);
  std::vector<T>().swap(list);
  Release(freed);
}

// Room in `list` for `to` elements, charged as a decode charges a list's
// block (the old block held while the new one is made); the list is left
// as it was when they do not fit.
template <class List>
Status ReserveCharged(List& list, std::size_t to) {
  Status s;
  (void)detail::ReserveCharged(list, to, [&](std::size_t bytes, std::size_t held) {
    s = Charge(bytes, held);
    return s.has_value();
  });
  return s;
}
// Room for one element more, a full list doubled as emplace_back would.
template <class List>
Status RoomForOneMore(List& list) {
  Status s;
  (void)detail::RoomForOneMore(list, [&](std::size_t bytes, std::size_t held) {
    s = Charge(bytes, held);
    return s.has_value();
  });
  return s;
}

// A long list made a block at a time and joined once at the end into one
// block of its exact length: each element is moved once, where growing one
// block would move them all at every doubling, and the join holds the blocks
// and the one being moved beside the joined block, which is charged as it is
// filled (its untouched room costs no memory). A block is taken whole (a
// decode's list as it grew), or filled an element at a time (Add).
// The size of a block of a list read in blocks: 4 MiB, a 224th of the floor
// of the budget charged (a test's smaller one makes smaller blocks).
std::size_t ListBlockBytes();
template <class T>
class Blocks {
 public:
  // One element more, moved in after those here: into the last block, or a
  // new one of ListBlockBytes() charged as it is made.
  Status Add(T&& item) {
    if (blocks_.empty() || blocks_.back().size() == blocks_.back().capacity()) {
      std::vector<T> block;
      if (auto s = ReserveCharged(block, std::max<std::size_t>(ListBlockBytes() / sizeof(T), 1)); !s) return s;
      blocks_.push_back(std::move(block));
    }
    blocks_.back().push_back(std::move(item));
    ++size_;
    return {};
  }
  // A full block, taken as it is (its charge goes with it).
  void Take(std::vector<T>&& block) {
    size_ += block.size();
    blocks_.push_back(std::move(block));
  }
  std::size_t size() const { return size_; }
  bool split() const { return blocks_.size() > 1; }
  // Every element, in order, into `out`; past the budget, the error and
  // nothing in `out`.
  Status Join(std::vector<T>& out) && {
    if (!split()) {
      out = blocks_.empty() ? std::vector<T>() : std::move(blocks_[0]);
      return {};
    }
    std::vector<T> all;
    all.reserve(size_);
    for (std::vector<T>& b : blocks_) {
      if (auto s = Charge(b.size() * sizeof(T)); !s) return s;
      all.insert(all.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
      ReleaseList(b);
    }
    blocks_.clear();
    out = std::move(all);
    return {};
  }

 private:
  std::vector<std::vector<T>> blocks_;
  std::size_t size_ = 0;
};

namespace detail {
// Counts the elements of the outermost lists a decode reads, which its
// refusal names as the records met.
class ListCount {
 public:
  ListCount();
  ~ListCount();
  ListCount(const ListCount&) = delete;
  ListCount& operator=(const ListCount&) = delete;
  void One() {
    if (outer_) ++budget_->records;
  }

 private:
  DecodeBudget* budget_ = nullptr;
  bool outer_ = false;
};
}  // namespace detail
// The records a refusal names are counted from here on (those of a list
// being read, not of what the command read before it).
void CountRecordsFromHere();

// Runs fn on a cursor over `text` (a whole JSON text), then checks that only
// blanks follow. Malformed JSON fails as soon as it is met, and so does a
// decode past its budget; otherwise the first mismatch that fn's reads
// recorded is the result. With a target, the cursor hands its list on
// (DecodeEach).
Status DecodeText(std::string_view text, FunctionRef<Status(Cursor&)> fn, detail::ListTarget* target = nullptr);

// The elements of the array at the member path `path` of the object `text`
// (each key a member of the one before), each handed to `each` as a Value as
// soon as it is read and freed after it; every other member is skipped. A
// repeated key takes its last member, as a decode does; a member that is
// missing or of another kind gives no elements. Returns how many values of
// the path were found of their kind, the text's own first (path.size() + 1:
// the array was). Malformed JSON and a text past its budget fail as a decode
// does; a failure of `each` ends the walk with it.
Expected<std::size_t> EachElementAt(std::string_view text, std::span<const std::string_view> path,
                                    FunctionRef<Status(Value&)> each);

namespace detail {

template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(Record<T>::fields)>> : std::true_type {};

template <class T, class = void>
struct HasCodec : std::false_type {};
template <class T>
struct HasCodec<T, std::void_t<decltype(&Codec<T>::Encode)>> : std::true_type {};

template <class T, class = void>
struct HasIsEmpty : std::false_type {};
template <class T>
struct HasIsEmpty<T, std::void_t<decltype(Codec<T>::IsEmpty(std::declval<const T&>()))>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T, class C, class A>
struct IsMap<std::map<std::string, T, C, A>> : std::true_type {};

bool IsNull(const Value& v);
void SetNull(Value& v);

using json::DecodeText;
using json::FoldEqual;

template <class T>
void EncodeValue(Writer& w, const T& v);
// nonNull: the value under c is known not to be null.
template <class T>
Status DecodeValue(Cursor& c, T& v, bool nonNull = false);

}  // namespace detail

namespace detail {

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return v.empty();
  else if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_arithmetic_v<T>)
    return v == 0;
  else if constexpr (IsOptional<T>::value)
    return !v.has_value();
  else if constexpr (IsVector<T>::value || IsMap<T>::value)
    return v.empty();
  else if constexpr (std::is_same_v<T, Value>)
    return IsNull(v);
  else if constexpr (std::is_same_v<T, RawMessage>)
    return v.text.empty();
  else if constexpr (HasIsEmpty<T>::value)
    return Codec<T>::IsEmpty(v);
  else
    return false;  // records and other custom types are never empty
}

template <class T>
void EncodeRecord(Writer& w, const T& v) {
  w.BeginObject();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& m = v.*(f.member);
              if ((f.flags & OmitEmpty) && IsEmptyValue(m)) return;
              w.Key(f.key);
              EncodeValue(w, m);
            }(),
            ...);
      },
      Record<T>::fields);
  w.EndObject();
}

template <class T, class M>
Status DecodeField(Cursor& c, T& v, const FieldDesc<T, M>& f) {
  c.PushField(f.key);
  Status s = DecodeValue(c, v.*(f.member));
  c.PopField();
  return s;
}

// A record's field keys in declared order.
template <class T>
inline constexpr auto kRecordKeys = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, Record<T>::fields);

template <class T>
constexpr bool DistinctKeys() {
  const auto& k = kRecordKeys<T>;
  for (size_t i = 0; i < k.size(); ++i)
    for (size_t j = i + 1; j < k.size(); ++j)
      if (k[i] == k[j]) return false;
  return true;
}

template <class T>
Status DecodeRecord(Cursor& c, T& v) {
  static_assert(DistinctKeys<T>(), "two fields of the record have one key");
  return c.ReadObject([&](std::string_view key) -> Status {
    int i = c.MatchKey(key, kRecordKeys<T>);
    if (i < 0) return c.Skip();
    Status s;
    int n = 0;
    std::apply([&](const auto&... f) { ((n++ == i ? (s = DecodeField(c, v, f), true) : false) || ...); },
               Record<T>::fields);
    return s;
  });
}

template <class T>
void EncodeValue(Writer& w, const T& v) {
  if constexpr (HasCodec<T>::value)
    Codec<T>::Encode(w, v);
  else if constexpr (std::is_same_v<T, std::string>)
    w.String(v);
  else if constexpr (std::is_same_v<T, bool>)
    w.Bool(v);
  else if constexpr (std::is_same_v<T, float>)
    w.Float(v);
  else if constexpr (std::is_same_v<T, double>)
    w.Double(v);
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>)
    w.Int(v);
  else if constexpr (std::is_integral_v<T>)
    w.Uint(v);
  else if constexpr (IsOptional<T>::value) {
    if (v)
      EncodeValue(w, *v);
    else
      w.Null();
  } else if constexpr (IsVector<T>::value) {
    w.BeginArray();
    for (const auto& e : v) EncodeValue(w, e);
    w.EndArray();
  } else if constexpr (IsMap<T>::value) {
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      EncodeValue(w, e);
    }
    w.EndObject();
  } else if constexpr (std::is_same_v<T, Value>)
    w.Any(v);
  else if constexpr (std::is_same_v<T, RawMessage>) {
    if (v.text.empty())
      w.Null();
    else
      w.Raw(v.text);
  } else if constexpr (IsRecord<T>::value)
    EncodeRecord(w, v);
  else
    static_assert(sizeof(T) == 0, "no JSON codec for this type: add Record<T> or Codec<T>");
}

// The types that the cursor reads with one call (unless a codec takes them).
template <class T>
struct IsScalar
    : std::bool_constant<!HasCodec<T>::value &&
                         (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, float> ||
                          std::is_same_v<T, double> || std::is_same_v<T, int64_t> || std::is_same_v<T, int>)> {};

template <class T>
Status ReadScalar(Cursor& c, T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return c.ReadString(v);
  else if constexpr (std::is_same_v<T, bool>)
    return c.ReadBool(v);
  else if constexpr (std::is_same_v<T, float>)
    return c.ReadFloat(v);
  else if constexpr (std::is_same_v<T, double>)
    return c.ReadDouble(v);
  else if constexpr (std::is_same_v<T, int64_t>)
    return c.ReadInt64(v);
  else
    return c.ReadInt(v);
}

// The elements of the array under the cursor, each decoded and freed: the
// list that the decode keeps handed to the target's function one at a
// time, an earlier member of its path only read (as a decode reads it).
template <class E>
Status ReadListed(Cursor& c, Cursor::Listed listed) {
  const auto* each =
      listed == Cursor::Listed::Kept ? static_cast<const FunctionRef<Status(E&)>*>(c.Target()->each) : nullptr;
  ListCount count;
  return c.ReadArray([&]() -> Status {
    count.One();
    E e{};
    if (auto s = DecodeValue(c, e); !s) return s;
    return each ? (*each)(e) : Status{};
  });
}

template <class T>
Status DecodeValue(Cursor& c, T& v, bool nonNull) {
  if (!nonNull && c.TakeNull()) {
    // null clears what may be absent and leaves everything else as it is
    if constexpr (IsOptional<T>::value)
      v.reset();
    else if constexpr (IsVector<T>::value || IsMap<T>::value)
      v.clear();
    else if constexpr (std::is_same_v<T, Value>)
      SetNull(v);
    else if constexpr (std::is_same_v<T, RawMessage>)
      v.text = "null";
    return {};
  }
  if constexpr (HasCodec<T>::value)
    return Codec<T>::Decode(c, v);
  else if constexpr (IsScalar<T>::value)
    return ReadScalar(c, v);
  else if constexpr (IsOptional<T>::value) {
    if (!v) v.emplace();
    if constexpr (IsScalar<typename T::value_type>::value)
      return ReadScalar(c, *v);
    else
      return DecodeValue(c, *v, true);
  } else if constexpr (IsVector<T>::value) {
    if (c.Peek() != Kind::Array) return c.Mismatch("array");
    v.clear();
    using E = typename T::value_type;
    if (const Cursor::Listed l = c.ListedHere(&kElementKey<E>); l != Cursor::Listed::No) return ReadListed<E>(c, l);
    // The length of the last list of this type that this command read is
    // the best guess at this one's (pages of one listing): reserving it
    // spares the moves of growing.
    static thread_local size_t last = 0;
    static thread_local std::uint64_t lastScope = 0;
    if (lastScope != CurrentScope()) last = 0;
    lastScope = CurrentScope();
    Status charged;
    auto spend = [&](size_t bytes, size_t held) { return bool(charged = c.Charge(bytes, held)); };
    if (v.capacity() < last) {
      // a guess takes half of what the decode may still make at most
      size_t most = c.MaxElements(2 * sizeof(E));
      if (!ReserveCharged(v, last < most ? last : most, spend)) return charged;
    }
    ListCount count;
    // a long list is read in blocks, joined at the end
    Blocks<E> full;
    const size_t block = ListBlockBytes();
    Status s = c.ReadArray([&]() -> Status {
      count.One();
      if (v.size() == v.capacity() && v.capacity() * sizeof(E) >= block) {
        const size_t n = v.capacity();
        full.Take(std::move(v));
        v = T();
        if (!ReserveCharged(v, n, spend)) return charged;
      }
      if (!RoomForOneMore(v, spend)) return charged;
      return DecodeValue(c, v.emplace_back());
    });
    if (full.size() > 0) {
      full.Take(std::move(v));
      if (s) s = std::move(full).Join(v);
      if (!s) v = T();  // (a long list cut short is left empty)
    }
    last = v.size();
    return s;
  } else if constexpr (IsMap<T>::value) {
    return c.ReadObject(
        [&](std::string_view key) -> Status {
          if (auto st = c.Charge(kEntryBytes<typename T::value_type>); !st) return st;
          return DecodeValue(c, v[std::string(key)]);
        },
        "map");
  } else if constexpr (std::is_same_v<T, Value>)
    return c.ReadAny(v);
  else if constexpr (std::is_same_v<T, RawMessage>)
    return c.ReadRaw(v.text);
  else if constexpr (IsRecord<T>::value)
    return DecodeRecord(c, v);
  else
    static_assert(sizeof(T) == 0, "no JSON codec for this type: add Record<T> or Codec<T>");
}

}  // namespace detail

// ---- records and other typed values -------------------------------------

// For codecs and generated code: one value through the rules above.
template <class T>
void Write(Writer& w, const T& v) {
  detail::EncodeValue(w, v);
}
template <class T>
Status Read(Cursor& c, T& v) {
  return detail::DecodeValue(c, v);
}

// Decodes over the fields of `out` (what the text leaves out keeps its value;
// after a failure `out` holds what was decoded before it).
template <class T>
Status DecodeInto(std::string_view text, T& out) {
  return detail::DecodeText(text, [&](Cursor& c) { return detail::DecodeValue(c, out); });
}

template <class T>
Expected<T> Decode(std::string_view text) {
  T out{};
  Status s = DecodeInto(text, out);
  if (!s) return std::unexpected(s.error());
  return out;
}

// DecodeInto, except that the list of E at the member path `path` (the
// record's field keys, each a member of the one before; none: the text
// itself) keeps no element: each is handed to `each` as soon as it is
// decoded, then freed, so that the decode holds one element, not the list.
// The list handed on is the one DecodeInto keeps: of a repeated member the
// last, none when a later one is null (a null record on the way leaves what
// it held, as a decode leaves a record that is no optional), found first in a
// read that makes nothing; earlier members are decoded and dropped, so that
// the decode reads, counts and refuses as DecodeInto does. A list of E
// elsewhere (inside an element, in another member) is decoded as ever, and
// the list at the path is left empty. A failure of `each` ends the decode
// with it. What an element made stays charged: a walk that frees its
// records gives it back (Elements).
template <class E, class T>
Status DecodeEach(std::string_view text, T& out, std::span<const std::string_view> path, FunctionRef<Status(E&)> each) {
  detail::ListTarget target{&detail::kElementKey<E>, path, std::string_view::npos, &each};
  return detail::DecodeText(
      text, [&](Cursor& c) { return detail::DecodeValue(c, out); }, &target);
}

// Compact, or indented with one trailing "\n". NaN/Inf are written as null;
// TryEncode reports them ("json: unsupported value: NaN").
template <class T>
Expected<std::string> TryEncode(const T& v, Form form = Form::Platform) {
  std::string out;
  Writer w(out, false, form);
  detail::EncodeValue(w, v);
  if (!w.ok()) return std::unexpected(*w.error());
  return out;
}
template <class T>
Expected<std::string> TryEncodeIndent(const T& v, Form form = Form::Platform) {
  std::string out;
  Writer w(out, true, form);
  detail::EncodeValue(w, v);
  if (!w.ok()) return std::unexpected(*w.error());
  out.push_back('\n');
  return out;
}
template <class T>
std::string Encode(const T& v, Form form = Form::Platform) {
  std::string out;
  Writer w(out, false, form);
  w.SetLenient();
  detail::EncodeValue(w, v);
  return out;
}
template <class T>
std::string EncodeIndent(const T& v, Form form = Form::Platform) {
  std::string out;
  Writer w(out, true, form);
  w.SetLenient();
  detail::EncodeValue(w, v);
  out.push_back('\n');
  return out;
}

}  // namespace zrk::json
