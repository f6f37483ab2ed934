#pragma once
// The formatter through which commands print their results: indented JSON
// with --json, otherwise titled tables, field/value tables and one-line
// confirmations.
//
// Any value is accepted: output::Value and its Map/List (built by handlers),
// json::Value documents, and SDK records or anything else the JSON module
// encodes (json::Record<T>, vectors and maps of them). Records are brought
// into the common shape, a map of values, by a JSON round trip.
//
//   output::Formatter f{.JSON = ctx.JSONOutput};
//   return f.RenderList(rows, "Profiles", {"name", "active"});
//
// A render fails only when its output cannot be written ("writing output:
// broken pipe"); shapes it cannot draw fall back to plainer forms.

#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "internal/output/sink.hpp"
#include "internal/output/table.hpp"
#include "internal/output/value.hpp"

namespace zrk::output {

namespace detail {

template <class T>
inline constexpr bool kIsDocument = std::is_same_v<T, json::Value>;
// Plain C++ values (strings, numbers, Map, List, ...) that become a Value.
template <class T>
inline constexpr bool kIsPlain = std::is_constructible_v<Value, const T&>;

// What --json shows, in the form for a terminal's eyes, handed to emit as
// it is written (json::Writer::StreamTo), the last piece left in `tail`.
template <class T>
void StreamIndentJSON(const T& v, std::string& tail, json::FunctionRef<bool(std::string_view)> emit) {
  json::Writer w(tail, true, json::Form::Shown);
  w.SetLenient();
  w.StreamTo(emit);
  if constexpr (!kIsDocument<T> && kIsPlain<T>)
    json::detail::EncodeValue(w, Value(v));
  else
    json::detail::EncodeValue(w, v);
  tail.push_back('\n');
}

template <class T>
Expected<std::string> CompactJSON(const T& v) {
  if constexpr (kIsDocument<T>)
    return json::TryEncode(v);
  else if constexpr (kIsPlain<T>)
    return json::TryEncode(Value(v));
  else
    return json::TryEncode(v);
}

std::vector<Map> RowsFromValue(const Value& v);
std::vector<Map> RowsFromJSON(const Expected<std::string>& text);
std::optional<Map> RecordFromValue(const Value& v);
// The same, the map moved out of v.
std::optional<Map> RecordFromValue(Value&& v);
// (the text is given up once read: a long record is not held three times)
std::optional<Map> RecordFromJSON(Expected<std::string> text);
std::string PlainFromJSON(const Expected<std::string>& text);

// A walk of records not yet read (a cluster service's listing): Each hands
// them on one at a time.
template <class W>
concept Walk = requires(std::remove_cvref_t<W> w,
                        json::FunctionRef<Status(typename std::remove_cvref_t<W>::value_type&)> each) {
  { std::move(w).Each(each) } -> std::same_as<Status>;
};

// --json's text of a list held until the list ends, in the pieces its
// writer hands on, each charged to the decode's budget as it is kept: a walk
// that fails part way has written nothing, and a list costs its text.
class HeldJSON {
 public:
  HeldJSON();
  HeldJSON(const HeldJSON&) = delete;
  HeldJSON& operator=(const HeldJSON&) = delete;
  // Where an element is written.
  json::Writer& Element() { return w_; }
  // Past the budget: its error; nothing more is kept.
  Status Kept() const;
  // The whole text, the list closed, handed to write piece by piece.
  Status WriteTo(json::FunctionRef<Status(std::string_view)> write) &&;

 private:
  bool keep(std::string_view piece);
  std::string tail_;
  std::vector<std::string> pieces_;
  std::optional<Error> over_;
  std::function<bool(std::string_view)> keep_;
  json::Writer w_;
};

template <class T>
inline constexpr bool kIsVector = false;
template <class E, class A>
inline constexpr bool kIsVector<std::vector<E, A>> = true;

// Adds the record of one list element's JSON text (null: an empty record);
// false when it is not a record or was not encoded.
bool AddRecord(ListRows& rows, const Expected<std::string>& text);
// The same for the element that `write` writes: its members are taken as
// written, not as text to read back, each straight into the rows.
bool AddRecord(ListRows& rows, json::FunctionRef<void(json::Writer&)> write);
ListRows ListRowsOf(const std::vector<Map>& rows);
// Charges the copy of a document that its record is made of (FromJSON's
// values take about twice the document's nodes) to the decode's budget.
Status ChargeRecordOf(const json::Value& doc);
// The row of one element of a document's array: an object's members as
// FromJSON and formatValue would show them; anything else adds no row.
void AddElementRow(ListRows& rows, const json::Value& e);
// The rows of a document: the objects of its array, read member by member
// as FromJSON and formatValue would show them, without a copy of the
// document on the way.
ListRows ListRowsOfDocument(const json::Value& doc);

// Rows: a list of maps as it is; a list of values keeps its maps; anything
// else is encoded and decoded as a list of maps (no rows when that fails).
template <class T>
std::vector<Map> ToRows(const T& v) {
  if constexpr (std::is_same_v<T, std::vector<Map>>)
    return v;
  else if constexpr (kIsDocument<T>)
    return RowsFromValue(FromJSON(v));
  else if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, List>)
    return RowsFromValue(v);
  else
    return RowsFromJSON(CompactJSON(v));
}

// The cells of ToRows(v), made without a copy of the values: maps and
// documents are read where they are, and a vector of records is brought
// into shape one record at a time, each given up once its cells are made.
template <class T>
ListRows ToListRows(const T& v) {
  if constexpr (std::is_same_v<T, std::vector<Map>>) {
    return ListRowsOf(v);
  } else if constexpr (kIsDocument<T>) {
    return ListRowsOfDocument(v);
  } else if constexpr (kIsVector<T> && !kIsPlain<T>) {
    ListRows rows;
    for (const auto& e : v) {
      // (rows past the budget are kept for their error)
      if (!AddRecord(rows, [&](json::Writer& w) { json::Write(w, e); }))
        return rows.Over() ? std::move(rows) : ListRows{};
      if (rows.size() == 1) rows.Reserve(v.size());
    }
    return rows;
  } else {
    return ListRowsOf(ToRows(v));
  }
}

// A record: a map as it is; anything else encoded and decoded as a map
// (null gives an empty record; strings, numbers and lists none).
template <class T>
std::optional<Map> ToRecord(const T& v) {
  if constexpr (std::is_same_v<T, Map>)
    return v;
  else if constexpr (kIsDocument<T>)
    return RecordFromValue(FromJSON(v));
  else if constexpr (std::is_same_v<T, Value>)
    return RecordFromValue(v);
  else
    return RecordFromJSON(CompactJSON(v));
}

template <class T>
std::string PlainForm(const T& v) {
  if constexpr (kIsDocument<T>)
    return PlainText(FromJSON(v));
  else if constexpr (kIsPlain<T>)
    return PlainText(Value(v));
  else
    return PlainFromJSON(CompactJSON(v));
}

}  // namespace detail

struct Formatter {
  bool JSON = false;
  // Where results and notices go; null: standard output and standard error.
  Sink* out = nullptr;
  Sink* err = nullptr;
  // Facts about the results' stream; unset: probed on standard output, or
  // no terminal when `out` is given.
  std::optional<Terminal> terminal{};

  // JSON: the value, or [] for nothing. Otherwise the list table with the
  // preferred columns first, or "No <title in lower case> found." on
  // standard error when there are no rows.
  template <class T>
  Status RenderList(const T& value, std::string_view title, const std::vector<std::string>& preferred = {}) const {
    if (JSON) return writeJSON(value, true);
    return renderRows(detail::ToListRows(value), title, preferred);
  }

  // The same for a walk of records, each made into what is shown as it is
  // read and then freed: the table's cells, or the text --json writes, held
  // until the walk ends, so that a walk that fails part way writes nothing.
  // The table's row of a record is row(record): the record itself, or a
  // Map made of it.
  // A walk is read once: it is given as an rvalue.
  template <detail::Walk W, class... Rest>
  Status RenderList(W& walk, std::string_view title, Rest&&... rest) const = delete;
  template <detail::Walk W>
  requires(!std::is_lvalue_reference_v<W>) Status
      RenderList(W&& walk, std::string_view title, const std::vector<std::string>& preferred = {})
  const {
    return RenderList(
        std::move(walk), title, preferred, [](const auto& r) -> const auto& { return r; });
  }
  template <detail::Walk W, class RowFn>
  requires(!std::is_lvalue_reference_v<W>) Status
      RenderList(W&& walk, std::string_view title, const std::vector<std::string>& preferred, RowFn&& row)
  const {
    using T = typename std::remove_cvref_t<W>::value_type;
    if (JSON) {
      detail::HeldJSON held;
      Status s = std::move(walk).Each([&](T& r) -> Status {
        json::Write(held.Element(), r);
        return held.Kept();
      });
      if (!s) return held.Kept() ? s : Fail(Refused(s.error()));
      return std::move(held).WriteTo([&](std::string_view piece) { return write(piece); });
    }
    ListRows rows;
    bool records = true;  // every element a record: otherwise no rows, as for a vector
    Status s = std::move(walk).Each([&](T& r) -> Status {
      if (!records) return {};
      using Row = std::remove_cvref_t<decltype(row(r))>;
      if constexpr (detail::kIsDocument<Row>) {
        detail::AddElementRow(rows, row(r));  // as the element of a document's array
      } else if constexpr (std::is_same_v<Row, Map>) {
        rows.Add(row(r));
      } else if (!detail::AddRecord(rows, [&](json::Writer& w) { json::Write(w, row(r)); }) && !rows.Over()) {
        records = false;
      }
      return rows.Check();
    });
    // (past the budget, the rows give the table's refusal)
    if (!s && !rows.Over()) return s;
    if (!records) rows = ListRows{};
    return renderRows(rows, title, preferred);
  }

  // JSON: the value. Otherwise the field/value table, or the value's plain
  // text and a line end when it is not a record.
  template <class T>
  Status RenderGet(const T& value, std::string_view title) const {
    if (JSON) return writeJSON(value, false);
    if constexpr (std::is_same_v<T, Map>) {
      return renderRecord(value, title);  // drawn where it is
    } else if constexpr (!detail::kIsDocument<T> && !detail::kIsPlain<T>) {
      // a record's members taken as written, as a list's rows are
      ListRows row;
      if (detail::AddRecord(row, [&](json::Writer& w) { json::Write(w, value); }) || row.Over())
        return renderRecord(row, title);
      return write(detail::PlainForm(value) + "\n");
    } else {
      if constexpr (detail::kIsDocument<T>) {
        if (auto s = detail::ChargeRecordOf(value); !s) return s;
      }
      if (auto rec = detail::ToRecord(value)) return renderRecord(*rec, title);
      return write(detail::PlainForm(value) + "\n");
    }
  }

  // JSON: the value. Otherwise the message (or "<kind> created
  // successfully"), then the field/value table of a non-empty record.
  template <class T>
  Status RenderCreate(const T& value, std::string_view kind, std::string_view message) const {
    if (JSON) return writeJSON(value, false);
    return renderDone(value, kind, message, " created successfully");
  }

  // As RenderCreate, with " updated successfully".
  template <class T>
  Status RenderUpdate(const T& value, std::string_view kind, std::string_view message) const {
    if (JSON) return writeJSON(value, false);
    return renderDone(value, kind, message, " updated successfully");
  }

  // JSON: {"resource": kind, "status": "deleted"}. Otherwise the message,
  // or "<kind> deleted successfully".
  Status RenderDelete(std::string_view kind, std::string_view message) const;

  // A refusal past the decode's budget of what the output is made of:
  // "making the table: json: …", with --json "making the JSON output: …".
  Error Refused(const Error& e) const;

 private:
  Terminal term() const;
  Status write(std::string_view text) const;
  // --json's text of the value, written as it is made: a long list is never
  // held whole as text. A list that is null is written [].
  template <class T>
  Status writeJSON(const T& value, bool list) const {
    Status failed;
    bool wrote = false;
    auto emit = [&](std::string_view piece) {
      wrote = true;
      failed = write(piece);
      return failed.has_value();
    };
    std::string tail;
    detail::StreamIndentJSON(value, tail, emit);
    if (!failed) return failed;
    if (list && !wrote && tail == "null\n") return write("[]\n");
    return write(tail);
  }
  Status renderRows(const ListRows& rows, std::string_view title, const std::vector<std::string>& preferred) const;
  Status renderRecord(const Map& record, std::string_view title) const;
  Status renderRecord(const ListRows& row, std::string_view title) const;
  Status emitRecord(const std::function<bool(const Emit&)>& draw) const;
  template <class T>
  Status renderDone(const T& value, std::string_view kind, std::string_view message, std::string_view done) const {
    if constexpr (!detail::kIsDocument<T> && !detail::kIsPlain<T>) {
      // a record's members taken as written, as a list's rows are
      ListRows row;
      const bool isRecord = detail::AddRecord(row, [&](json::Writer& w) { json::Write(w, value); }) || row.Over();
      return renderResult(isRecord ? &row : nullptr, kind, message, done);
    } else {
      if constexpr (detail::kIsDocument<T>) {
        if (auto s = detail::ChargeRecordOf(value); !s) return s;
      }
      return renderResult(detail::ToRecord(value), kind, message, done);
    }
  }
  Status renderResult(const ListRows* row, std::string_view kind, std::string_view message,
                      std::string_view done) const;
  Status renderResult(const std::optional<Map>& record, std::string_view kind, std::string_view message,
                      std::string_view done) const;
};

// Adds `row` to `rows`, the row and the room it takes charged to the
// decode's budget (json::Charge), as a command's rows made of decoded
// records are: past it, the error (f.Refused), and nothing is added.
Status AddRow(const Formatter& f, std::vector<Map>& rows, Map row);
// The rows row(record) of the records, each added by AddRow.
template <class Records, class RowFn>
Expected<std::vector<Map>> RowsOf(const Formatter& f, const Records& records, RowFn&& row) {
  std::vector<Map> rows;
  for (const auto& r : records)
    if (auto s = AddRow(f, rows, row(r)); !s) return Fail(s.error());
  return rows;
}

}  // namespace zrk::output
