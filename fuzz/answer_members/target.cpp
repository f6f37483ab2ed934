// The members of an answer found and decoded in its own text, and the
// elements of the list at a member path, on arbitrary bytes: they must agree
// with the reader's tree of the same text (of what the walk reads of it,
// where the tree refuses a number the walk skips).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/value.hpp"

namespace json = zrk::json;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The member `key` of `doc` when it is a string.
const std::string* stringOf(const json::Value& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

constexpr std::string_view kPath[] = {"data", "items"};

// What the reader holds along kPath: how many values of the path are of
// their kind, the text's own first (std::size(kPath) + 1: the list is
// there), and the list.
struct Along {
  std::size_t found = 0;
  const json::Value* list = nullptr;
};
Along alongTree(const json::Value& doc) {
  Along a;
  const json::Value* at = &doc;
  for (std::size_t i = 0; i <= std::size(kPath); ++i) {
    if (!(i < std::size(kPath) ? at->is_object() : at->is_array())) break;
    ++a.found;
    if (i == std::size(kPath)) {
      a.list = at;
      break;
    }
    auto it = at->find(std::string(kPath[i]));
    if (it == at->end()) break;
    at = &*it;
  }
  return a;
}

// The text of the member `key` of the object text `object`, the last of its
// key as the tree keeps it; none when there is none.
std::optional<std::string> lastMemberText(std::string_view object, std::string_view key) {
  std::optional<std::string> out;
  check(json::DecodeText(object, [&](json::Cursor& c) {
          return c.ReadObject([&](std::string_view k) -> zrk::Status {
            if (k != key) return {};
            std::string raw;
            if (auto s = c.ReadRaw(raw); !s) return s;
            out = std::move(raw);
            return {};
          });
        }).has_value());
  return out;
}

// The same, of a JSON text whose tree cannot be had: the tree of the list
// alone, made of its own text.
struct AlongText {
  std::size_t found = 0;
  std::optional<zrk::Expected<json::Value>> list;
};
AlongText alongText(std::string text) {
  AlongText a;
  for (std::size_t i = 0; i <= std::size(kPath); ++i) {
    const auto kind = json::Validate(text);
    check(kind.has_value());
    if (*kind != (i < std::size(kPath) ? json::Kind::Object : json::Kind::Array)) break;
    ++a.found;
    if (i == std::size(kPath)) {
      a.list = json::Parse(text);
      break;
    }
    auto member = lastMemberText(text, kPath[i]);
    if (!member) break;
    text = std::move(*member);
  }
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // (a number past what a double holds is JSON the tree refuses: then only
  // the shape is checked)
  const auto kind = json::Validate(text);
  const bool object = kind && *kind == json::Kind::Object;
  auto doc = json::Parse(text);
  const bool tree = doc && doc->is_object();
  check(!tree || object);
  const std::string* desc = tree ? stringOf(*doc, "error_description") : nullptr;
  const std::string* err = tree ? stringOf(*doc, "error") : nullptr;

  auto member = json::StringMember(text, "error_description");
  std::string taken = text;
  const bool took = json::TakeStringMember(taken, "error_description");
  check(took == member.has_value());
  check(took ? taken == *member : taken == text);
  if (tree) {
    check(member.has_value() == (desc != nullptr));
    if (desc) check(*member == *desc);
  }

  // the elements at a member path, one at a time: not JSON, refused; what
  // the tree takes, taken as the tree holds it; where the tree refuses a
  // number, refused where the tree of the list refuses it
  {
    std::vector<json::Value> got;
    auto found = json::EachElementAt(text, kPath, [&](json::Value& e) -> zrk::Status {
      got.push_back(std::move(e));
      return {};
    });
    if (!kind) {
      check(!found);
    } else if (doc) {
      const Along a = alongTree(*doc);
      check(found && *found == a.found);
      check(a.list ? got == a.list->get_ref<const json::Value::array_t&>() : got.empty());
    } else {
      const AlongText a = alongText(text);
      check(found.has_value() == (!a.list || a.list->has_value()));
      if (found) {
        check(*found == a.found);
        check(a.list ? got == (*a.list)->get_ref<const json::Value::array_t&>() : got.empty());
      }
    }
  }

  // written anew, and kept as written in place
  for (std::size_t rewritten : {json::kRewrittenBytes, std::size_t{0}}) {
    std::string cut = text;
    const bool kept = json::KeepStringMembers(cut, 0, "error", "error_description", rewritten);
    check(kept == object);
    if (!kept) {
      check(cut == text);
      continue;
    }
    check(cut.size() <= text.size() || rewritten > 0);
    auto after = json::Parse(cut);
    check(after && after->is_object());
    if (!tree) continue;
    check(after->size() == std::size_t{err != nullptr} + std::size_t{desc != nullptr});
    if (err) check(*stringOf(*after, "error") == *err);
    if (desc) check(*stringOf(*after, "error_description") == *desc);
  }
  return 0;
}
