// The loader refuses keys that an object's kind does not have, naming the
// file, the line, the object's location and the key, so that a slip fails
// the build instead of being ignored.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "model.hpp"
#include "testing/temp_dir.hpp"

namespace apigen {
namespace {

// An operation to put one slip into; the slip replaces a line of it.
const std::string kArea = R"(paths:
  /things/{uid}:
    delete:
      operationId: ThingDelete
      parameters:
        - {name: uid, in: path, required: true, schema: {type: string}}
      responses:
        '204': {description: Deleted.}
        '422':
          description: Validation error.
          content:
            application/json:
              schema: {$ref: '#/components/schemas/Thing'}
components:
  schemas:
    Thing:
      type: object
      properties:
        name: {type: string, x-member-name: Label}
    Value:
      oneOf: [{type: string}, {type: integer}]
      x-union-variants: [ValueText, ValueNumber]
)";

// The load's error, or "" when it loads.
std::string LoadError(const std::string& root, const std::string& area) {
  zrk::testkit::TempDir dir("zrk-apigen");
  std::ofstream(dir.Path() / "openapi.yaml") << root;
  std::ofstream(dir.Path() / "things.yaml") << area;
  try {
    (void)Load((dir.Path() / "openapi.yaml").string());
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

const std::string kRoot = "openapi: 3.0.3\ninfo: {title: t, version: '1'}\nx-areas:\n  - things.yaml\npaths: {}\n";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("no " + from);
  return text.replace(at, from.size(), to);
}

TEST(ApigenKeys, TheAreaAsWritten) {
  EXPECT_EQ(LoadError(kRoot, kArea), "");
  EXPECT_EQ(LoadError(kRoot, Replace(kArea, "{description: Deleted.}", "{description: Deleted., x-raw-body: true}")),
            "");
}

TEST(ApigenKeys, UnquotedCommaInAFlowMapping) {
  // Two keys: "description: Success" and "without a body.".
  auto area = Replace(kArea, "{description: Deleted.}", "{description: Success, without a body.}");
  EXPECT_EQ(LoadError(kRoot, area),
            "things.yaml:8: /paths/~1things~1{uid}/delete/responses/204: unknown key 'without a body.' in a response");
  // Quoted, it is one description.
  EXPECT_EQ(LoadError(kRoot, Replace(kArea, "{description: Deleted.}", "{description: 'Success, without a body.'}")),
            "");
}

TEST(ApigenKeys, UnknownKeysOfEachKind) {
  struct Case {
    const char* from;
    const char* to;
    const char* error;
  } cases[] = {
      {"      operationId", "      operationID: X\n      operationId",
       "things.yaml:4: /paths/~1things~1{uid}/delete: unknown key 'operationID' in an operation"},
      {"required: true,", "requried: true,",
       "things.yaml:6: /paths/~1things~1{uid}/delete/parameters/0: unknown key 'requried' in a parameter"},
      {"    delete:", "    parameter: []\n    delete:",
       "things.yaml:3: /paths/~1things~1{uid}: unknown key 'parameter' in a path item"},
      {"          content:", "          contents: {}\n          content:",
       "things.yaml:11: /paths/~1things~1{uid}/delete/responses/422: unknown key 'contents' in a response"},
      {"'422':", "ok:",
       "things.yaml:9: /paths/~1things~1{uid}/delete/responses: unknown key 'ok' in a responses object"},
      {"'204': {description: Deleted.}", "'204': Deleted.",
       "things.yaml:8: /paths/~1things~1{uid}/delete/responses/204: a response must be a mapping"},
      {"              schema:", "              schemas: {}\n              schema:",
       "things.yaml:13: /paths/~1things~1{uid}/delete/responses/422/content/application~1json: unknown key "
       "'schemas' in a media type"},
      // 3.0 ignores what stands beside a reference.
      {"{$ref: '#/components/schemas/Thing'}", "{$ref: '#/components/schemas/Thing', nullable: true}",
       "things.yaml:13: /paths/~1things~1{uid}/delete/responses/422/content/application~1json/schema: unknown key "
       "'nullable' in a reference to a schema"},
      {"      type: object", "      type: object\n      propertes: {}",
       "things.yaml:18: /components/schemas/Thing: unknown key 'propertes' in a named schema"},
      {"{type: string, x-member", "{type: string, nulable: true, x-member",
       "things.yaml:19: /components/schemas/Thing/properties/name: unknown key 'nulable' in a property"},
      {"  schemas:", "  schema: {}\n  schemas:",
       "things.yaml:15: /components: unknown key 'schema' in a components object"},
      // Extensions only where the generator reads them, spelt as it reads them.
      {"{description: Deleted.}", "{description: Deleted., x-raw-bdy: true}",
       "things.yaml:8: /paths/~1things~1{uid}/delete/responses/204: unknown key 'x-raw-bdy' in a response"},
      {"      type: object", "      type: object\n      x-member-name: T",
       "things.yaml:18: /components/schemas/Thing: unknown key 'x-member-name' in a named schema"},
      {"      type: object", "      type: object\n      x-union-variants: [A]",
       "things.yaml:18: /components/schemas/Thing: unknown key 'x-union-variants' in a named schema"},
      // An area file holds its paths and components only.
      {"paths:", "info: {title: t}\npaths:", "things.yaml:1: /: unknown key 'info' in an area document"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadError(kRoot, Replace(kArea, c.from, c.to)), c.error) << c.to;
  EXPECT_EQ(LoadError(kRoot + "x-area: [more.yaml]\n", kArea),
            "openapi.yaml:6: /: unknown key 'x-area' in a document root");
}

// A credential is a text: "format: password" on a member or an alternative
// of another type would mark nothing, and is refused.
TEST(ApigenKeys, OnlyATextIsACredential) {
  EXPECT_EQ(LoadError(kRoot, Replace(kArea, "{type: string, x-member", "{type: string, format: password, x-member")),
            "");
  EXPECT_EQ(LoadError(kRoot, Replace(kArea, "[{type: string}, {type: integer}]",
                                     "[{type: string, format: password}, {type: integer}]")),
            "");
  struct Case {
    const char* from;
    const char* to;
    const char* error;
  } cases[] = {
      {"{type: string, x-member", "{type: integer, format: password, x-member",
       "things.yaml: schema Thing.name: format password is for a text"},
      {"{type: integer}]", "{type: integer, format: password}]",
       "things.yaml: schema Value.oneOf: format password is for a text"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadError(kRoot, Replace(kArea, c.from, c.to)), c.error) << c.to;
}

// A switch is true or false as the YAML core schema reads it ("yes" is a
// text); a file that does not parse is named.
TEST(ApigenKeys, SwitchesAndSyntaxErrorsNameTheFile) {
  EXPECT_EQ(LoadError(kRoot, Replace(kArea, "{type: string, x-member", "{type: string, nullable: yes, x-member")),
            "things.yaml:19: must be true or false");
  const auto broken = LoadError(kRoot, Replace(kArea, "{description: Deleted.}", "{description: Deleted."));
  EXPECT_TRUE(broken.starts_with("things.yaml: ")) << broken;
}

}  // namespace
}  // namespace apigen
