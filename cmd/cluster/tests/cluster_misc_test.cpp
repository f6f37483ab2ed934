// cluster blueprint, ngc-container, corvane-ingress-preset, workspace-kind
// and the placeholder groups, run as the built program against the fake
// cluster service.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "cmd/tests/help_harness.hpp"
#include "core/json/value.hpp"

namespace zrk::cmd {
namespace {

using clustertest::ClusterCommandNetnsTest;

// Also given to commands that are expected not to send it; its absence from their request lines is
// then a result and not just a flag left out.
constexpr const char* kTeam = "0d7a1c2e-4b5f-4a6b-9c8d-112233445566";

class CatalogueNetnsTest : public ClusterCommandNetnsTest {};

// The answers for each run are queued just before it, and the single comparison at the end checks
// the whole exchange in order. A run added in between needs its request line added at the same
// place there.
TEST_F(CatalogueNetnsTest, BlueprintsAndContainersWalkEveryPageWithTheirFilterAndNoTeam) {
  // has_more decides whether the walk goes on: true on the first page leads to a request for
  // page=2, and false on the second ends it.
  Answer("GET", "/blueprints", listPage(R"({"id":"rag","name":"RAG","category":"c","status":"available"})", true));
  Answer("GET", "/blueprints", listPage(R"({"id":"vss","name":"VSS","category":"c"})", false));
  auto all = Run({"--team", kTeam, "cluster", "blueprint", "list"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("Blueprints"), std::string::npos);
  EXPECT_NE(all.out.find("vss"), std::string::npos);
  // The default order: id, name, status before the rest.
  EXPECT_LT(all.out.find("Id"), all.out.find("Name"));
  EXPECT_LT(all.out.find("Status"), all.out.find("Category"));

  // A filter that matches nothing is still a success, with the notice on standard error. The
  // filter stands before the page in the query, as in status=roadmap&page=1.
  Answer("GET", "/blueprints", listPage("", false));
  auto roadmap = Run({"cluster", "blueprint", "list", "--status", "roadmap"});
  ASSERT_EQ(roadmap.status, 0) << roadmap.err;
  EXPECT_EQ(roadmap.err, "No blueprints found.\n");

  // The service wraps the record in data, and --json prints what is inside it. Both sides are
  // parsed before they are compared, so spacing and the order of members do not matter.
  Answer("GET", "/blueprints/rag", R"({"data":{"id":"rag","name":"RAG","category":"c"}})");
  auto get = Run({"--json", "cluster", "blueprint", "get", "rag"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(parsedJSON(get.out), parsedJSON(R"({"id":"rag","name":"RAG","category":"c"})"));

  Answer("GET", "/ngc/containers",
         listPage(R"({"name":"pt","display_name":"PyTorch","repository":"nvcr.io/pt","recommended_tag":"1"})", false));
  // With --json a list is printed as a bare array without data or pagination, which is why the
  // next check can index the parsed output with 0.
  auto containers = Run({"--team", kTeam, "--json", "cluster", "ngc-container", "list", "--purpose", "training"});
  ASSERT_EQ(containers.status, 0) << containers.err;
  EXPECT_EQ(parsedJSON(containers.out)[0]["display_name"], "PyTorch");

  Answer("GET", "/ngc/containers/pt",
         R"({"data":{"name":"pt","display_name":"PyTorch","repository":"r","recommended_tag":"1"}})");
  // The view of one record labels its rows with spaces where the JSON has underscores:
  // display_name is shown as "display name".
  auto one = Run({"--team", kTeam, "cluster", "ngc-container", "get", "pt"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("NGC Container"), std::string::npos);
  EXPECT_NE(one.out.find("display name"), std::string::npos) << one.out;

  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{"GET /tarnwell/blueprints?page=1", "GET /tarnwell/blueprints?page=2",
                                      "GET /tarnwell/blueprints?status=roadmap&page=1", "GET /tarnwell/blueprints/rag",
                                      "GET /tarnwell/ngc/containers?purpose=training&page=1",
                                      "GET /tarnwell/ngc/containers/pt"}));
}

// Holds two sorts of members that an update has to tell apart: uid, created_by and in_use_count
// must not be sent back, while the secret reference in auth and the metallb address must survive a
// change to their neighbours.
constexpr const char* kStored =
    R"({"data":{"uid":"p1","name":"edge","type":"metallb","created_by":"alice","in_use_count":4,)"
    R"("auth":{"mode":"api-key","api_key_secret_ref":{"key":"k","name":"s"}},"description":"old",)"
    R"("exempt_paths":["/health"],"labels":{"a":"b"},"metallb":{"address":"10.0.0.9"}}})";

// Unlike the other lists here, this one has its records under data.items and no pagination, so one
// request without a page number reads it all. The team given is not sent either. The create cases
// then check that a flag reaches the body only when given.
TEST_F(CatalogueNetnsTest, IngressPresetListIsOneRequestAndCreateSendsWhatWasGiven) {
  Answer("GET", "/corvane-ingress-preset",
         R"({"data":{"items":[{"uid":"p1","name":"edge","type":"public","auth":{},"hidden":true},)"
         R"({"uid":"p2","name":"in","type":"private","auth":{}}]}})");
  auto list = Run({"--team", kTeam, "cluster", "corvane-ingress-preset", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Ingress Presets"), std::string::npos);
  EXPECT_LT(list.out.find("Uid"), list.out.find("Name"));
  EXPECT_LT(list.out.find("Name"), list.out.find("Type"));
  // Only the first record has a hidden member, and its true is shown as a word.
  EXPECT_NE(list.out.find("yes"), std::string::npos);  // a boolean cell
  EXPECT_EQ(SentLines(), std::vector<std::string>{"GET /tarnwell/corvane-ingress-preset"});

  // Being given is what counts, not the value: --hidden=false sends false and an empty description
  // is sent as "". Repeated --exempt-paths add up after being split at commas, so "/a,/b" followed
  // by "/c" gives three paths. The address pool goes into a metallb object of its own.
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{}, R"({"auth":{"mode":"none"},"name":"edge","type":"public"})"},
      {{"--hidden=false", "--description", "", "--exempt-paths", "/a,/b", "--exempt-paths", "/c"},
       R"({"auth":{"mode":"none"},"description":"","exempt_paths":["/a","/b","/c"],"hidden":false,"name":"edge","type":"public"})"},
      {{"--hidden", "--labels", R"({"x":"1"})", "--metallb-address-pool", "pool-a"},
       R"({"auth":{"mode":"none"},"hidden":true,"labels":{"x":"1"},"metallb":{"address_pool":"pool-a"},"name":"edge","type":"public"})"},
  };
  for (const auto& c : cases) {
    // One answer is queued for each run, the same for each case. What the flags did can therefore
    // be seen only in the body of the request, not in the output.
    Answer("POST", "/corvane-ingress-preset",
           R"({"data":{"uid":"p3","name":"edge","type":"public","auth":{"mode":"none"}}})", 201);
    auto r = Run(withWords({"cluster", "corvane-ingress-preset", "create", "--name", "edge", "--ingress-type", "public",
                            "--auth-mode", "none"},
                           c.flags));
    ASSERT_EQ(r.status, 0) << r.err;
    // Requests of earlier cases, and of the list run, are still recorded, so the last line is the
    // one of this run.
    EXPECT_EQ(SentLines().back(), "POST /tarnwell/corvane-ingress-preset");
    EXPECT_EQ(Sent().back().body, c.body);
    EXPECT_EQ(firstLineOf(r.out), "Ingress Preset created successfully");
  }

  // Both missing flags are named in one error. Only its first line is compared, so that any text
  // after it is left open.
  auto missing = Run({"cluster", "corvane-ingress-preset", "create", "--name", "x"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(firstLineOf(missing.err), R"(Error: required flag(s) "auth-mode", "ingress-type" not set)");
}

// An update reads the preset, changes the members whose flags were given and sends the whole
// preset back with PUT. A member lost on the way would be lost from the request, so each case
// compares the complete body.
TEST_F(CatalogueNetnsTest, IngressPresetUpdateChangesOnlyTheGivenFlags) {
  // The last case shows how deep each flag reaches. --auth-mode replaces only the mode and keeps
  // the secret reference, and the address pool joins the stored address. --exempt-paths and
  // --labels replace the stored value as a whole, so "{}" clears the labels.
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      // Nothing given: the preset comes back as read, less uid, in_use_count and created_by.
      {{},
       R"({"auth":{"api_key_secret_ref":{"key":"k","name":"s"},"mode":"api-key"},"description":"old",)"
       R"("exempt_paths":["/health"],"labels":{"a":"b"},"metallb":{"address":"10.0.0.9"},"name":"edge","type":"metallb"})"},
      {{"--description", "new"},
       R"({"auth":{"api_key_secret_ref":{"key":"k","name":"s"},"mode":"api-key"},"description":"new",)"
       R"("exempt_paths":["/health"],"labels":{"a":"b"},"metallb":{"address":"10.0.0.9"},"name":"edge","type":"metallb"})"},
      {{"--metallb-address-pool", "pool", "--auth-mode", "none", "--ingress-type", "public", "--exempt-paths", "/x",
        "--labels", "{}", "--hidden"},
       R"({"auth":{"api_key_secret_ref":{"key":"k","name":"s"},"mode":"none"},"description":"old",)"
       R"("exempt_paths":["/x"],"hidden":true,"labels":{},"metallb":{"address":"10.0.0.9","address_pool":"pool"},"name":"edge","type":"public"})"},
  };
  for (const auto& c : cases) {
    // Each run uses up one GET and one PUT answer. The PUT answers with the old preset whatever
    // was sent, so the new values have to be checked in the request.
    Answer("GET", "/corvane-ingress-preset/p1", kStored);
    Answer("PUT", "/corvane-ingress-preset/p1", kStored);
    auto r = Run(withWords({"--team", kTeam, "cluster", "corvane-ingress-preset", "update", "p1"}, c.flags));
    ASSERT_EQ(r.status, 0) << r.err;
    auto sent = Sent();
    // Guards the index size() - 2 below: the last two requests have to be the read and then the
    // write of this run.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2].method + " " + sent[sent.size() - 2].path,
              "GET /tarnwell/corvane-ingress-preset/p1");
    // The query is joined on without a question mark, so the line matches only when the query is
    // empty. That proves the PUT leaves out the team this run was given.
    EXPECT_EQ(sent.back().method + " " + sent.back().path + sent.back().query,
              "PUT /tarnwell/corvane-ingress-preset/p1");
    EXPECT_EQ(sent.back().body, c.body);
    EXPECT_EQ(firstLineOf(r.out), "Ingress Preset updated successfully");
  }

  // Without a stored metallb, the pool alone.
  Answer("GET", "/corvane-ingress-preset/p2", R"({"data":{"uid":"p2","name":"n","type":"public","auth":{}}})");
  Answer("PUT", "/corvane-ingress-preset/p2", R"({"data":{"uid":"p2","name":"n","type":"public","auth":{}}})");
  auto pool = Run({"cluster", "corvane-ingress-preset", "update", "p2", "--metallb-address-pool", "pool"});
  ASSERT_EQ(pool.status, 0) << pool.err;
  // The metallb object is created when the stored preset has none. The empty auth object goes back
  // as it was read, and uid is dropped here too.
  EXPECT_EQ(Sent().back().body, R"({"auth":{},"metallb":{"address_pool":"pool"},"name":"n","type":"public"})");
}

// Each failing update ends after its GET. The first run also gives a valid description, and that
// must not be written on its own when the labels are bad.
TEST_F(CatalogueNetnsTest, IngressPresetUpdateStopsAtABadReadOrBadLabels) {
  Answer("GET", "/corvane-ingress-preset/p1", kStored);
  auto bad = Run({"cluster", "corvane-ingress-preset", "update", "p1", "--labels", "{not json", "--description", "x"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: invalid JSON for --labels: ")) << bad.err;
  Answer("GET", "/corvane-ingress-preset/p1", kStored);
  // Well-formed JSON is not enough: label values have to be strings, and the number 1 is refused
  // with the same opening words as a syntax error.
  auto notStrings = Run({"cluster", "corvane-ingress-preset", "update", "p1", "--labels", R"({"a":1})"});
  EXPECT_EQ(notStrings.status, 1);
  EXPECT_TRUE(notStrings.err.starts_with("Error: invalid JSON for --labels: ")) << notStrings.err;

  // For an error status the message carries the detail text from the service's JSON answer after
  // the HTTP status.
  Answer("GET", "/corvane-ingress-preset/gone", R"({"detail":"preset not found"})", 404);
  auto gone = Run({"cluster", "corvane-ingress-preset", "update", "gone", "--description", "x"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "Error: tarnwell-web: HTTP 404: preset not found\n");
  // Three GETs and no PUT. The first two also show that the labels are looked at only after the
  // preset was read, which is why those runs need a GET answer queued although they fail on a
  // flag.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/corvane-ingress-preset/p1",
                                                   "GET /tarnwell/corvane-ingress-preset/p1",
                                                   "GET /tarnwell/corvane-ingress-preset/gone"}));

  Answer("DELETE", "/corvane-ingress-preset/p1", "", 204);
  auto del = Run({"cluster", "corvane-ingress-preset", "delete", "p1"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "Ingress Preset deleted successfully\n");
  // The two answers queued earlier for this path went to the failed updates, so the read needs one
  // of its own.
  Answer("GET", "/corvane-ingress-preset/p1", kStored);
  auto get = Run({"cluster", "corvane-ingress-preset", "get", "p1"});
  ASSERT_EQ(get.status, 0) << get.err;
  EXPECT_NE(get.out.find("Ingress Preset"), std::string::npos);
  EXPECT_NE(get.out.find("in use count"), std::string::npos) << get.out;
}

constexpr const char* kKind = R"({"data":{"name":"jupyter","display_name":"Jupyter","description":"d"}})";

// Display name and description are in each body; the other members appear only when their flag is
// given, with false and "" sent as such. The JSON flags become real objects and arrays, not
// strings, while --icon and --logo take a plain address that is wrapped as an object with a url
// member.
TEST_F(CatalogueNetnsTest, WorkspaceKindCreateBuildsItsRequestFromTheFlagsGiven) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
  } cases[] = {
      {{}, R"({"description":"D","display_name":"J"})"},
      {{"--hidden=false", "--deprecated", "--home-pvc", "", "--deprecation-message", "old"},
       R"({"deprecated":true,"deprecation_message":"old","description":"D","display_name":"J","hidden":false,"home_pvc":""})"},
      {{"--culling", R"({"enabled":true,"max_inactive_seconds":600})"},
       R"({"culling":{"enabled":true,"max_inactive_seconds":600},"description":"D","display_name":"J"})"},
      {{"--ide-type", "emacs", "--icon", "https://i/x.png", "--logo", "https://i/l.png", "--pod-sizes",
        R"([{"compute_pool":"p","cpu":"2","memory":"4Gi","display_name":"S","gpu_count":1}])", "--data-pvcs",
        R"([{"mount_path":"/data","pvc_name":"d"}])", "--pod-metadata", R"({"labels":{"a":"b"}})"},
       R"({"data_pvcs":[{"mount_path":"/data","pvc_name":"d"}],"description":"D","display_name":"J",)"
       R"("icon":{"url":"https://i/x.png"},"ide_type":"emacs","logo":{"url":"https://i/l.png"},)"
       R"("pod_metadata":{"labels":{"a":"b"}},"pod_sizes":[{"compute_pool":"p","cpu":"2","display_name":"S","gpu_count":1,"memory":"4Gi"}]})"},
  };
  // The expected bodies have their members in alphabetical order at each depth, whatever the order
  // on the command line: in the pod size, memory is given before display_name and comes last in
  // the request.
  for (const auto& c : cases) {
    Answer("POST", "/workspace-kinds", kKind, 201);
    auto r =
        Run(withWords({"cluster", "workspace-kind", "create", "--display-name", "J", "--description", "D"}, c.flags));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SentLines().back(), "POST /tarnwell/workspace-kinds");
    EXPECT_EQ(Sent().back().body, c.body);
    EXPECT_EQ(firstLineOf(r.out), "Workspace Kind created successfully");
  }

  // These are the flags whose value is parsed as JSON; "[{" is cut off and so fails for each. The
  // count taken before the run is compared afterwards, as the create runs above have already left
  // requests behind.
  for (const char* flag : {"pod-sizes", "data-pvcs", "culling", "pod-metadata"}) {
    size_t before = Sent().size();
    auto r = Run({"cluster", "workspace-kind", "create", "--display-name", "J", "--description", "D",
                  std::string("--") + flag, "[{"});
    EXPECT_EQ(r.status, 1);
    // The fixed text with its two dashes is 26 characters and the colon one more, hence 27 plus
    // the name: 34 for "culling". Cutting there keeps the parser's own wording out of the
    // comparison.
    EXPECT_EQ(firstLineOf(r.err).substr(0, 27 + std::string(flag).size()),
              std::string("Error: invalid JSON for --") + flag + ":")
        << r.err;
    EXPECT_EQ(Sent().size(), before);
  }
}

TEST_F(CatalogueNetnsTest, WorkspaceKindsSendTheTeamExceptOnDelete) {
  // The five answers differ in method or path, so they can all be queued up front; each run finds
  // its own.
  Answer("GET", "/workspace-kinds", listPage(R"({"name":"jupyter","display_name":"Jupyter"})", false));
  Answer("GET", "/workspace-kinds/jupyter", kKind);
  Answer("POST", "/workspace-kinds", kKind, 201);
  Answer("PUT", "/workspace-kinds/jupyter", kKind);
  Answer("DELETE", "/workspace-kinds/jupyter", "", 204);
  // The words that the runs share. withWords takes its first argument by value, so each call
  // extends a copy and this vector stays as it is.
  const std::vector<std::string> team = {"--team", kTeam, "cluster", "workspace-kind"};
  auto list = Run(withWords(team, {"list"}));
  auto get = Run(withWords(team, {"get", "jupyter"}));
  auto create = Run(withWords(team, {"create", "--display-name", "J", "--description", "D"}));
  auto update =
      Run(withWords(team, {"update", "jupyter", "--body", R"({"display_name":"X","description":"Y","name":"other"})"}));
  auto del = Run(withWords(team, {"delete", "jupyter"}));
  // Goes over pointers so that the results are not copied; all five are checked before their
  // output is looked at.
  for (auto* r : {&list, &get, &create, &update, &del}) EXPECT_EQ(r->status, 0) << r->err;
  const std::string q = std::string("team=") + kTeam;
  // Here the team comes before the page, the other way round from the inference endpoints. The
  // order of the runs matters beyond this comparison: the body check that follows takes index 3,
  // which is the PUT.
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{
                "GET /tarnwell/workspace-kinds?" + q + "&page=1", "GET /tarnwell/workspace-kinds/jupyter?" + q,
                "POST /tarnwell/workspace-kinds?" + q, "PUT /tarnwell/workspace-kinds/jupyter?" + q,
                "DELETE /tarnwell/workspace-kinds/jupyter"}));
  // The kind is the argument; a name inside the body is not a member.
  EXPECT_EQ(Sent()[3].body, R"({"description":"Y","display_name":"X"})");
  EXPECT_EQ(firstLineOf(update.out), "Workspace Kind updated successfully");
  EXPECT_EQ(del.out, "Workspace Kind deleted successfully\n");
  EXPECT_NE(list.out.find("Workspace Kinds"), std::string::npos);
  EXPECT_NE(get.out.find("Workspace Kind"), std::string::npos);

  // The compared text, from "Error" to the space after "--body:", is 32 characters long. What the
  // parser says after it is left open.
  auto bad = Run({"cluster", "workspace-kind", "update", "jupyter", "--body", "display_name=X"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.substr(0, 32), "Error: invalid JSON for --body: ") << bad.err;
  // Still the five requests of the runs above, so the bad body was refused before anything went to
  // the service.
  EXPECT_EQ(Sent().size(), 5u);
}

// Reading commands and writing ones alike end with status 1 and empty output, so a script cannot
// take a placeholder for a success. An extra word after a placeholder group does not change the
// error.
TEST_F(CatalogueNetnsTest, PlaceholdersAnswerNotYetImplementedAndSendNothing) {
  struct Case {
    // Complete command lines with their own -c, since Run is told below not to add one. That lets
    // a case put a word after the cluster flag, as "extra" does.
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"cluster", "federation", "get", "x", "-c", "c1"}, "Error: not yet implemented\n"},
      {{"cluster", "kserve", "runtime", "-c", "c1", "extra"}, "Error: not yet implemented\n"},
      {{"cluster", "trainjob", "runtime", "-c", "c1"}, "Error: not yet implemented\n"},
      {{"cluster", "workspace-preset", "list", "-c", "c1"}, "Error: not yet implemented\n"},
      {{"cluster", "workspace-preset", "delete", "x", "-c", "c1"}, "Error: not yet implemented\n"},
      {{"cluster", "federation", "update", "x", "-c", "c1"}, "Error: not yet implemented\n"},
      {{"cluster", "federation", "create", "-c", "c1"}, "Error: not yet implemented\n"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args, std::nullopt, false);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // The usual checks still come first: a missing argument or a missing --cluster is reported in
  // place of the placeholder's error.
  auto noArg = Run({"cluster", "federation", "get", "-c", "c1"}, std::nullopt, false);
  EXPECT_EQ(noArg.status, 1);
  EXPECT_EQ(firstLineOf(noArg.err), "Error: accepts 1 arg(s), received 0");
  auto noCluster = Run({"cluster", "workspace-preset", "create"}, std::nullopt, false);
  EXPECT_EQ(noCluster.status, 1);
  EXPECT_EQ(firstLineOf(noCluster.err), R"(Error: required flag(s) "cluster" not set)");
  // Looks at all requests and not at Sent(), which keeps only those below /tarnwell. A cluster
  // look-up or a token exchange would therefore fail this check too.
  EXPECT_TRUE(fake_->Requests().empty());
}

// Uses no fixture, so this test sets up no signed-in profile and no fake service. Each entry names
// a command by its words and lists texts of its help, flag names and descriptions included, so
// rewording a description means changing it here as well.
TEST(CatalogueHelpTest, HelpOfTheGroupsAndLeaves) {
  helptest::ExpectEachHelp({
      {.words = {"cluster", "trainjob"}, .more = {"Manage training jobs", "runtime", "Manage TrainJob runtime"}},
      {.words = {"cluster", "kserve"}, .more = {"Manage KServe runtime", "runtime"}},
      {.words = {"cluster", "corvane-ingress-preset", "update"},
       .more = {"Update a Corvane ingress preset by uid. The preset is read first and\n"
                "only the flags given are changed before it is replaced.",
                "update [uid]", "--exempt-paths strings", "exempt paths (comma-separated)", "--hidden",
                "hide the preset", "--metallb-address-pool string", "--labels string", "labels as JSON object",
                "--ingress-type string", "ingress type", "--auth-mode string"}},
      {.words = {"cluster", "workspace-kind", "update"},
       .more = {"Replace a workspace kind with the full WorkspaceKindRequest given as --body JSON.", "update [name]",
                "--body string", "full workspace kind as JSON (required)"}},
      {.words = {"cluster", "workspace-kind", "create"},
       .more = {"Create a workspace kind", "--home-pvc string", "home PVC (defaults to user-homes)",
                "--pod-sizes string", "pod sizes as JSON array", "--deprecated", "mark as deprecated",
                "--culling string", "culling config as JSON"}},
      {.words = {"cluster", "blueprint", "get"},
       .more = {"Get a blueprint", "get [blueprint-id]", "-c, --cluster string"}},
      {.words = {"cluster", "federation"},
       .more = {"Manage cluster federation", "List federations", "Update a federation"}},
  });
}

}  // namespace
}  // namespace zrk::cmd
