// What reading a long settings file as JSON text costs: a few times the
// text at most, whatever its shape, where a tree of it took forty.

#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/yaml/yaml.hpp"
#include "testing/heap_count.hpp"

namespace zrk::yaml {
namespace {

constexpr std::size_t kSize = 2 << 20;

// `line(i)` repeated after `head` until the text is kSize long.
template <class F>
std::string Repeated(std::string head, F line) {
  for (int i = 0; head.size() < kSize; ++i) head += line(i);
  return head;
}

// Both readers refuse `text`, the refusal checked by `check`, each within
// `bound` bytes of heap (libfyaml's blocks too, where they can be counted).
void BothRefuseWithin(const std::string& text, const std::function<void(const Error&)>& check, std::size_t bound) {
  auto viaText = [&] {
    auto doc = DecodeJSONText(text);
    ASSERT_FALSE(doc);
    check(doc.error());
  };
  auto viaTree = [&] {
    auto doc = Parse(text);
    ASSERT_FALSE(doc);
    check(doc.error());
  };
  for (const auto& read : {std::function<void()>(viaText), std::function<void()>(viaTree)}) {
    EXPECT_LT(testkit::HeapPeakOf(read), bound);
    if (auto all = testkit::MallocPeakOf(read)) {
      EXPECT_LT(*all, bound) << "malloc peak " << *all << " for " << text.size() << " bytes";
    }
  }
}

// `inner` inside 250 nested sequences, each anchored (`anchored`) or not.
std::string Nested(const std::string& inner, bool anchored = true) {
  std::string text = "k: ";
  for (int i = 0; i < 250; ++i) text += anchored ? fmt::format("&a{} [", i) : std::string("[");
  return text + inner + std::string(250, ']') + "\n";
}

// `inner` inside 250 nested mappings, each anchored (`anchored`) or not,
// each the value of the one around it: none stands where a key may.
std::string NestedValues(const std::string& inner, bool anchored = true) {
  std::string text = "k: ";
  for (int i = 0; i < 250; ++i) text += anchored ? fmt::format("&a{} {{a: ", i) : std::string("{a: ");
  return text + inner + std::string(250, '}') + "\n";
}

// Items of one letter up to about `size` bytes, 64 to a line (the YAML
// library holds every token of a line until it ends).
std::string Items(std::size_t size) {
  std::string items = "x";
  for (int i = 1; items.size() < size; ++i) items += i % 64 ? ", x" : ",\n  x";
  return items;
}

TEST(YAMLHeap, ALongFileCostsAFewTimesItsText) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"list of short items", Repeated("k:\n", [](int i) { return fmt::format("- item-{:07}\n", i); })},
      {"flat mapping in order", Repeated("", [](int i) { return fmt::format("key-{:07}: {}\n", i, i); })},
      // out of order: the members are written again in key order
      {"flat mapping in reverse", Repeated("", [](int i) { return fmt::format("key-{:07}: x\n", 9999999 - i); })},
      {"nested mapping", Repeated("k:\n", [](int i) { return fmt::format("  {:07}: {{a: [1]}}\n", 9999999 - i); })},
      {"block text", Repeated("k: |\n", [](int i) { return fmt::format("  line {} of a long block\n", i); })},
      // as programs write JSON: the YAML library holds every token of a line
      {"JSON on one line",
       Repeated("{\"k\":[\"first\"", [](int i) { return fmt::format(",\"item-{:07}\"", i); }) + "]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t length = 0;
    auto read = [&] {
      auto doc = DecodeJSONText(c.text);
      ASSERT_TRUE(doc && *doc) << (doc ? "" : doc.error().Text());
      length = (*doc)->text.size();
    };
    // With the file's text itself, three and a half times its size at most.
    const std::size_t peak = testkit::HeapPeakOf(read);
    EXPECT_GT(length, c.text.size() / 2);
    EXPECT_LT(peak, 5 * c.text.size() / 2) << "peak " << peak << " for " << c.text.size() << " bytes";
    // The same with what the YAML library takes, where the build can count it.
    if (auto all = testkit::MallocPeakOf(read)) {
      EXPECT_LT(*all, 5 * c.text.size() / 2) << "malloc peak " << *all << " for " << c.text.size() << " bytes";
    }
  }
}

// An anchored collection costs no copy until an alias asks for it, in the
// text as in the tree.
TEST(YAMLHeap, AnchorsAloneCostNoCopy) {
  // Small: the YAML library reads anchors nested on one line slowly.
  const std::string items = "[" + Items(kSize / 32) + "]";
  const std::string around[] = {NestedValues(items), NestedValues("\"" + std::string(kSize / 4, 's') + "\"")};
  for (const std::string& text : around) {
    const std::size_t peak = testkit::HeapPeakOf([&] {
      auto doc = DecodeJSONText(text);
      ASSERT_TRUE(doc && *doc) << (doc ? "" : doc.error().Text());
    });
    // plus what 250 open levels cost the reader
    EXPECT_LT(peak, 5 * text.size() / 2 + (64 << 10)) << "peak " << peak << " for " << text.size() << " bytes";
  }
  // Fewer items: a node of the tree takes over a hundred bytes.
  const std::string fewer = "[" + Items(kSize / 64) + "]";
  std::size_t peaks[2] = {};
  for (bool anchored : {false, true}) {
    const std::string text = NestedValues(fewer, anchored);
    peaks[anchored] = testkit::HeapPeakOf([&] {
      auto tree = Parse(text);
      ASSERT_TRUE(tree && *tree) << (tree ? "" : tree.error().Text());
    });
  }
  EXPECT_LT(peaks[1], peaks[0] + peaks[0] / 4) << "anchored " << peaks[1] << ", plain " << peaks[0];
}

// Inside a flow collection that may turn out to be a key (anchored, or in
// another flow collection) the YAML library holds every token until the
// collection ends, or its line: about a hundred bytes each. Past a budget
// of the text's size the text is refused, naming its size, by each reader.
TEST(YAMLHeap, TheLibraryHoldsAFewTimesTheText) {
  std::string line = "x";  // half a million items
  while (line.size() < kSize / 2) line += ",x";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"anchors nested on one line", Nested(line)},
      {"anchors nested over many lines", Nested(Items(kSize / 2))},
      {"sequences nested on one line", Nested(line, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string size = fmt::format("for a text of {} bytes", c.text.size());
    auto check = [&](const Error& e) {
      EXPECT_TRUE(e.Text().starts_with("yaml: line ")) << e.Text();
      EXPECT_NE(e.Text().find("reading on from here takes the YAML library more than"), std::string::npos) << e.Text();
      EXPECT_NE(e.Text().find(size), std::string::npos) << e.Text();
    };
    BothRefuseWithin(c.text, check, 4 * c.text.size() + (4 << 20));
  }
}

// A node of the tree takes over a hundred bytes, however short it is
// written: past a budget of a few times the text the tree is refused, with
// its line; the JSON text reader, which keeps no nodes, reads such a text.
// A long file of a common shape is read.
TEST(YAMLHeap, TheTreeHoldsAFewTimesTheText) {
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"block list of short items", Repeated("k:\n", [](int) { return "- x\n"; })},
      {"flow list of short items", "k: [" + Items(kSize) + "]\n"},
      {"flat mapping of short members", Repeated("k:\n", [](int i) { return fmt::format("  k{}: x\n", i); })},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const std::size_t peak = testkit::HeapPeakOf([&] {
      auto tree = Parse(c.text);
      ASSERT_FALSE(tree);
      const std::string& e = tree.error().Text();
      EXPECT_TRUE(e.starts_with("yaml: line ")) << e;
      EXPECT_NE(e.find(fmt::format("the tree of the text would take more than {} bytes here, for a text of {} bytes",
                                   2 * c.text.size() + (4 << 20), c.text.size())),
                std::string::npos)
          << e;
    });
    EXPECT_LT(peak, 4 * c.text.size() + (4 << 20)) << "peak " << peak << " for " << c.text.size() << " bytes";
    auto doc = DecodeJSONText(c.text);
    EXPECT_TRUE(doc && *doc) << (doc ? "" : doc.error().Text());
  }
  // An inventory of a thousand hosts.
  std::string hosts = "ssh_user: ops\nnodes:\n";
  for (int i = 0; i < 1000; ++i)
    hosts += fmt::format(
        "  - name: mc{0}\n    management_address: 10.0.{1}.{2}\n    ceph_public_address: 10.1.{1}.{2}\n"
        "    ovn_uplink_interface: enp5s0\n    disks: {{ceph_osd: /dev/sdb, local_pool: [/dev/sdc]}}\n",
        i, i / 250, i % 250);
  const std::size_t peak = testkit::HeapPeakOf([&] {
    auto tree = Parse(hosts);
    ASSERT_TRUE(tree && *tree) << (tree ? "" : tree.error().Text());
    EXPECT_EQ((*tree)->Find("nodes")->items.size(), 1000u);
  });
  EXPECT_LT(peak, 4 * hosts.size() + (4 << 20)) << "peak " << peak << " for " << hosts.size() << " bytes";
}

// Nesting past the depth allowed is refused where it passes it, at what
// those levels cost, however much deeper the text goes on: the YAML library
// holds a few hundred bytes per open level.
TEST(YAMLHeap, DepthIsRefusedBeforeItsCost) {
  constexpr int kLevels = 30000;
  auto times = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string deep = "yaml: line 2: nested deeper than 256 levels";
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"block sequences", "x:\n" + times("- ", kLevels) + "x\n", deep},
      // keys that are no scalars are refused where they start, but only
      // once the text has been read that far
      {"complex keys", "x:\n" + times("? ", kLevels) + "x\n", "yaml: line 2: a mapping as a key: keys must be scalars"},
      {"sequences of complex keys", "x:\n" + times("- ? ", kLevels) + "x\n",
       "yaml: line 2: a sequence as a key: keys must be scalars"},
      {"flow mappings", "x: " + times("{a: ", kLevels) + "x\n", "yaml: line 1: nested deeper than 256 levels"},
      {"flow pairs", "x: " + times("[a: ", kLevels) + "x\n", "yaml: line 1: nested deeper than 256 levels"},
      // the library reads each of these whole before its first event
      {"flow sequences", "x: " + times("[", kLevels) + "\n", "yaml: line 1: nested deeper than 256 levels"},
      {"anchored flow sequences", "x: " + times("&a [", kLevels) + "\n", "yaml: line 1: nested deeper than 256 levels"},
      {"flow mappings at a line's start", "x:\n  " + times("{a: ", kLevels) + "x\n", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BothRefuseWithin(
        c.text, [&](const Error& e) { EXPECT_EQ(e.Text(), c.error); }, std::size_t{1} << 20);
  }
}

// The JSON written of a text may take many times the text: a character
// written as an escape (<) six, a number written anew (1e20) about five.
// Past twice the text and 2 MiB it is refused, with its line, by each
// reader, having taken at most what the budget lets it write.
TEST(YAMLHeap, TheJSONWrittenTakesAFewTimesTheText) {
  constexpr std::size_t kSmall = 640 << 10;
  std::string numbers = "a: [";
  for (int i = 1; numbers.size() < (1 << 20); ++i) numbers += i % 64 ? "1e20," : "1e20,\n  ";
  numbers += "1]\n";
  const struct {
    const char* name;
    std::string text;
    bool tree;  // whether the tree's own budget, of nodes, holds it
  } cases[] = {
      {"characters written as escapes", "k: 1\na: " + std::string(kSmall, '<') + "\n", true},
      {"numbers written anew", numbers, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string want =
        fmt::format("the JSON of the text would take more than {} bytes here, for a text of {} bytes",
                    2 * c.text.size() + (2 << 20), c.text.size());
    auto check = [&](const Expected<void>& read) {
      ASSERT_FALSE(read);
      const std::string& e = read.error().Text();
      EXPECT_TRUE(e.starts_with("yaml: line ")) << e;
      EXPECT_NE(e.find(want), std::string::npos) << e;
    };
    auto tree = [&] {
      auto doc = Parse(c.text);
      check(doc ? Expected<void>{} : Fail(doc.error()));
    };
    auto json = [&] {
      auto doc = DecodeJSONText(c.text);
      check(doc ? Expected<void>{} : Fail(doc.error()));
    };
    for (const auto& read : {std::function<void()>(tree), std::function<void()>(json)}) {
      if (!c.tree && read.target<decltype(tree)>()) continue;
      const std::size_t peak = testkit::HeapPeakOf(read);
      EXPECT_LT(peak, 4 * c.text.size() + (4 << 20)) << "peak " << peak << " for " << c.text.size() << " bytes";
    }
  }
}

// An anchor takes a few hundred bytes to keep, however short: anchors past
// a budget of the text's size are refused, with their line, by each reader.
TEST(YAMLHeap, AnchorsTakeAFewTimesTheText) {
  const std::string text = Repeated("k:\n", [](int i) { return fmt::format("- &a{} x\n", i); });
  auto check = [&](const Expected<void>& read) {
    ASSERT_FALSE(read);
    const std::string& e = read.error().Text();
    EXPECT_TRUE(e.starts_with("yaml: line ")) << e;
    EXPECT_NE(e.find(fmt::format("the anchors up to here take more than {} bytes to keep, for a text of {} bytes",
                                 text.size() + (2 << 20), text.size())),
              std::string::npos)
        << e;
  };
  auto tree = [&] {
    auto doc = Parse(text);
    check(doc ? Expected<void>{} : Fail(doc.error()));
  };
  auto json = [&] {
    auto doc = DecodeJSONText(text);
    check(doc ? Expected<void>{} : Fail(doc.error()));
  };
  for (const auto& read : {std::function<void()>(tree), std::function<void()>(json)}) {
    const std::size_t peak = testkit::HeapPeakOf(read);
    EXPECT_LT(peak, 4 * text.size() + (4 << 20)) << "peak " << peak << " for " << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace zrk::yaml
