#pragma once
// Cluster records on the platform: creation with the settings the cluster's
// services need, the settings and configuration flags, and the display map.

#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "internal/clicontext/clicontext.hpp"
#include "internal/output/output.hpp"
#include "sdk/cluster/cluster.hpp"

namespace zrk::cmd {

// A settings or config document: a file's members kept as their JSON text,
// so that a long file goes to its request without a tree of it, and the
// members that flags and commands set over them.
class Document {
 public:
  Document() = default;
  explicit Document(cluster::Map members) : set_(std::move(members)) {}
  // `text`: a compact JSON object, its members in any order.
  static Document OfText(std::string text);

  // A member's value; none when absent.
  Expected<std::optional<json::Value>> Get(std::string_view key) const;
  void Set(const std::string& key, json::Value v) { set_[key] = std::move(v); }
  // The members of `m` where the document has none of its own.
  Status Underlay(const cluster::Map& m);

  // The whole as a value for a request (its text in place of a tree); the
  // document is left empty.
  Expected<json::Value> TakeValue();
  // The whole as a compact JSON object, members in byte order of their keys;
  // the document is left empty.
  Expected<std::string> TakeText();

 private:
  std::string text_;      // empty: {}
  bool ordered_ = false;  // text_ is written as TakeText writes it
  cluster::Map set_;      // over text_
};

// The stored settings of `record`, taken out of it, with the top-level
// members of `overrides` set over them: the JSON text of an object, members
// in byte order of their keys. The overrides' own members stay text, so a
// long file is never a tree.
Expected<std::string> settingsOver(cluster::Cluster& record, Document overrides);

// About the heap that a tree of the compact JSON text would take, or a
// little more: a node takes tens of bytes however short it is written.
std::size_t treeBytes(std::string_view json);

// Enriches `settings` (absent: a new document), creates the record, renders it (the client secret
// masked unless showSecret) and returns it. A given cloud-account id must be
// a decimal integer; nothing is sent before it parses.
Expected<cluster::Cluster> createClusterRecord(const Context& ctx, const clicontext::CliContext& cli,
                                               const output::Formatter& f, const std::string& name,
                                               const std::string& description, const std::string& clusterType,
                                               const std::string& cloudAccountID, const std::string& footprint,
                                               std::optional<Document> settings, std::optional<Document> config,
                                               bool showSecret);

// The LXD keys a cluster of an LXD cloud account gets from its attributes.
void applyLXDCloudAccountSettings(cluster::Map& settings, const cluster::Map& attributes);

// A document given as --<name> (JSON) and --<name>-file (YAML or JSON):
// --settings and --settings-file, --config and --config-file.
struct DocumentFlags {
  cli::StringFlag text, file;
};
// Declares --<name> (with the shorthand, 0 for none) and --<name>-file.
DocumentFlags addDocumentFlags(cli::FlagSet& flags, const std::string& name, char shorthand, std::string textUsage,
                               std::string fileUsage);
// The text's object with the file's top-level keys set over it; none when
// neither flag was given. Errors name the document as its text flag.
Expected<std::optional<Document>> loadDocumentFlags(const cli::Command& cmd, const DocumentFlags& flags);

// Reads a YAML (or, failing that, JSON) document of top-level text keys;
// used by the settings and configuration files.
Expected<std::optional<Document>> decodeDocumentFile(std::string_view text);

// The display map of a record.
output::Map clusterToMap(const cluster::Cluster& c);

// A client secret as shown: whole with showSecret; otherwise the first and
// last 4 bytes around "****" for a secret of 24 bytes or more, else "****"
// (empty stays empty).
std::string maskSecret(std::string_view secret, bool showSecret = false);

// The cluster service of an authenticated invocation.
cluster::SDK clusterService(const clicontext::CliContext& cli);

// A JSON object of a map, and back.
json::Value toObject(const cluster::Map& m);
cluster::Map fromObject(const json::Value& v);

}  // namespace zrk::cmd
