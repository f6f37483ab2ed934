#include "sdk/client/answer.hpp"

namespace zrk::client {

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

Error UnexpectedAnswer(std::string_view name) { return Error::Format("unexpected {} response", name); }

}  // namespace zrk::client
