#include "internal/output/output.hpp"

#include <unistd.h>

#include "core/base/gostr.hpp"
#include "core/json/value.hpp"
#include "internal/output/table.hpp"

namespace zrk::output {

namespace detail {

namespace {

std::optional<json::Value> Decoded(const Expected<std::string>& text) {
  if (!text) return std::nullopt;
  json::MadeTexts own;  // written here, from values already held
  auto v = json::Parse(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// What FromJSON's copy of `doc` takes: its values are about twice the
// document's nodes. (No walk where there is no budget to charge.)
std::size_t CopyBytes(const json::Value& doc) { return json::Charging() ? 2 * json::TreeBytes(doc) : 0; }

}  // namespace

std::vector<Map> RowsFromValue(const Value& v) {
  std::vector<Map> rows;
  if (const List* l = v.As<List>()) {
    for (const auto& e : *l)
      if (const Map* m = e.As<Map>()) rows.push_back(*m);
    return rows;
  }
  return RowsFromJSON(json::TryEncode(v));
}

std::vector<Map> RowsFromJSON(const Expected<std::string>& text) {
  auto doc = Decoded(text);
  if (!doc || !doc->is_array()) return {};
  std::vector<Map> rows;
  for (const auto& e : *doc) {
    // a null element decodes to an empty map
    if (e.is_null())
      rows.emplace_back();
    else if (e.is_object())
      rows.push_back(*FromJSON(e).As<Map>());
    else
      return {};
  }
  return rows;
}

namespace {

// A record's cells, member by member, written straight into the rows:
// strings as they are ("-" when empty), other values in their plain form,
// controls shown escaped; a repeated key keeps the later value.
class CellSink final : public json::MemberSink {
 public:
  explicit CellSink(ListRows& rows) : rows_(rows) {}

  void String(std::string_view key, std::string_view s) override {
    rows_.AddShown(key, s.empty() ? std::string_view("-") : s);
  }

  void Text(std::string_view key, std::string_view text) override {
    json::MadeTexts own;   // the writer's text of the member
    json::GivenBack tree;  // once its cell is made (which stays charged)
    auto any = json::Parse(text);
    tree.Made();
    if (!any) {
      if (any.error().Has<json::OverBudget>()) rows_.Refuse(any.error());
      failed_ = true;
      return;
    }
    Any(key, *any);
  }

  void Any(std::string_view key, const json::Value& any) {
    if (any.is_string()) return String(key, any.get_ref<const std::string&>());
    // its shown form is made of a copy, held while it is made
    if (auto s = json::Charge(0, CopyBytes(any)); !s) {
      rows_.Refuse(s.error());
      failed_ = true;
      return;
    }
    rows_.AddShown(key, formatValue(FromJSON(any)));
  }

  bool failed() const { return failed_; }

 private:
  ListRows& rows_;
  bool failed_ = false;
};

}  // namespace

bool AddRecord(ListRows& rows, const Expected<std::string>& text) {
  if (!text) return false;
  // The cells as Parse, FromJSON and formatValue would make them, member by
  // member, without building the document.
  CellSink sink(rows);
  bool isRecord = true;
  json::MadeTexts own;  // an element's text as written here
  auto st = json::DecodeText(*text, [&](json::Cursor& c) -> Status {
    if (c.TakeNull()) return {};  // a null element decodes to an empty map
    if (c.Peek() != json::Kind::Object) {
      isRecord = false;
      return c.Skip();
    }
    return c.ReadObject([&](std::string_view key) -> Status {
      if (c.Peek() == json::Kind::String) {
        std::string s;
        if (auto r = c.ReadString(s); !r) return r;
        sink.String(key, s);
      } else {
        json::GivenBack tree;  // once its cell is made (which stays charged)
        json::Value any;
        if (auto r = c.ReadAny(any); !r) return r;
        tree.Made();
        sink.Any(key, any);
      }
      return {};
    });
  });
  if (!st || !isRecord) {
    rows.DropRow();
    if (!st && st.error().Has<json::OverBudget>()) rows.Refuse(st.error());
    return false;
  }
  rows.EndRow();
  return true;
}

bool AddRecord(ListRows& rows, json::FunctionRef<void(json::Writer&)> write) {
  std::string text;
  CellSink sink(rows);
  json::Writer w(text, sink);
  write(w);
  if (!w.ok() || sink.failed()) {
    rows.DropRow();
    if (!w.ok() && w.error()->Has<json::OverBudget>()) rows.Refuse(*w.error());
    return false;
  }
  // Not an object taken apart: its text, read as above.
  if (!text.empty()) {
    rows.DropRow();
    return AddRecord(rows, Expected<std::string>(std::move(text)));
  }
  rows.EndRow();
  return true;
}

Status ChargeRecordOf(const json::Value& doc) {
  if (auto s = json::Charge(CopyBytes(doc)); !s) return Fail(json::RefusedMaking("making the table", s.error()));
  return {};
}

ListRows ListRowsOf(const std::vector<Map>& rows) {
  ListRows out;
  for (const auto& r : rows) out.Add(r);
  return out;
}

void AddElementRow(ListRows& rows, const json::Value& e) {
  // what RowsFromValue keeps of FromJSON(doc): the objects of an array
  if (!e.is_object()) return;
  for (const auto& [k, v] : e.items()) {
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) {
      rows.AddShown(k, v.get_ref<const std::string&>());
      continue;
    }
    // its shown form is made of a copy, held while it is made
    if (auto s = json::Charge(0, CopyBytes(v)); !s) {
      rows.Refuse(s.error());
      return;
    }
    rows.AddShown(k, formatValue(FromJSON(v)));
  }
  rows.EndRow();
}

ListRows ListRowsOfDocument(const json::Value& doc) {
  ListRows out;
  if (!doc.is_array()) return out;
  for (const auto& e : doc) {
    AddElementRow(out, e);
    if (out.Over()) return out;
    if (out.size() == 1) out.Reserve(doc.size());
  }
  return out;
}

std::optional<Map> RecordFromValue(const Value& v) {
  if (const Map* m = v.As<Map>()) return *m;
  return RecordFromJSON(json::TryEncode(v));
}

std::optional<Map> RecordFromValue(Value&& v) {
  if (Map* m = v.As<Map>()) return std::move(*m);
  return RecordFromJSON(json::TryEncode(v));
}

std::optional<Map> RecordFromJSON(Expected<std::string> text) {
  // the writer's spare room goes before the text is read
  if (text) text->shrink_to_fit();
  auto doc = Decoded(text);
  if (text) std::string().swap(*text);
  if (!doc) return std::nullopt;
  if (doc->is_null()) return Map{};
  if (!doc->is_object()) return std::nullopt;
  return RecordFromValue(FromJSON(*doc));
}

std::string PlainFromJSON(const Expected<std::string>& text) {
  auto doc = Decoded(text);
  if (!doc) return text ? *text : "";
  return PlainText(FromJSON(*doc));
}

}  // namespace detail

namespace {
std::size_t heldText(const std::string& s) {
  return s.capacity() > std::string().capacity() ? s.capacity() + 1 + json::kBlockBytes : 0;
}
template <class M, class F>
std::size_t heldMap(const M& m, F&& value) {
  std::size_t n = 0;
  for (const auto& [k, v] : m) n += sizeof(typename M::value_type) + json::kNodeBytes + heldText(k) + value(v);
  return n;
}

// What `v` holds beyond its own size (its texts, lists and maps), as the
// heap gives it.
std::size_t heldBytes(const Value& v);
std::size_t heldRow(const Map& m) {
  return heldMap(m, [](const Value& e) { return heldBytes(e); });
}

std::size_t heldBytes(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String:
      return heldText(*v.As<std::string>());
    case Value::Kind::List: {
      const List& l = *v.As<List>();
      std::size_t n = l.capacity() * sizeof(Value) + json::kBlockBytes;
      for (const auto& e : l) n += heldBytes(e);
      return n;
    }
    case Value::Kind::Map:
      return heldRow(*v.As<Map>());
    case Value::Kind::Strings: {
      const Strings& l = *v.As<Strings>();
      std::size_t n = l.capacity() * sizeof(std::string) + json::kBlockBytes;
      for (const auto& e : l) n += heldText(e);
      return n;
    }
    case Value::Kind::StringMap:
      return heldMap(*v.As<StringMap>(), [](const std::string& e) { return heldText(e); });
    default:
      return 0;
  }
}

// A refusal of what a table would make.
std::unexpected<Error> tableRefused(const Error& e) { return Fail(json::RefusedMaking("making the table", e)); }

}  // namespace

namespace detail {

HeldJSON::HeldJSON()
    : keep_([this](std::string_view piece) { return keep(piece); }), w_(tail_, true, json::Form::Shown) {
  w_.SetLenient();
  w_.StreamTo(keep_);
  w_.BeginArray();
}

bool HeldJSON::keep(std::string_view piece) {
  if (over_) return false;
  // a piece's own block and its place in the list
  Status s = json::RoomForOneMore(pieces_);
  if (s) s = json::Charge(piece.size() + 1 + json::kBlockBytes);
  if (!s) {
    over_ = s.error();
    return false;
  }
  pieces_.emplace_back(piece);
  return true;
}

Status HeldJSON::Kept() const {
  if (over_) return Fail(*over_);
  return {};
}

Status HeldJSON::WriteTo(json::FunctionRef<Status(std::string_view)> write) && {
  w_.EndArray();
  tail_.push_back('\n');
  for (std::string& piece : pieces_) {
    if (auto s = write(piece); !s) return s;
    std::string().swap(piece);
  }
  return write(tail_);
}

}  // namespace detail

Status AddRow(const Formatter& f, std::vector<Map>& rows, Map row) {
  if (auto s = json::RoomForOneMore(rows); !s) return Fail(f.Refused(s.error()));
  if (auto s = json::Charge(heldRow(row)); !s) return Fail(f.Refused(s.error()));
  rows.push_back(std::move(row));
  return {};
}

Error Formatter::Refused(const Error& e) const {
  return json::RefusedMaking(JSON ? "making the JSON output" : "making the table", e);
}

Terminal Formatter::term() const {
  if (terminal) return *terminal;
  if (out) return Terminal{};
  return ProbeTerminal(STDOUT_FILENO);
}

Status Formatter::write(std::string_view text) const {
  if (text.empty()) return {};
  Sink& o = out ? *out : Stdout();
  auto s = o.Write(text);
  if (!s) return WrapFail("writing output", s.error());
  return {};
}

Status Formatter::renderRows(const ListRows& rows, std::string_view title,
                             const std::vector<std::string>& preferred) const {
  if (auto s = rows.Check(); !s) return tableRefused(s.error());
  if (rows.empty()) {
    // a notice, not a result: the command succeeds whether or not it shows
    Sink& e = err ? *err : Stderr();
    (void)e.Write("No " + gostr::ToLower(title) + " found.\n");  // advisory
    return {};
  }
  // Written as drawn: a long list is never held whole as text.
  Status failed;
  (void)emitTable(rows, title, preferred, term(), [&](std::string_view chunk) {
    failed = write(chunk);
    return failed.has_value();
  });
  return failed;
}

Status Formatter::emitRecord(const std::function<bool(const Emit&)>& draw) const {
  // Written as drawn: a long value is never held again as the table's text.
  Status failed;
  (void)draw([&](std::string_view chunk) {
    failed = write(chunk);
    return failed.has_value();
  });
  return failed;
}

Status Formatter::renderRecord(const Map& record, std::string_view title) const {
  return emitRecord([&](const Emit& emit) { return emitKeyValue(record, title, term(), emit); });
}

Status Formatter::renderRecord(const ListRows& row, std::string_view title) const {
  if (auto s = row.Check(); !s) return tableRefused(s.error());
  return emitRecord([&](const Emit& emit) { return emitKeyValue(row, title, term(), emit); });
}

Status Formatter::renderResult(const ListRows* row, std::string_view kind, std::string_view message,
                               std::string_view done) const {
  if (row) {
    if (auto s = row->Check(); !s) return tableRefused(s.error());
  }
  std::string text = message.empty() ? std::string(kind) + std::string(done) : std::string(message);
  text += '\n';
  if (auto s = write(text); !s) return s;
  if (row && !row->Columns({}).empty()) return renderRecord(*row, "");
  return {};
}

Status Formatter::renderResult(const std::optional<Map>& record, std::string_view kind, std::string_view message,
                               std::string_view done) const {
  std::string text = message.empty() ? std::string(kind) + std::string(done) : std::string(message);
  text += '\n';
  if (auto s = write(text); !s) return s;
  if (record && !record->empty()) return renderRecord(*record, "");
  return {};
}

Status Formatter::RenderDelete(std::string_view kind, std::string_view message) const {
  if (JSON) {
    std::string text;
    json::Writer w(text, true, json::Form::Shown);
    w.BeginObject();
    w.Key("resource");
    w.String(kind);
    w.Key("status");
    w.String("deleted");
    w.EndObject();
    text += '\n';
    return write(text);
  }
  std::string text = message.empty() ? std::string(kind) + " deleted successfully" : std::string(message);
  return write(text + "\n");
}

}  // namespace zrk::output
