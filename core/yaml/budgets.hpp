#pragma once
// What the reader lets a text cost, in one place: each budget is of the
// text's size times a factor, plus a constant, so that a long file of a
// common shape is read and no shape costs far more than its text.

#include <cstddef>

namespace zrk::yaml::internal {

// Deeper nesting is refused: the tree is walked recursively after reading.
constexpr std::size_t kMaxDepth = 256;

// Aliases may add this many nodes, plus one per byte of text, before the
// document counts as an expansion bomb; and this many bytes, plus the text's
// length, so that an alias of a long scalar cannot bomb either. A copy's
// bytes count as about the JSON text it adds: its scalars' bytes and, per
// node, the quotes, brackets and separators around them; a scalar's bytes
// as written there, escapes and all.
constexpr std::size_t kAliasNodes = 10000;
constexpr std::size_t kAliasBytes = std::size_t{1} << 20;
constexpr std::size_t kNodeText = 4;

// The JSON of a text may take this many times its length, plus this many
// bytes: the JSON text reader holds it, and a request a copy of it.
constexpr std::size_t kWrittenTimes = 2;
constexpr std::size_t kWrittenBytes = std::size_t{2} << 20;

// Anchors may take this much, plus the text's length, to keep: an entry
// (counted as kAnchorEntry bytes with its name and a scalar's text) in the
// reader's table and one in the builder's.
constexpr std::size_t kAnchorsBytes = std::size_t{2} << 20;
constexpr std::size_t kAnchorEntry = 200;

// The tree may take this many times the text's length, plus this many
// bytes; an entry of a set of keys or of the anchors' paths is counted
// as this many bytes, with its text.
constexpr std::size_t kTreeTimes = 2;
constexpr std::size_t kTreeBytes = std::size_t{4} << 20;
constexpr std::size_t kSetEntry = 80;
constexpr std::size_t kPathEntry = 96;

// The YAML library may take this much, plus the text's length, while it
// reads on for one event (FindOverrun), counted once it has read this far
// for it; a text this short cannot make it hold that much.
constexpr std::size_t kLibraryBytes = std::size_t{2} << 20;
constexpr std::size_t kReadAhead = 8 << 10;
constexpr std::size_t kUnbounded = 4 << 10;

}  // namespace zrk::yaml::internal
