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
  auto v = json::Parse(*text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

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

// A record's cells, member by member, in the slots of `cells` (kept from
// record to record, with their capacity): strings as they are ("-" when
// empty), other values in their plain form, controls shown escaped.
class CellSink final : public json::MemberSink {
 public:
  CellSink(ListRows& rows, ListRows::Cells& cells) : rows_(rows), cells_(cells) {}

  void String(std::string_view key, std::string_view s) override {
    std::string& shown = slot(key);
    if (s.empty())
      shown = "-";
    else
      AppendShown(shown, s);
  }

  void Text(std::string_view key, std::string_view text) override {
    auto any = json::Parse(text);
    if (!any) {
      failed_ = true;
      return;
    }
    Any(key, *any);
  }

  void Any(std::string_view key, const json::Value& any) {
    if (any.is_string()) return String(key, any.get_ref<const std::string&>());
    AppendShown(slot(key), formatValue(FromJSON(any)));
  }

  bool failed() const { return failed_; }
  // Gives the row its cells.
  void AddTo() {
    cells_.resize(n_);
    rows_.Add(cells_);
  }

 private:
  // The emptied text of the key's cell; a repeated key keeps the later value.
  std::string& slot(std::string_view key) {
    const int id = rows_.Intern(key);
    size_t i = 0;
    while (i < n_ && cells_[i].first != id) ++i;
    if (i == n_) {
      if (n_ == cells_.size()) cells_.emplace_back();
      cells_[n_++].first = id;
    }
    cells_[i].second.clear();
    return cells_[i].second;
  }

  ListRows& rows_;
  ListRows::Cells& cells_;
  size_t n_ = 0;
  bool failed_ = false;
};

}  // namespace

bool AddRecord(ListRows& rows, const Expected<std::string>& text) {
  if (!text) return false;
  // The cells as Parse, FromJSON and formatValue would make them, member by
  // member, without building the document.
  ListRows::Cells cells;
  CellSink sink(rows, cells);
  bool isRecord = true;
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
        json::Value any;
        if (auto r = c.ReadAny(any); !r) return r;
        sink.Any(key, any);
      }
      return {};
    });
  });
  if (!st || !isRecord) return false;
  sink.AddTo();
  return true;
}

bool AddRecord(ListRows& rows, ListRows::Cells& scratch, json::FunctionRef<void(json::Writer&)> write) {
  std::string text;
  CellSink sink(rows, scratch);
  json::Writer w(text, sink);
  write(w);
  if (!w.ok() || sink.failed()) return false;
  // Not an object taken apart: its text, read as above.
  if (!text.empty()) return AddRecord(rows, Expected<std::string>(std::move(text)));
  sink.AddTo();
  return true;
}

ListRows ListRowsOf(const std::vector<Map>& rows) {
  ListRows out;
  for (const auto& r : rows) out.Add(r);
  return out;
}

std::optional<Map> RecordFromValue(const Value& v) {
  if (const Map* m = v.As<Map>()) return *m;
  return RecordFromJSON(json::TryEncode(v));
}

std::optional<Map> RecordFromJSON(const Expected<std::string>& text) {
  auto doc = Decoded(text);
  if (!doc) return std::nullopt;
  if (doc->is_null()) return Map{};
  if (!doc->is_object()) return std::nullopt;
  return *FromJSON(*doc).As<Map>();
}

std::string PlainFromJSON(const Expected<std::string>& text) {
  auto doc = Decoded(text);
  if (!doc) return text ? *text : "";
  return PlainText(FromJSON(*doc));
}

}  // namespace detail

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

Status Formatter::writeListJSON(const std::string& text) const {
  return write(text == "null\n" ? std::string("[]\n") : text);
}

Status Formatter::renderRows(const ListRows& rows, std::string_view title,
                             const std::vector<std::string>& preferred) const {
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

Status Formatter::renderRecord(const Map& record, std::string_view title) const {
  return write(printKeyValue(record, title, term()));
}

Status Formatter::renderResult(const std::optional<Map>& record, std::string_view kind, std::string_view message,
                               std::string_view done) const {
  std::string text = message.empty() ? std::string(kind) + std::string(done) : std::string(message);
  text += '\n';
  if (record && !record->empty()) text += printKeyValue(*record, "", term());
  return write(text);
}

Status Formatter::RenderDelete(std::string_view kind, std::string_view message) const {
  if (JSON) {
    std::string text;
    json::Writer w(text, true);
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
