#pragma once
// The YAML 1.2 core schema: how a scalar's text and tag give its JSON value,
// and what a value takes written as JSON.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/yaml/yaml.hpp"

namespace zrk::yaml::internal {

inline constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

std::string_view TagName(Typing t);
bool IsDigit(char c);
bool IsNullWord(std::string_view s);
std::optional<bool> BoolWord(std::string_view s);

// The value of a scalar by its Typing; none when the text is not a form of
// its tag.
std::optional<json::Value> ScalarValue(std::string_view text, Typing typing);
std::optional<json::Value> ScalarValue(const Node& n);
// Whether a sequence or mapping fits its tag (a collection's Typing).
bool FitsTag(Node::Kind kind, Typing typing);
// Whether a plain scalar can be other than a text: null, a switch or a
// number starts so (or is empty).
bool MayNotBeText(std::string_view s);

// How a scalar was written: its style and its tag as resolved by the parser
// (no tag, the non-specific "!", or a full tag).
Typing TypingOf(bool plain, std::string_view tag);
// A sequence's or mapping's tag: Plain for none, "!" and the tags of no
// type of the core schema (which give nothing a collection could not fit).
Typing CollectionTypingOf(std::string_view tag);

// What a text takes written as a JSON string, without its quotes: an
// escape (\u0000, or \n) in place of each byte that needs one.
std::size_t JSONSize(std::string_view s);

}  // namespace zrk::yaml::internal
