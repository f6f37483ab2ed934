#pragma once
// Defensive reading of the data of a GraphQL answer: a member that is
// missing or of another kind reads as absent, and the service decides what
// that means.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/elements.hpp"
#include "core/json/json.hpp"
#include "core/json/value.hpp"

namespace zrk::client {

// The member `key` of `v`, or null when `v` is no object or lacks it.
const json::Value* Member(const json::Value& v, std::string_view key);

// The member `key` of `v` when it is an object, else null.
const json::Value* ObjectMember(const json::Value& v, std::string_view key);

// The text of the member `key` of `v` when it is a string.
std::optional<std::string> TextMember(const json::Value& v, std::string_view key);

// The "node" objects of the connection `name` of `data` (name.edges[].node),
// in order; edges without an object node are passed over, and a missing
// connection or edge list gives none.
std::vector<const json::Value*> ConnectionNodes(const json::Value& data, std::string_view name);

// The same nodes of the data's text (GraphQLClient::ExecuteData), each
// handed on as it is read; a refusal of the text reads "<doing>: parsing
// GraphQL data: …", as the data's decode gives it.
json::Elements<json::Value> EachConnectionNode(std::string data, std::string name, std::string doing);

// The objects of the list `name` of the data's text, in order, the same way;
// elements of another kind are passed over, and a missing list gives none.
json::Elements<json::Value> EachListedObject(std::string data, std::string name, std::string doing);

// "unexpected <name> response": the answer lacks what the root member
// `name` should carry.
Error UnexpectedAnswer(std::string_view name);

}  // namespace zrk::client
