#include "core/yaml/text.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/yaml/library.hpp"
#include "core/yaml/yaml.hpp"

namespace zrk::yaml::internal {

namespace {

// Of the byte-order marks past the text's start (`marks`), those that start
// a document, as YAML allows: at the start of a line, before any document
// or after the marker "..." with only blank and comment lines between, or
// directly before the marker "---"; never between directives and their
// "---". A marker stands at the start of its line: an indented "..." goes
// on a scalar. Keeps those in `marks`, in order, and gives the others.
// The YAML library reads them all as characters of the text.
std::vector<std::size_t> TakeDocumentMarks(std::string_view s, std::vector<std::size_t>& marks) {
  enum class At { Prefix, Directives, Document } state = At::Prefix;
  std::vector<std::size_t> others;
  std::size_t kept = 0;
  auto marker = [&](std::size_t at, std::string_view m) { return s.substr(at, 3) == m && BlankOrEnd(s, at + 3); };
  auto next = marks.begin();
  for (std::size_t at = 0; at < s.size() && next != marks.end();) {
    std::size_t end = at;
    while (end < s.size() && !LineEndsAt(s, end)) ++end;
    for (; next != marks.end() && *next < at; ++next) others.push_back(*next);
    // The stream's own mark stands before its first line.
    std::size_t from = at == 0 && s.starts_with(kByteOrderMark) ? kByteOrderMark.size() : at;
    if (next != marks.end() && *next == at) {
      const bool taken = state == At::Prefix || (state == At::Document && marker(at + kByteOrderMark.size(), "---"));
      if (taken) {
        marks[kept++] = at;
        from += kByteOrderMark.size();
      } else {
        others.push_back(at);
      }
      ++next;
    }
    if (marker(from, "...")) {
      state = At::Prefix;
    } else if (marker(from, "---")) {
      state = At::Document;
    } else if (state == At::Prefix && from < end && s[from] == '%') {
      state = At::Directives;
    } else if (state == At::Prefix) {
      std::size_t i = from;
      while (i < end && (s[i] == ' ' || s[i] == '\t')) ++i;
      if (i < end && s[i] != '#' && s[i] != '\r') state = At::Document;
    }
    at = end + 1;
  }
  others.insert(others.end(), next, marks.end());
  marks.resize(kept);
  return others;
}

// The encoding of a text that is not UTF-8, by its first bytes as YAML
// tells them apart (with a byte-order mark or without); none for UTF-8.
std::optional<std::string_view> ForeignEncoding(std::string_view s) {
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0x100; };
  if (s.size() >= 4 && at(0) == 0 && at(1) == 0 && (at(2) == 0xFE || at(2) == 0) && at(3) != 0)
    return "UTF-32 (big-endian)";
  if (s.size() >= 4 && (at(0) == 0xFF || at(1) == 0) && (at(1) == 0xFE || at(1) == 0) && at(2) == 0 && at(3) == 0)
    return "UTF-32 (little-endian)";
  if (at(0) == 0xFE && at(1) == 0xFF) return "UTF-16 (big-endian)";
  if (at(0) == 0xFF && at(1) == 0xFE) return "UTF-16 (little-endian)";
  if (s.size() >= 2 && at(0) == 0 && at(1) != 0) return "UTF-16 (big-endian)";
  if (s.size() >= 2 && at(0) != 0 && at(1) == 0) return "UTF-16 (little-endian)";
  return std::nullopt;
}

}  // namespace

std::unexpected<Error> SyntaxFail(std::string detail) {
  std::string text = "yaml: " + detail;
  return Fail(Error::Typed(std::move(text), SyntaxError{std::move(detail)}));
}

bool LineEndsAt(std::string_view s, std::size_t i) {
  return s[i] == '\n' || (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n'));
}

int LineAt(std::string_view s, std::size_t at) { return LineCounter(s).At(at); }

int LineCounter::At(std::size_t at) {
  at = std::min(at, s_.size());
  for (; at_ < at; ++at_) line_ += LineEndsAt(s_, at_);
  while (at_ > at) line_ -= LineEndsAt(s_, --at_);
  return line_;
}

std::optional<std::string_view> DirectiveVersion(std::string_view s, std::size_t at) {
  const std::string_view l = s.substr(at, std::min(s.find_first_of("\r\n", at), s.size()) - at);
  if (!l.starts_with("%YAML") || l.size() <= 5 || (l[5] != ' ' && l[5] != '\t')) return std::nullopt;
  std::string_view v = l.substr(5);
  v.remove_prefix(std::min(v.find_first_not_of(" \t"), v.size()));
  return v.substr(0, std::min(v.find_first_of(" \t\r#"), v.size()));
}

bool BlankOrEnd(std::string_view s, std::size_t i) {
  return i >= s.size() || s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r';
}

Expected<Checked> CheckText(std::string_view s) {
  if (auto enc = ForeignEncoding(s)) return SyntaxFail(fmt::format("line 1: the text is {}: only UTF-8 is read", *enc));
  std::vector<std::size_t> quotedOnly, marks;
  int line = 1;
  bool complexKey = false;
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* p = begin;
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c == '\n' || c == '\r') {
        line += LineEndsAt(s, static_cast<std::size_t>(p - begin));
      } else if (c < 0x20 && c != '\t') {
        return SyntaxFail(fmt::format("line {}: the control character U+{:04X}: YAML allows it only as an escape", line,
                                      static_cast<unsigned>(c)));
      } else if (c == 0x7f) {
        quotedOnly.push_back(static_cast<std::size_t>(p - begin));
      } else if (Status st = CheckLibraryLimits(s, static_cast<std::size_t>(p - begin), line, complexKey); !st) {
        return std::unexpected(st.error());
      }
      ++p;
      continue;
    }
    const std::size_t n = json::utf8::SequenceLength(p, end);
    if (n == 0) return SyntaxFail(fmt::format("line {}: the text is not valid UTF-8", line));
    const bool c1 = c == 0xC2 && p[1] <= 0x9F && p[1] != 0x85;
    const bool bom = c == 0xEF && p[1] == 0xBB && p[2] == 0xBF && p != begin;
    const bool nonchar = c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF);
    if (bom)
      marks.push_back(static_cast<std::size_t>(p - begin));
    else if (c1 || nonchar)
      quotedOnly.push_back(static_cast<std::size_t>(p - begin));
    p += n;
  }
  Checked checked;
  if (!marks.empty()) {
    // The marks that start no document go with the other characters
    // allowed only in quotes, in order.
    if (const std::vector<std::size_t> others = TakeDocumentMarks(s, marks); !others.empty()) {
      std::vector<std::size_t> merged(quotedOnly.size() + others.size());
      std::merge(quotedOnly.begin(), quotedOnly.end(), others.begin(), others.end(), merged.begin());
      quotedOnly = std::move(merged);
    }
    checked.documentMarks = std::move(marks);
  }
  checked.quotedOnly = std::move(quotedOnly);
  return checked;
}

std::string WithoutMarks(std::string_view s, const std::vector<std::size_t>& marks) {
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  for (const std::size_t at : marks) {
    out.append(s.substr(from, at - from));
    from = at + kByteOrderMark.size();
  }
  out.append(s.substr(from));
  return out;
}

}  // namespace zrk::yaml::internal
