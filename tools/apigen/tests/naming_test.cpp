// The generator's naming rule: which words a key has, which of them are
// written in capitals for record members and for parameter members, and the
// catalogue's own spelling of a member name.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model.hpp"
#include "testing/temp_dir.hpp"

namespace apigen {
namespace {

TEST(ApigenNaming, MemberAndParameterNames) {
  struct Case {
    const char* key;
    const char* member;
    const char* param;
  } cases[] = {
      {"page_size", "PageSize", "PageSize"},
      {"gpu_product_id", "GpuProductID", "GpuProductID"},
      {"repo_id", "RepoID", "RepoID"},
      {"docs_url", "DocsURL", "DocsURL"},
      {"access_token", "AccessToken", "AccessToken"},
      {"n_lines", "NLines", "NLines"},
      // The eight of record members; parameters know only ID and URL.
      {"slurmctld_lb_ip", "SlurmctldLbIP", "SlurmctldLbIp"},
      {"uid", "UID", "Uid"},
      {"api_key_secret_ref", "APIKeySecretRef", "ApiKeySecretRef"},
      {"cpu", "CPU", "Cpu"},
      {"dns_name", "DNSName", "DnsName"},
      {"tls_secret", "TLSSecret", "TlsSecret"},
      // A word is an initialism only when it is one exactly.
      {"external_ips", "ExternalIps", "ExternalIps"},
      {"uids", "Uids", "Uids"},
      // Words no list names stay ordinary words.
      {"artifact_uri", "ArtifactUri", "ArtifactUri"},
      {"sla", "Sla", "Sla"},
      {"http", "Http", "Http"},
      {"ttl_after_finished_seconds", "TtlAfterFinishedSeconds", "TtlAfterFinishedSeconds"},
      {"value_json_schema", "ValueJsonSchema", "ValueJsonSchema"},
      // Words inside camelCase keys.
      {"apiVersions", "APIVersions", "ApiVersions"},
      {"apiVersion", "APIVersion", "ApiVersion"},
      {"blockSize", "BlockSize", "BlockSize"},
      {"clusterQueue", "ClusterQueue", "ClusterQueue"},
      {"nodeIP", "NodeIP", "NodeIP"},  // a word keeps its capitals
      {"HTTPPort", "HTTPPort", "HTTPPort"},
      {"NAME", "NAME", "NAME"},
      // Letters and digits are separate words.
      {"e2e_latency", "E2ELatency", "E2ELatency"},
      {"admission_wait_p50_seconds", "AdmissionWaitP50Seconds", "AdmissionWaitP50Seconds"},
      {"msgr2_node_port", "Msgr2NodePort", "Msgr2NodePort"},
      {"slurm_key_b64", "SlurmKeyB64", "SlurmKeyB64"},
      {"sha256", "Sha256", "Sha256"},
      {"s3", "S3", "S3"},
      // A trailing "_" is dropped; a leading digit gets an "N".
      {"from_", "From", "From"},
      {"2fa", "N2Fa", "N2Fa"},
      {"nim-kserve", "NimKserve", "NimKserve"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CamelName(c.key), c.member) << c.key;
    EXPECT_EQ(CamelName(c.key, Initialisms::Parameters), c.param) << c.key;
  }
}

TEST(ApigenNaming, Words) {
  EXPECT_EQ(NameWords("apiVersions"), (std::vector<std::string>{"api", "Versions"}));
  EXPECT_EQ(NameWords("e2e_latency"), (std::vector<std::string>{"e", "2", "e", "latency"}));
  EXPECT_EQ(NameWords("HTTPPort"), (std::vector<std::string>{"HTTP", "Port"}));
  EXPECT_EQ(NameWords("__"), std::vector<std::string>{});
}

// One area beside the root; the root holds the area's text.
Catalogue LoadArea(const zrk::testkit::TempDir& dir, const std::string& area) {
  std::ofstream(dir.Path() / "openapi.yaml") << "openapi: 3.0.3\nx-areas:\n  - things.yaml\npaths: {}\n";
  std::ofstream(dir.Path() / "things.yaml") << area;
  return Load((dir.Path() / "openapi.yaml").string());
}

const Member& MemberOf(const Catalogue& cat, const std::string& schema, const std::string& key) {
  for (auto& m : cat.schemas.at(cat.schemaIndex.at(schema)).members)
    if (m.key == key) return m;
  throw std::runtime_error("no member " + key);
}

TEST(ApigenNaming, CatalogueNames) {
  zrk::testkit::TempDir dir("zrk-apigen");
  auto cat = LoadArea(dir, R"(paths:
  '/things/{thing_uid}':
    get:
      operationId: ThingGet
      parameters:
        - {name: thing_uid, in: path, required: true, schema: {type: string}}
        - {name: node_ip, in: query, schema: {type: string}}
        - {name: team_id, in: query, schema: {type: string}}
      responses:
        '200':
          description: ok
          content:
            application/json:
              schema: {$ref: '#/components/schemas/Thing'}
components:
  schemas:
    Thing:
      type: object
      properties:
        sla: {$ref: '#/components/schemas/Target', x-member-name: SLA}
        uri: {type: string}
        node_ip: {type: string}
        overrides: {type: object, additionalProperties: {}, nullable: true}
        owner: {allOf: [{$ref: '#/components/schemas/Target'}], nullable: true}
      required: [owner]
    Target:
      type: object
      properties:
        e2e_latency: {type: integer}
)");
  // The catalogue spells a name the rule would not give.
  EXPECT_EQ(MemberOf(cat, "Thing", "sla").field, "SLA");
  EXPECT_EQ(MemberOf(cat, "Thing", "uri").field, "Uri");
  EXPECT_EQ(MemberOf(cat, "Thing", "node_ip").field, "NodeIP");
  EXPECT_EQ(MemberOf(cat, "Target", "e2e_latency").field, "E2ELatency");
  ASSERT_EQ(cat.operations.size(), 1u);
  ASSERT_EQ(cat.operations[0].queryParams.size(), 2u);
  EXPECT_EQ(cat.operations[0].queryParams[0].field, "NodeIp");
  EXPECT_EQ(cat.operations[0].queryParams[1].field, "TeamID");
  // nullable beside optional lets the member hold an explicit null.
  EXPECT_EQ(MemberOf(cat, "Thing", "overrides").presence, Presence::OptionalNullable);
  EXPECT_EQ(MemberOf(cat, "Thing", "owner").presence, Presence::Nullable);
  EXPECT_EQ(MemberOf(cat, "Thing", "uri").presence, Presence::Optional);
}

TEST(ApigenNaming, RefusedSpellings) {
  struct Case {
    const char* what;
    const char* property;
    const char* error;
  } cases[] = {
      {"no identifier", "sla: {type: string, x-member-name: 'S-LA'}", "x-member-name is not an identifier"},
      {"any value, nullable", "extra: {nullable: true}", "cannot tell null from unset"},
  };
  for (const auto& c : cases) {
    zrk::testkit::TempDir dir("zrk-apigen");
    std::string area = std::string(
                           "paths: {}\ncomponents:\n  schemas:\n    Thing:\n      type: object\n"
                           "      properties:\n        ") +
                       c.property + "\n";
    try {
      (void)LoadArea(dir, area);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace apigen
