/*
 * Reads GraphQL answers in two ways. The lookups work on a parsed value and give null or nothing
 * when a member is missing or of the wrong type, so callers can chain them without exceptions. The
 * Each functions walk the raw text instead and hand on one element at a time.
 */
#include "sdk/client/answer.hpp"

namespace zrk::client {

// The pointer refers into v and is valid only while v is alive and unchanged. A member that holds
// JSON null is still found; ObjectMember treats it as missing.
const json::Value* Member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const json::Value* ObjectMember(const json::Value& v, std::string_view key) {
  const json::Value* m = Member(v, key);
  return m && m->is_object() ? m : nullptr;
}

std::optional<std::string> TextMember(const json::Value& v, std::string_view key) {
  const json::Value* m = Member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Edges without an object as node are passed over: {"edges":[{"node":{}},{"node":null}]} gives one
// pointer, into data.
std::vector<const json::Value*> ConnectionNodes(const json::Value& data, std::string_view name) {
  std::vector<const json::Value*> out;
  const json::Value* conn = ObjectMember(data, name);
  const json::Value* edges = conn ? Member(*conn, "edges") : nullptr;
  if (!edges || !edges->is_array()) return out;
  for (const auto& edge : *edges) {
    if (const json::Value* node = ObjectMember(edge, "node")) out.push_back(node);
  }
  return out;
}

namespace {

// The elements of the array at `path` of the data's text, each handed on as
// pick(element) gives it (null: passed over).
json::Elements<json::Value> eachAt(std::string data, std::vector<std::string> path, std::string doing,
                                   json::Value* (*pick)(json::Value&)) {
  // The closure owns the text and the path, because it runs after eachAt has returned.
  return json::Elements<json::Value>([data = std::move(data), path = std::move(path), doing = std::move(doing),
                                      pick](json::FunctionRef<Status(json::Value&)> each) -> Status {
    // Keeps the consumer's own error, so that it comes back as it is and not wrapped as a parsing
    // failure.
    std::optional<Error> taken;
    const std::vector<std::string_view> at(path.begin(), path.end());
    auto read = json::EachElementAt(data, at, [&](json::Value& e) -> Status {
      json::Value* v = pick(e);
      if (!v) return {};
      Status s = each(*v);
      if (!s) taken = s.error();
      return s;
    });
    if (taken) return Fail(*taken);
    if (!read) return WrapFail(doing, Error::Wrap("parsing GraphQL data", read.error()));
    return {};
  });
}

}  // namespace

json::Elements<json::Value> EachConnectionNode(std::string data, std::string name, std::string doing) {
  // The cast only removes the const that ObjectMember added; edge itself is mutable.
  return eachAt(std::move(data), {std::move(name), "edges"}, std::move(doing),
                [](json::Value& edge) { return const_cast<json::Value*>(ObjectMember(edge, "node")); });
}

// Here the array stands directly under name, with no edges or nodes; elements that are not objects
// are skipped.
json::Elements<json::Value> EachListedObject(std::string data, std::string name, std::string doing) {
  return eachAt(std::move(data), {std::move(name)}, std::move(doing),
                [](json::Value& e) { return e.is_object() ? &e : nullptr; });
}

Error UnexpectedAnswer(std::string_view name) { return Error::Format("unexpected {} response", name); }

}  // namespace zrk::client
