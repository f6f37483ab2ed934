// zrk storage: volume claims and storage classes, exposures and imports;
// the bodies the flags make, and the commands against the fake cluster
// service.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/command.hpp"
#include "cmd/cluster/storage.hpp"
#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "cmd/tests/help_harness.hpp"
#include "core/json/json.hpp"

namespace zrk::cmd {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// This is a plain character pointer, so joining it to a literal needs std::string around one side,
// as the expected queries below do.
constexpr const char* kStorageTeam = "0f0f0f0f-1111-2222-3333-444444444444";

using clustertest::bodyFrom;

// Size and access mode are sent with their defaults, 10Gi and ReadWriteOnce, when no flag is
// given. The storage class and namespace appear when their flag was given, even with an empty
// value. The single access mode is wrapped in a list and passed on as typed, so "readwritemany"
// keeps its lower case.
TEST(PVCCreateRequestTest, SizeAndAccessModeAlwaysTheRestWhenGiven) {
  std::optional<PVCCreateFlags> flags;
  // Defining the flags fills the optional that the mapping below dereferences, so define has to
  // run before map. Both lambdas share it by reference.
  auto define = [&](cli::Command& c) { flags = pvcCreateFlags(c); };
  // The return type is spelled out so that bodyFrom receives an Expected, the form that can also
  // carry an error.
  auto map = [&](const cli::Command& c) -> Expected<tarnwellapi::PVCCreateRequest> {
    return pvcCreateFromFlags(c, "data", *flags);
  };
  struct Case {
    cli::Args args;
    std::string want;
  } cases[] = {
      {{}, R"({"access_modes":["ReadWriteOnce"],"name":"data","size":"10Gi"})"},
      {{"-s", "1Ti", "--access-mode", "readwritemany", "--storage-class", "fast", "-n", "team-a"},
       R"({"access_modes":["readwritemany"],"name":"data","namespace":"team-a","size":"1Ti","storage_class":"fast"})"},
      {{"--namespace", "", "--storage-class", ""},
       R"({"access_modes":["ReadWriteOnce"],"name":"data","namespace":"","size":"10Gi","storage_class":""})"},
  };
  // Each row passes define again, which replaces the handles, so a row does not read flags bound
  // to an earlier command.
  for (const auto& c : cases)
    EXPECT_EQ(bodyFrom<tarnwellapi::PVCCreateRequest>(define, c.args, map), c.want) << ::testing::PrintToString(c.args);
}

// A name must match in full and in case: "DATA" and "dat" find nothing, and "Data" is not counted
// among the matches for "data". Two or more matches are an error, not a choice of the first.
TEST(PVCNamespaceTest, OneExactMatchOrAnErrorPointingToNamespace) {
  auto claim = [](std::string name, std::string ns) {
    tarnwellapi::PVCResponse r;
    r.Name = std::move(name);
    r.Namespace = std::move(ns);
    return r;
  };
  // team-b stands before team-a here and in the expected message, which shows that namespaces are
  // reported in the order found, not sorted.
  const std::vector<tarnwellapi::PVCResponse> claims = {claim("Data", "team-c"), claim("data", "team-b"),
                                                        claim("logs", "team-a"), claim("data", "team-a"),
                                                        claim("one", "team-z")};
  struct Case {
    std::string name, want;
  } cases[] = {
      {"one", "team-z"},
      {"data", "PVC \"data\" exists in several namespaces (team-b, team-a); pass --namespace"},
      {"DATA", "PVC \"DATA\" not found; pass --namespace if it is outside your team's namespace"},
      {"dat", "PVC \"dat\" not found; pass --namespace if it is outside your team's namespace"},
  };
  for (const auto& c : cases) {
    auto got = pvcNamespaceOf(claims, c.name);
    // Both outcomes are strings, the namespace or the error text, so one comparison serves every
    // row.
    EXPECT_EQ(got ? *got : got.error().Text(), c.want) << c.name;
  }
}

// The body is built in layers, later ones winning: the --config object, then the name argument and
// the storage kind, then the flags that were given. A config with name "other" and type "nfs"
// still yields "e1" and "cephfs", while its msgr2_node_port of 30300 survives.
TEST(ExposeCreateRequestTest, ConfigFirstThenNameKindAndFlags) {
  std::optional<ExposeFlags> flags;
  // The kind goes to both the flag definitions and the mapping, and the two must agree: the NFS
  // command, for one, does not define --config.
  auto define = [&](cli::Command& c) { flags = exposeCreateFlags(c, kCephFS); };
  auto cephfs = [&](const cli::Command& c) { return exposeCreateFromFlags(c, "e1", kCephFS, *flags); };
  struct Case {
    cli::Args args;
    std::string want;
  } cases[] = {
      {{}, R"({"name":"e1","storage_type":"cephfs"})"},
      {{"--config", R"({"msgr2_node_port":30300,"name":"other","storage_type":"nfs"})"},
       R"({"msgr2_node_port":30300,"name":"e1","storage_type":"cephfs"})"},
      {{"--config", R"({"ceph_client_name":"from-config","msgr1_node_port":6789})", "--ceph-client-name", "flag"},
       R"({"ceph_client_name":"flag","msgr1_node_port":6789,"name":"e1","storage_type":"cephfs"})"},
      {{"--expose-monitors=false"}, R"({"expose_monitors":false,"name":"e1","storage_type":"cephfs"})"},
      {{"--ceph-mds-path", "/vol", "--ceph-osd-pool", "data", "--monitor-service-type", "NodePort", "--expose-monitors",
        "--source-pvc", "", "--namespace", "ns"},
       R"({"ceph_mds_path":"/vol","ceph_osd_pool":"data","expose_monitors":true,"monitor_service_type":"NodePort",)"
       R"("name":"e1","source_namespace":"ns","source_pvc":"","storage_type":"cephfs"})"},
  };
  // In the last row --namespace ends up as source_namespace, unlike in volume claim creation and
  // imports, where it fills namespace.
  for (const auto& c : cases) {
    EXPECT_EQ(bodyFrom<tarnwellapi::ExposeCreateRequest>(define, c.args, cephfs), c.want)
        << ::testing::PrintToString(c.args);
  }
  // An array, a number and a string are valid JSON but not objects, so they fail with the same
  // message as the unclosed brace.
  for (const char* bad : {"[1]", "30300", "{", "\"x\""}) {
    auto got = bodyFrom<tarnwellapi::ExposeCreateRequest>(define, {"--config", bad}, cephfs);
    // The lower-case "error: " marks a failure of the mapping as bodyFrom reports it. Flags that
    // cannot be parsed show up as "parse error" instead, as in the import test.
    EXPECT_THAT(got, StartsWith("error: invalid JSON for --config: ")) << bad;
  }
}

// Source is sent even when empty, so a bare import still has two fields. Access mode has no
// default here, in contrast to volume claim creation, and is left out unless given.
TEST(ImportRequestTest, SourceAlwaysTheRestWhenGiven) {
  std::optional<CephFSImportFlags> cephfsHandles;
  std::optional<NFSImportFlags> nfsHandles;
  auto cephfsFlags = [&](cli::Command& c) { cephfsHandles = cephfsImportFlags(c); };
  auto nfsFlags = [&](cli::Command& c) { nfsHandles = nfsImportFlags(c); };
  auto cephfs = [&](const cli::Command& c) -> Expected<tarnwellapi::CephFSCreateRequest> {
    return cephfsImportFromFlags(c, "vol", *cephfsHandles);
  };
  auto nfs = [&](const cli::Command& c) -> Expected<tarnwellapi::NFSCreateRequest> {
    return nfsImportFromFlags(c, "vol", *nfsHandles);
  };
  EXPECT_EQ(bodyFrom<tarnwellapi::CephFSCreateRequest>(cephfsFlags, {}, cephfs), R"({"name":"vol","source":""})");
  // With every CephFS flag set, -n fills namespace and --source-namespace fills source_namespace,
  // so the two stay apart. The one access mode becomes a list of one.
  EXPECT_EQ(bodyFrom<tarnwellapi::CephFSCreateRequest>(
                cephfsFlags,
                {"--source", "internal", "--capacity", "5Gi", "-n", "team-a", "--access-mode", "ReadOnlyMany",
                 "--read-only", "--create-pvc=false", "--source-pvc", "p", "--source-namespace", "team-b",
                 "--system-type", "rook", "--storage-class", "ceph"},
                cephfs),
            R"({"access_modes":["ReadOnlyMany"],"capacity":"5Gi","create_pvc":false,"name":"vol","namespace":"team-a",)"
            R"("read_only":true,"source":"internal","source_namespace":"team-b","source_pvc":"p",)"
            R"("storage_class":"ceph","system_type":"rook"})");
  // An explicit --read-only=false is sent as false, which differs from leaving the flag out.
  EXPECT_EQ(
      bodyFrom<tarnwellapi::NFSCreateRequest>(nfsFlags, {"--access-mode", "ReadWriteMany", "--read-only=false"}, nfs),
      R"({"access_modes":["ReadWriteMany"],"name":"vol","read_only":false,"source":""})");
  EXPECT_EQ(bodyFrom<tarnwellapi::NFSCreateRequest>(
                nfsFlags, {"--source", "external", "--nfs-server", "10.0.0.9", "--nfs-share", "/export"}, nfs),
            R"({"name":"vol","nfs_server":"10.0.0.9","nfs_share":"/export","source":"external"})");
  // The CephFS-only flags are not defined on the NFS import.
  EXPECT_THAT(bodyFrom<tarnwellapi::NFSCreateRequest>(nfsFlags, {"--system-type", "x"}, nfs),
              StartsWith("parse error"));
}

// ---- end to end ----

class StorageNetnsTest : public clustertest::ClusterCommandNetnsTest {
 protected:
  // Reads the fake's own request list instead of going through Sent(), so the before and after
  // counts in the refusal test do not depend on what Sent() selects.
  size_t AllRequests() const { return fake_->Requests().size(); }
};

// Builds a bare claim object. Callers add the "data" wrapper for a single answer or pass it to
// listPage, joining several with commas. The arguments are pasted in without escaping, so they
// must not contain quotes or backslashes.
std::string claim(const std::string& name, const std::string& ns) {
  return R"({"name":")" + name + R"(","namespace":")" + ns + R"(","status":"Bound","capacity":"10Gi"})";
}

// Used for claims and exposures alike. The success field matters: with false the delete commands
// fail even though an answer arrived.
const std::string kOK = R"({"data":{"success":true,"message":"deleted"}})";

// The second argument of listPage says whether another page follows. True on the first answer
// makes the command ask for page 2, and false there ends the walk. Namespace and team have to be
// repeated on each page request.
TEST_F(StorageNetnsTest, ListWalksEveryPageWithTheScope) {
  Answer("GET", "/storage/pvc", listPage(claim("data", "team-a"), true));
  Answer("GET", "/storage/pvc", listPage(claim("logs", "team-a"), false));
  // List accepts surplus words and ignores them, while create and import count their arguments.
  auto r = Run({"storage", "list", "extra", "words", "-n", "team-a", "--team", kStorageTeam});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string team = std::string("&team=") + kStorageTeam;
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/storage/pvc?namespace=team-a&page=1" + team,
                                                   "GET /tarnwell/storage/pvc?namespace=team-a&page=2" + team}));
  EXPECT_THAT(r.out, HasSubstr("PVCs"));
  EXPECT_THAT(r.out, HasSubstr("logs"));
  EXPECT_THAT(r.out, HasSubstr("Name \u2502 Status \u2502 Capacity \u2502 Namespace"));  // the default column order

  // An empty list is not a failure. In text mode the notice goes to standard error and standard
  // output stays empty.
  Answer("GET", "/storage/pvc", listPage("", false));
  r = Run({"storage", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No pvcs found.\n");
  // SentLines keeps growing over the whole test, so the newest request is the last entry.
  EXPECT_EQ(SentLines().back(), "GET /tarnwell/storage/pvc?page=1");

  Answer("GET", "/storage/pvc", listPage("", false));
  // With --json an empty list still prints "[]" and drops the notice, so the output remains valid
  // JSON.
  r = Run({"storage", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(StorageNetnsTest, GetFindsTheNamespaceByName) {
  // One claim of that name: listed (all pages), then fetched where it is.
  Answer("GET", "/storage/pvc", listPage(claim("Data", "team-c"), true));
  // The match is on the second page, so a search that stopped after the first would report that
  // the claim is not found. "Data" on page 1 differs in case and does not count.
  Answer("GET", "/storage/pvc", listPage(claim("data", "team-a"), false));
  Answer("GET", "/storage/pvc/team-a/data", R"({"data":)" + claim("data", "team-a") + "}");
  auto r = Run({"storage", "get", "data", "--team", kStorageTeam});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("PVC"));
  EXPECT_THAT(r.out, HasSubstr("Bound"));
  const std::string team = std::string("&team=") + kStorageTeam;
  // The team narrows the lookup requests but is absent from the final fetch, which names the
  // namespace in its path.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/storage/pvc?page=1" + team,
                                                   "GET /tarnwell/storage/pvc?page=2" + team,
                                                   "GET /tarnwell/storage/pvc/team-a/data"}));
}

// Neither an ambiguous name nor one that differs in case may lead to a fetch, since the command
// would have to guess the namespace.
TEST_F(StorageNetnsTest, GetWithoutOneMatchFailsBeforeFetching) {
  struct Case {
    std::string claims, err;
  } cases[] = {
      {claim("data", "team-a") + "," + claim("data", "team-b"),
       "Error: PVC \"data\" exists in several namespaces (team-a, team-b); pass --namespace\n"},
      {claim("Data", "team-a"),
       "Error: PVC \"data\" not found; pass --namespace if it is outside your team's namespace\n"},
  };
  for (const auto& c : cases) {
    Answer("GET", "/storage/pvc", listPage(c.claims, false));
    auto r = Run({"storage", "get", "data"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // The parentheses build two copies of the line, one lookup per row. A fetch after either lookup
  // would add a third entry.
  EXPECT_EQ(SentLines(), (std::vector<std::string>(2, "GET /tarnwell/storage/pvc?page=1")));
}

// A given namespace makes the lookup needless, so one request is sent. The team is accepted but
// not forwarded, because it plays a part in the lookup alone.
TEST_F(StorageNetnsTest, GetWithANamespaceAsksDirectly) {
  Answer("GET", "/storage/pvc/other/data", R"({"data":)" + claim("data", "other") + "}");
  auto r = Run({"storage", "get", "data", "-n", "other", "--team", kStorageTeam, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SentLines(), std::vector<std::string>{"GET /tarnwell/storage/pvc/other/data"});
  // The JSON output is the claim itself, without the "data" wrapper of the answer.
  EXPECT_EQ(
      r.out,
      "{\n  \"capacity\": \"10Gi\",\n  \"name\": \"data\",\n  \"namespace\": \"other\",\n  \"status\": \"Bound\"\n}\n");
}

TEST_F(StorageNetnsTest, CreateSendsTheDefaults) {
  // The answer has status 201, which the command must treat as success just like the default
  // status of the other answers.
  Answer("POST", "/storage/pvc", R"({"data":)" + claim("data", "team-a") + "}", 201);
  auto r = Run({"storage", "create", "data", "--team", kStorageTeam});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sent = Only();
  EXPECT_EQ(sent.query, std::string("team=") + kStorageTeam);
  EXPECT_EQ(sent.body, R"({"access_modes":["ReadWriteOnce"],"name":"data","size":"10Gi"})");
  EXPECT_THAT(r.out, StartsWith("PVC created successfully\n"));
  // No namespace was given or sent, so "team-a" in the output can come from the answer alone.
  EXPECT_THAT(r.out, HasSubstr("team-a"));
}

// Input is trimmed and compared without regard to case, and "y" or "yes" confirms. Anything else
// cancels, including "yep", an empty line and no input at all. Cancelling is a normal outcome with
// status 0.
TEST_F(StorageNetnsTest, DeleteAsksFirst) {
  const std::string question = "Are you sure you want to delete PVC 'data' from cluster 'c1'? [y/N]: ";
  struct Case {
    std::optional<std::string> input;
    bool deletes;
  } cases[] = {
      {"Y\n", true},    {"  yes \n", true}, {"YES", true}, {"n\n", false},
      {"yep\n", false}, {"\n", false},      {"", false},   {std::nullopt, false},
  };
  for (const auto& c : cases) {
    // Requests pile up over the rows, so each row compares against its own starting count.
    const size_t before = Sent().size();
    // Queued for confirming rows alone, so that a cancelled row leaves no unused answer behind for
    // a later one.
    if (c.deletes) Answer("DELETE", "/storage/pvc/team-a/data", kOK);
    auto r = Run({"storage", "delete", "data", "-n", "team-a"}, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    // Gives the row without input a printable label, since an empty optional cannot be
    // dereferenced.
    const std::string shown = c.input ? *c.input : "<none>";
    if (c.deletes) {
      // The question has no line break of its own, so the result follows it directly on standard
      // output.
      EXPECT_EQ(r.out, question + "PVC deleted successfully\n") << shown;
      EXPECT_EQ(Sent().size(), before + 1) << shown;
    } else {
      EXPECT_EQ(r.out, question + "Delete cancelled.\n") << shown;
      EXPECT_EQ(Sent().size(), before) << shown;
    }
  }
}

// Force removes the question, not the namespace lookup: the list request finds team-b and the
// delete then goes there.
TEST_F(StorageNetnsTest, DeleteWithForceFindsTheNamespaceAndAsksNothing) {
  Answer("GET", "/storage/pvc", listPage(claim("data", "team-b"), false));
  Answer("DELETE", "/storage/pvc/team-b/data", kOK);
  auto r = Run({"storage", "delete", "data", "--force", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole output is compared, so a question printed before the object would break the test as
  // it would break a JSON reader.
  EXPECT_EQ(r.out, "{\n  \"resource\": \"PVC\",\n  \"status\": \"deleted\"\n}\n");
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{"GET /tarnwell/storage/pvc?page=1", "DELETE /tarnwell/storage/pvc/team-b/data"}));
}

TEST_F(StorageNetnsTest, AResultWithSuccessFalseFailsTheCommand) {
  // The refusal is in the body, so the command must read the success field and may not report a
  // deletion just because an answer came back.
  Answer("DELETE", "/storage/pvc/team-a/data", R"({"data":{"success":false,"message":"claim is in use"}})");
  auto r = Run({"storage", "delete", "data", "-n", "team-a", "-f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: volume claim deletion failed: claim is in use\n");

  Answer("DELETE", "/storage/expose/e1", R"({"data":{"success":false,"message":"still mounted"}})");
  r = Run({"storage", "expose", "nfs", "delete", "e1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: storage exposure deletion failed: still mounted\n");
}

// Covers two kinds of bad body, one that is not JSON at all and one that is cut off in the middle
// of an object. Both end as a decoding error.
TEST_F(StorageNetnsTest, AGarbledAnswerIsOneErrorLine) {
  Answer("GET", "/storage/pvc", "<html>bad gateway</html>");
  auto r = Run({"storage", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: decoding "));
  // One line break shows that neither the HTML page nor usage text is printed after the error.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  Answer("GET", "/storage/expose/e1/credentials", R"({"data":{"name":)");
  r = Run({"storage", "expose", "cephfs", "credentials", "e1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: decoding "));
  EXPECT_EQ(r.out, "");
}

TEST_F(StorageNetnsTest, ListAvailable) {
  Answer("GET", "/storage/pvc/storage-classes",
         listPage(R"({"name":"fast","provisioner":"rbd","is_default":true,"parameters":{"pool":"p"}})", false));
  auto r = Run({"storage", "list-available", "--team", kStorageTeam});
  ASSERT_EQ(r.status, 0) << r.err;
  // The team flag is accepted but not sent for storage classes. Only() is called here while a
  // single request has been made, before the second list below.
  EXPECT_EQ(Only().query, "page=1");
  EXPECT_THAT(r.out, HasSubstr("Storage Classes"));
  EXPECT_THAT(r.out, HasSubstr("rbd"));
  // The nested parameters object is shown as compact JSON inside its cell.
  EXPECT_THAT(r.out, HasSubstr("{\"pool\":\"p\"}"));

  Answer("GET", "/storage/pvc/storage-classes", listPage("", false));
  r = Run({"storage", "list-available"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "No storage classes found.\n");
}

// This stands in for the service's reply whatever was asked, so output checks that use it see e1
// and cephfs even after an NFS request.
const std::string kExpose = R"({"name":"e1","status":"Ready","storage_type":"cephfs","source_pvc":"p"})";

TEST_F(StorageNetnsTest, ExposeCreateSendsConfigUnderTheFlags) {
  Answer("POST", "/storage/expose", R"({"data":)" + kExpose + "}", 201);
  auto r = Run({"storage", "expose", "cephfs", "create", "e1", "--config",
                R"({"msgr2_node_port":30300,"name":"x","storage_type":"nfs","ceph_client_name":"c"})",
                "--ceph-client-name", "client.ext", "--expose-monitors=false", "--team", kStorageTeam});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sent = Only();
  // The team is accepted but not sent when an exposure is created.
  EXPECT_EQ(sent.query, "");
  EXPECT_EQ(sent.body, R"({"ceph_client_name":"client.ext","expose_monitors":false,"msgr2_node_port":30300,)"
                       R"("name":"e1","storage_type":"cephfs"})");
  EXPECT_THAT(r.out, StartsWith("Expose created successfully\n"));

  Answer("POST", "/storage/expose", R"({"data":)" + kExpose + "}", 201);
  r = Run({"storage", "expose", "nfs", "create", "n1", "--source-pvc", "p", "-n", "team-a", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Sent().back().body, R"({"name":"n1","source_namespace":"team-a","source_pvc":"p","storage_type":"nfs"})");
  // The request named n1 but the output says e1, which shows that the printed object is the
  // service's answer and not an echo of the request.
  EXPECT_THAT(r.out, StartsWith("{\n  \"name\": \"e1\""));
}

// The config is parsed before the service is contacted, so a value that is not an object costs no
// request.
TEST_F(StorageNetnsTest, ExposeCreateWithBadConfigSendsNothing) {
  auto r = Run({"storage", "expose", "cephfs", "create", "e1", "--config", "[1,2]"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("Error: invalid JSON for --config: "));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_TRUE(Sent().empty());
  // NFS takes none of the CephFS flags.
  auto nfs = Run({"storage", "expose", "nfs", "create", "n1", "--config", "{}"});
  // For NFS the flag itself is unknown, so the command fails on the flag name and "{}" is never
  // judged as JSON.
  EXPECT_EQ(nfs.status, 1);
  EXPECT_THAT(nfs.err, StartsWith("Error: unknown flag: --config"));
}

// Answers are queued per path first, then one step runs per subcommand. The kind word on the
// command line has to reach the service as the storage_type query, which is checked at the end
// over all requests together.
TEST_F(StorageNetnsTest, ExposeReadsCarryTheKind) {
  Answer("GET", "/storage/expose", listPage(kExpose, true));
  Answer("GET", "/storage/expose", listPage(kExpose, false));
  Answer("GET", "/storage/expose/e1", R"({"data":)" + kExpose + "}");
  // Inside the raw string, \n and \t stay JSON escapes, so the command's decoder turns them into
  // the line break and tab of the keyring.
  Answer("GET", "/storage/expose/e1/credentials",
         R"({"data":{"name":"e1","client_name":"client.ext","keyring":"[client.ext]\n\tkey = AQB==\n"}})");
  Answer("GET", "/storage/expose/e1/mount-commands",
         R"({"data":{"name":"e1","storage_type":"cephfs","mount_cmd":"mount -t ceph a:/ /mnt"}})");
  Answer("GET", "/storage/expose/e1/status",
         R"({"data":{"name":"e1","status":"Ready","storage_type":"cephfs","monitors_exposed":false}})");
  struct Step {
    std::vector<std::string> args;
    std::string shows;
  } steps[] = {
      {{"storage", "expose", "cephfs", "list", "--team", kStorageTeam}, "Exposes"},
      {{"storage", "expose", "nfs", "get", "e1"}, "Expose"},
      {{"storage", "expose", "cephfs", "credentials", "e1"}, "key = AQB=="},
      {{"storage", "expose", "cephfs", "mount-commands", "e1"}, "CephFS Mount Commands"},
      {{"storage", "expose", "cephfs", "status", "e1"}, "CephFS Expose Status"},
  };
  for (const auto& s : steps) {
    auto r = Run(s.args);
    // Index 3 is the subcommand word, such as "list" or "status", which names the failing step.
    ASSERT_EQ(r.status, 0) << s.args[3] << r.err;
    EXPECT_THAT(r.out, HasSubstr(s.shows)) << s.args[3];
  }
  // Five steps make six requests because the list walks two pages. Credentials is the one read
  // without storage_type, and the team given to list is not forwarded.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{
                             "GET /tarnwell/storage/expose?storage_type=cephfs&page=1",
                             "GET /tarnwell/storage/expose?storage_type=cephfs&page=2",
                             "GET /tarnwell/storage/expose/e1?storage_type=nfs",
                             "GET /tarnwell/storage/expose/e1/credentials",
                             "GET /tarnwell/storage/expose/e1/mount-commands?storage_type=cephfs",
                             "GET /tarnwell/storage/expose/e1/status?storage_type=cephfs",
                         }));
}

TEST_F(StorageNetnsTest, ExposeListAndDelete) {
  Answer("GET", "/storage/expose", listPage("", false));
  auto r = Run({"storage", "expose", "cephfs", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "No exposes found.\n");
  Answer("DELETE", "/storage/expose/n1", kOK);
  r = Run({"storage", "expose", "nfs", "delete", "n1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Unlike a claim, an exposure is deleted without a question, even though no force flag is given.
  EXPECT_EQ(r.out, "Expose deleted successfully\n");
  // The delete carries the kind in its query, just as most of the reads do.
  EXPECT_EQ(SentLines().back(), "DELETE /tarnwell/storage/expose/n1?storage_type=nfs");
}

TEST_F(StorageNetnsTest, ImportsPostTheirBodies) {
  Answer("POST", "/storage/cephfs", R"({"data":{"name":"vol","namespace":"team-a","source":"","status":"Pending"}})",
         201);
  Answer("POST", "/storage/nfs", R"({"data":{"name":"vol","namespace":"team-a","source":"","status":"Pending"}})", 201);
  auto c = Run({"storage", "import", "cephfs", "vol", "--team", kStorageTeam});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_THAT(c.out, StartsWith("CephFS Import created successfully\n"));
  auto n = Run({"storage", "import", "nfs", "vol", "--access-mode", "ReadWriteMany", "--read-only=false"});
  ASSERT_EQ(n.status, 0) << n.err;
  EXPECT_THAT(n.out, StartsWith("NFS Import created successfully\n"));
  // The team reaches the query when given. The NFS import ran without it and so has no query at
  // all.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{std::string("POST /tarnwell/storage/cephfs?team=") + kStorageTeam,
                                                   "POST /tarnwell/storage/nfs"}));
  EXPECT_EQ(Sent()[0].body, R"({"name":"vol","source":""})");
  // The first body holds just the name and the empty source, while this one adds the two flags
  // that were given, including the explicit false.
  EXPECT_EQ(Sent()[1].body, R"({"access_modes":["ReadWriteMany"],"name":"vol","read_only":false,"source":""})");
}

// Unusable names, wrong argument counts and a missing cluster must all be caught locally. Names
// and namespaces become path segments, where an empty one, "." or ".." would address something
// else.
TEST_F(StorageNetnsTest, RefusalsBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> args;
    // Passed on to Run. With false the command gets no cluster, which produces the missing flag
    // error of the "storage list" row.
    bool cluster;
    std::string firstLine;
  };
  // A vector and not an array, because the loop below appends rows.
  std::vector<Case> cases = {
      {{"storage", "get", ".."}, true, "Error: invalid PVC name \"..\": it must not be empty, \".\" or \"..\""},
      {{"storage", "delete", "data", "-n", "."},
       true,
       "Error: invalid namespace \".\": it must not be empty, \".\" or \"..\""},
      {{"storage", "expose", "cephfs", "status", ""},
       true,
       "Error: invalid name \"\": it must not be empty, \".\" or \"..\""},
      {{"storage", "expose", "nfs", "delete", ".."},
       true,
       "Error: invalid name \"..\": it must not be empty, \".\" or \"..\""},
      {{"storage", "list"}, false, "Error: required flag(s) \"cluster\" not set"},
      {{"storage", "create"}, true, "Error: accepts 1 arg(s), received 0"},
      {{"storage", "import", "nfs", "a", "b"}, true, "Error: accepts 1 arg(s), received 2"},
      {{"storage", "expose", "cephfs", "credentials"}, true, "Error: accepts 1 arg(s), received 0"},
  };
  // What creates and imports name, get and delete must be able to address.
  for (const std::string bad : {"", ".", ".."}) {
    // The wording after the kind of name is shared, so it is built once: claims say "invalid PVC
    // name", exposures and imports "invalid name".
    const std::string tail = " \"" + bad + "\": it must not be empty, \".\" or \"..\"";
    cases.push_back({{"storage", "create", bad}, true, "Error: invalid PVC name" + tail});
    // Each bad name adds one claim row and two rows per kind, five in all. Three bad names give 15
    // rows on top of the 8 written out above.
    for (const char* kind : {"cephfs", "nfs"}) {
      cases.push_back({{"storage", "expose", kind, "create", bad}, true, "Error: invalid name" + tail});
      cases.push_back({{"storage", "import", kind, bad}, true, "Error: invalid name" + tail});
    }
  }
  for (const auto& c : cases) {
    // Counting before and after the run lets each row prove on its own that it sent nothing.
    const size_t before = AllRequests();
    auto r = Run(c.args, std::nullopt, c.cluster);
    EXPECT_EQ(r.status, 1) << c.firstLine;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
    EXPECT_EQ(AllRequests(), before) << c.firstLine;
  }
}

// The defaults in the help, 10Gi and ReadWriteOnce, are the same ones the claim body tests expect
// without flags, so changing a default means updating both places.
TEST(StorageHelpTest, HelpShowsDefaultsAndShorthands) {
  helptest::ExpectEachHelp({
      {.words = {"storage", "create"},
       .use = "create [name]",
       .flags = {{"-n, --namespace string", "target namespace (derived from username if omitted)"}},
       .first = "Create a PersistentVolumeClaim on a cluster",
       .more = {"-s, --size string", "(default \"10Gi\")", "(default \"ReadWriteOnce\")"}},
      {.words = {"storage", "delete"}, .more = {"-f, --force"}},
      {.words = {"storage", "expose", "cephfs", "create"},
       .more = {R"(extra expose request fields as a JSON object (e.g. {"msgr2_node_port": 30300}))"}},
  });
}

}  // namespace
}  // namespace zrk::cmd
