// The members of an answer found and decoded in its own text, and the
// elements of the list at a member path, on arbitrary bytes: they must agree
// with the reader's tree of the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

  // the elements at a member path, one at a time
  {
    static constexpr std::string_view kPath[] = {"data", "items"};
    std::vector<json::Value> got;
    auto found = json::EachElementAt(text, kPath, [&](json::Value& e) -> zrk::Status {
      got.push_back(std::move(e));
      return {};
    });
    check(found.has_value() == kind.has_value() || !kind);
    if (found && tree) {
      const json::Value* at = &*doc;
      for (std::string_view key : kPath) {
        if (!at || !at->is_object()) {
          at = nullptr;
          break;
        }
        auto it = at->find(std::string(key));
        at = it != at->end() ? &*it : nullptr;
      }
      const bool list = at && at->is_array();
      check(*found == (list ? std::size(kPath) + 1 : *found));
      if (list)
        check(got == at->get_ref<const json::Value::array_t&>());
      else
        check(got.empty());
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
