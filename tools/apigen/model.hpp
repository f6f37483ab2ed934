#pragma once
// The catalogue as the generator sees it: schemas and operations, already
// resolved to C++ names.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace apigen {

struct TypeExpr {
  enum Kind { String, DateTime, Uuid, Int64, Float32, Float64, Bool, Any, Named, Array, Map };
  Kind kind = Any;
  std::string name;                // Named: the schema's C++ name
  std::shared_ptr<TypeExpr> elem;  // Array, Map
};

// Required: always written. Optional: written only when set. Nullable
// (required and nullable): always written, null while unset.
// OptionalNullable (optional and nullable): written only when set, and then
// either a value or an explicit null.
enum class Presence { Required, Optional, Nullable, OptionalNullable };

struct Member {
  std::string key;    // JSON key
  std::string field;  // C++ field name
  TypeExpr type;
  Presence presence = Presence::Optional;
  // A credential the client sends (a text of "format: password"): a request
  // that carries it names it among its secrets, which no quote of the
  // answer shows.
  bool secret = false;
};

struct Variant {
  std::string name;  // As<name>, From<name>, Merge<name>
  TypeExpr type;
  std::vector<std::string> discriminatorValues;  // values naming it
  bool secret = false;                           // a credential (see Member)
};

struct Schema {
  enum Kind { Record, Enum, Union, Alias };
  Kind kind = Record;
  std::string name;
  std::string area;                     // file it came from
  std::string home;                     // generated header it is defined in: an area id, or "" for the common one
  std::vector<Member> members;          // Record (and object one-of fixed members)
  std::vector<std::string> enumValues;  // Enum
  std::vector<Variant> variants;        // Union
  std::string discriminator;            // Union: JSON key, empty when none
  TypeExpr alias;                       // Alias
  std::optional<TypeExpr> extra;        // Record: type of the members beside the typed ones
};

struct Param {
  std::string name;   // wire name
  std::string field;  // C++ field name in the params record
  std::string in;     // path, query, cookie
  bool required = false;
  TypeExpr type;
};

struct ResponseSpec {
  int status = 0;          // 0 for a range such as 2XX
  std::string statusText;  // as written in the catalogue
  enum Kind { Json, NoBody, Raw } kind = NoBody;
  TypeExpr type;  // Json
};

struct Operation {
  std::string stem;
  std::string method;  // upper case
  std::string path;    // as in the catalogue, with {name} placeholders
  std::string area;
  std::vector<Param> pathParams;   // in path order
  std::vector<Param> queryParams;  // in declared order
  bool cookie = false;
  bool hasParams() const { return cookie || !queryParams.empty(); }
  std::optional<TypeExpr> body;  // JSON body
  std::string bodyContentType;
  bool rawBodyOnly = false;             // only the WithBody form
  bool streamBody = false;              // the WithBody form reads the body while sending (binary uploads)
  std::vector<ResponseSpec> responses;  // ascending status
};

struct Catalogue {
  std::vector<std::string> areas;  // area files, in x-areas order
  std::vector<Schema> schemas;     // sorted by name
  std::map<std::string, size_t> schemaIndex;
  std::vector<Operation> operations;  // in catalogue order
};

// Loads openapi.yaml and its area files; throws std::runtime_error on a
// malformed catalogue (the generator is a build tool: it fails the build).
Catalogue Load(const std::string& rootFile);

// The id of an area file, which names its generated header and sources:
// the file name without its extension, other characters than letters,
// digits and "_" as "_", "_" before a leading digit ("cluster.yaml" -> cluster).
std::string AreaID(const std::string& file);

// Which initialisms a name writes in capitals: record members know API, CPU,
// DNS, ID, IP, TLS, UID and URL; parameter members only ID and URL.
enum class Initialisms { Members, Parameters };

// The words of a key: split at other characters than letters and digits, at
// a capital after a small letter or a digit ("apiVersions"), between letters
// and digits ("e2e" is three words), and before the last capital of a run
// that a small letter follows ("HTTPPort").
std::vector<std::string> NameWords(const std::string& key);

// The exported name of a key: its words, each with a capital first letter,
// the listed initialisms wholly in capitals ("gpu_product_id" -> GpuProductID,
// "apiVersions" -> APIVersions, "e2e_latency" -> E2ELatency, "artifact_uri"
// -> ArtifactUri); a trailing "_" is dropped, "N" goes before a leading digit.
std::string CamelName(const std::string& key, Initialisms list = Initialisms::Members);

}  // namespace apigen
