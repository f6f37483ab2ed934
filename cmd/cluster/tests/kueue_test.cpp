// cluster kueue: the row helpers, and the commands run as the built program
// against the loopback cluster service.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/cluster/cluster_kueue.hpp"
#include "cmd/cluster/cluster_namespace_team.hpp"
#include "cmd/cluster/tests/cluster_cmd_support.hpp"
#include "cmd/tests/help_harness.hpp"
#include "core/json/json.hpp"
#include "sdk/tarnwell/response.hpp"

namespace zrk::cmd {
namespace {

namespace api = tarnwellapi;

// Checks the kueue commands from the inside out. The helpers that turn records into table rows are
// called directly with this fixed clock, so ages such as "2d" come out the same on each run. The
// page walker is driven through a callback, the help texts are compared, and the last tests run
// the program against a loopback service. Those runs use the real clock, so their records have no
// timestamp or one that does not parse. Commands that work in a namespace take it from
// --namespace, or look it up from the team's label.
const Time kNow = Time::Date(2025, 6, 15, 12, 0, 0, 0, 0);

// Gives the timestamp that lies d before kNow, as text for age to parse back. Fractions must
// survive the formatting: 59900 ms before noon has to stay 11:59:00.1, because a stamp cut to
// 11:59:00 would read as "1m" and not "59s".
std::string ago(std::chrono::nanoseconds d) { return kNow.Add(-d).Format(); }

// One unit is shown and the rest is cut off, not rounded. Seconds run up to 59, minutes up to 59,
// hours up to 47, and days start at 48 hours: 47h59m gives "47h" and 71h gives "2d". A time in the
// future counts as "0s". The stamp with +02:00 is 11:59:30 in UTC, hence 30 seconds.
TEST(KueueAgeTest, CutsEachUnitAndKeepsWhatDoesNotParse) {
  using namespace std::chrono;
  struct Case {
    // An absent stamp and an empty one both give an empty cell. Other text that does not parse is
    // returned unchanged, so the user still sees what the service sent.
    std::optional<std::string> ts;
    std::string want;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {ago(seconds(30)), "30s"},
      {ago(milliseconds(59900)), "59s"},
      {ago(seconds(60)), "1m"},
      {ago(seconds(90)), "1m"},
      {ago(seconds(119)), "1m"},
      {ago(minutes(60)), "1h"},
      {ago(hours(3) + minutes(59)), "3h"},
      {ago(hours(47)), "47h"},
      {ago(hours(47) + minutes(59)), "47h"},
      {ago(hours(48)), "2d"},
      {ago(hours(49)), "2d"},
      {ago(hours(71)), "2d"},
      {ago(hours(72)), "3d"},
      {ago(hours(24 * 10)), "10d"},
      {kNow.Add(seconds(5)).Format(), "0s"},           // clock skew
      {"2025-06-15T13:59:30+02:00", "30s"},            // another offset, same instant rule
      {"2025-06-15T11:59:29.5Z", "30s"},               // a fraction
      {"2024-01-02 03:04:05", "2024-01-02 03:04:05"},  // not RFC 3339
      {"yesterday", "yesterday"},
  };
  // An absent stamp has no text to print in a failure message, so a marker takes its place.
  for (const auto& c : cases) EXPECT_EQ(age(c.ts, kNow), c.want) << c.ts.value_or("<absent>");
}

// Hours are the largest unit, so they can pass 24: 93784 is 26 * 3600 + 3 * 60 + 4, which gives
// "26h3m4s". Once a larger unit is shown, the smaller ones stay even at zero, as in "1m0s". A
// negative value gets one sign in front.
TEST(KueueWaitTest, LargestUnitFirstWithoutDays) {
  struct Case {
    // The lowest 64-bit value is among the cases because its magnitude does not fit in the same
    // type. Simply negating it would overflow, so the helper has to form the magnitude another
    // way.
    std::int64_t s;
    std::string want;
  } cases[] = {
      {0, "0s"},
      {45, "45s"},
      {59, "59s"},
      {60, "1m0s"},
      {90, "1m30s"},
      {3599, "59m59s"},
      {3600, "1h0m0s"},
      {3725, "1h2m5s"},
      {7200, "2h0m0s"},
      {93784, "26h3m4s"},
      {-90, "-1m30s"},
      {-5, "-5s"},
      {INT64_MIN, "-2562047788015215h30m8s"},
  };
  for (const auto& c : cases) EXPECT_EQ(waitDuration(c.s), c.want) << c.s;
}

// Lets the cases below be written as JSON, through the same decoder that reads replies. The check
// is a non-fatal one because the fatal macros cannot be used in a function that returns a value;
// the text is printed to show which case was bad.
std::vector<api::ResourceGroupSpec> groups(const std::string& text) {
  std::vector<api::ResourceGroupSpec> g;
  EXPECT_TRUE(json::DecodeInto(std::string_view(text), g)) << text;
  return g;
}

// Resources are sorted by name inside a flavor, while groups and flavors keep the order they
// arrived in. With two flavors, cpu and memory appear twice: "cpu=8 memory=32Gi cpu=4
// memory=16Gi". Amounts are not added up, and borrowing limits do not show.
TEST(KueueQuotaTest, SortsWithinEachFlavorOnly) {
  struct Case {
    // No groups, an empty list, and groups without flavors or resources must all end as an empty
    // string, so each optional level has to be checked before it is read.
    std::optional<std::vector<api::ResourceGroupSpec>> groups;
    std::string want;
  } cases[] = {
      {std::nullopt, ""},
      {groups("[]"), ""},
      {groups(R"([{},{"flavors":[{"flavor":"a"}]}])"), ""},
      {groups(R"([{"flavors":[{"flavor":"a","resources":{"nvidia.com/gpu":"8","cpu":"64","memory":"512Gi"}}]}])"),
       "cpu=64 memory=512Gi nvidia.com/gpu=8"},
      {groups(R"([{"flavors":[{"flavor":"big","resources":{"memory":"32Gi","cpu":"8"}},
                               {"flavor":"small","resources":{"cpu":"4","memory":"16Gi"}}]},
                  {"covered_resources":["pods"],"flavors":[{"flavor":"p","resources":{"pods":"10"},
                   "borrowing_limits":{"pods":"2"}}]}])"),
       "cpu=8 memory=32Gi cpu=4 memory=16Gi pods=10"},
  };
  for (const auto& c : cases) EXPECT_EQ(quotaSummary(c.groups), c.want);
}

template <class T>
std::vector<T> records(const std::string& text) {
  // The text must be a JSON array, even for one record. Members left out of an object stay absent
  // in the decoded record, which is what the row tests depend on.
  std::vector<T> v;
  EXPECT_TRUE(json::DecodeInto(std::string_view(text), v)) << text;
  return v;
}

// The table's rows of the records, each made by the view's row function at kNow.
template <class T>
std::vector<output::Map> rowsOf(const std::vector<T>& records, output::Map (*row)(const T&, const Time&)) {
  std::vector<output::Map> rows;
  // Passes the fixed time to each row function, so the age cells can be compared exactly.
  for (const auto& r : records) rows.push_back(row(r, kNow));
  return rows;
}

TEST(KueueRowsTest, TextCellsWithAbsentFieldsEmpty) {
  // 90 seconds before the fixed time, so the age cells made from it read "1m".
  const std::string created = ago(std::chrono::seconds(90));
  auto cq = rowsOf(records<api::ClusterQueueResponse>(
                       R"([{"name":"a","cohort":"c","active":false,"queueing_strategy":"BestEffortFIFO",
                                      "created_at":")" +
                       created + R"(","workloads":{"admitted":2,"reserving":0},
                                      "resource_groups":[{"flavors":[{"flavor":"f","resources":{"cpu":"8"}}]}]},
                                     {"name":"b"}])"),
                   clusterQueueRow);
  // The rows are read by index below, so a wrong count has to end the test first.
  ASSERT_EQ(cq.size(), 2u);
  // Here workloads is present but has no pending count, so that cell is there and empty. A count
  // of zero is printed as "0", which keeps it apart from an unknown one.
  EXPECT_EQ(cq[0], (output::Map{{"name", "a"},
                                {"cohort", "c"},
                                {"active", "false"},
                                {"pending", ""},
                                {"admitted", "2"},
                                {"reserving", "0"},
                                {"quota", "cpu=8"},
                                {"strategy", "BestEffortFIFO"},
                                {"age", "1m"}}));
  // No workloads: no count keys at all.
  EXPECT_EQ(cq[1],
            (output::Map{{"name", "b"}, {"cohort", ""}, {"active", ""}, {"quota", ""}, {"strategy", ""}, {"age", ""}}));

  // A local queue holds its counts directly, so a missing one leaves an empty cell and the key
  // stays. The unparsable created_at shows up as it is in the age cell.
  auto lq = rowsOf(records<api::LocalQueueResponse>(
                       R"([{"name":"q","namespace":"n","cluster_queue":"cq","active":true,"pending_workloads":1,
                                    "admitted_workloads":0,"created_at":"bad"}])"),
                   localQueueRow);
  EXPECT_EQ(lq, (std::vector<output::Map>{{{"name", "q"},
                                           {"namespace", "n"},
                                           {"cluster_queue", "cq"},
                                           {"active", "true"},
                                           {"pending", "1"},
                                           {"admitted", "0"},
                                           {"reserving", ""},
                                           {"age", "bad"}}}));

  // The row has no namespace, and local_queue becomes "queue". Numbers turn into text: the
  // priority keeps its sign, and 3725 seconds goes through the wait formatter to "1h2m5s". The
  // second record shows that each absent field gives an empty cell, not a zero.
  auto wl = rowsOf(records<api::WorkloadResponse>(
                       R"([{"name":"w","namespace":"n","local_queue":"q","cluster_queue":"cq","state":"pending",
                                  "priority":-3,"wait_duration_seconds":3725,"created_at":")" +
                       created + R"("},
                                 {"name":"v","namespace":"n"}])"),
                   workloadRow);
  EXPECT_EQ(wl, (std::vector<output::Map>{{{"name", "w"},
                                           {"queue", "q"},
                                           {"cluster_queue", "cq"},
                                           {"state", "pending"},
                                           {"priority", "-3"},
                                           {"wait", "1h2m5s"},
                                           {"age", "1m"}},
                                          {{"name", "v"},
                                           {"queue", ""},
                                           {"cluster_queue", ""},
                                           {"state", ""},
                                           {"priority", ""},
                                           {"wait", ""},
                                           {"age", ""}}}));

  // The started cell is an age, not a date: 50 hours is past the 48-hour limit and gives "2d".
  auto pods =
      rowsOf(records<api::WorkloadPodInfo>(R"([{"name":"p","phase":"Running","ready":true,"node":"n1","started_at":")" +
                                           ago(std::chrono::hours(50)) + R"("}])"),
             workloadPodRow);
  EXPECT_EQ(pods, (std::vector<output::Map>{
                      {{"name", "p"}, {"phase", "Running"}, {"ready", "true"}, {"node", "n1"}, {"started", "2d"}}}));

  // The last_seen cell must be made from lastTimestamp. The first timestamp is set to "x", which
  // would show up unchanged in the cell if the row read the wrong member.
  auto ev =
      rowsOf(records<api::KueueEvent>(R"([{"type":"Normal","reason":"Admitted","count":2,"lastTimestamp":")" +
                                      ago(std::chrono::seconds(5)) + R"(","message":"ok","firstTimestamp":"x"},{}])"),
             workloadEventRow);
  EXPECT_EQ(ev,
            (std::vector<output::Map>{
                {{"type", "Normal"}, {"reason", "Admitted"}, {"count", "2"}, {"last_seen", "5s"}, {"message", "ok"}},
                {{"type", ""}, {"reason", ""}, {"count", ""}, {"last_seen", ""}, {"message", ""}}}));
}

// The lists of these commands walk pages with the services' walker: a
// service that keeps reporting more is given up after 100000 pages, with an
// error rather than a partial list. (A hundred thousand requests are too slow for
// an end-to-end run.)
TEST(KueuePageWalkTest, AnEndlessListFailsAfterTheBound) {
  std::int64_t fetched = 0;
  // The callback stands in for the service. It hands over one record per page and sets HasMore
  // each time, so the walker's own limit is what ends the loop.
  auto all = tarnwell::Pages<api::ClusterQueueResponse>(
                 Context::Background(),
                 [&](const Context&, std::int64_t page,
                     json::FunctionRef<Status(api::ClusterQueueResponse&)> each) -> Expected<api::Pagination> {
                   ++fetched;
                   // Page numbers have to start at 1 and rise by one, with no page skipped or
                   // asked for twice.
                   EXPECT_EQ(page, fetched);
                   api::ClusterQueueResponse q;
                   // An error from the receiver ends the page and is passed up, as a real fetch
                   // function has to do.
                   if (auto s = each(q); !s) return Fail(s.error());
                   api::Pagination p;
                   p.HasMore = true;
                   return p;
                 })
                 .All();
  // The error is read on the next line, and it exists only if the walk failed.
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Text(), "too many pages: the service still reported more after 100000 pages");
  // The limit is exact: the walker makes the 100000th request and does not start another.
  EXPECT_EQ(fetched, 100000);
}

TEST(KueueHelpTest, UseLinesShortTextsAndFlags) {
  // Shared by the five commands that work in a namespace. The default it mentions is the team
  // look-up that the later tests run.
  const std::pair<std::string, std::string> ns = {"--namespace string",
                                                  "namespace to read (defaults to the --team's namespace)"};
  helptest::ExpectEachHelp(
      {
          {{"kueue", "status"}, "status", "Show whether Kueue is installed and ready", {}},
          {{"kueue", "cluster-queue", "list"},
           "list",
           "List ClusterQueues",
           {{"--cohort string", "only queues in this cohort"},
            {"--status string", "only queues in this state, such as Active"}}},
          {{"kueue", "local-queue", "list"},
           "list",
           "List LocalQueues",
           {ns, {"--cluster-queue string", "only queues feeding this ClusterQueue"}}},
          {{"kueue", "workload", "list"},
           "list",
           "List the Workloads in a namespace",
           {ns, {"--state string", "only workloads in this state, such as pending or admitted"}}},
          {{"kueue", "workload", "get"}, "get [name]", "Get a Workload", {ns}},
          {{"kueue", "workload", "pods"}, "pods [name]", "List the pods a Workload runs", {ns}},
          {{"kueue", "workload", "events"},
           "events [name]",
           "List the events of a Workload (why it is pending, when it was admitted)",
           {ns}},
      },
      {.under = {"cluster"}, .flags = {helptest::kClusterFlag}});
  auto root = NewRootCommand();
  cli::Command* kueue = root->Find({"cluster", "kueue"});
  // The checks below read through this pointer, so a missing group has to stop the test.
  ASSERT_NE(kueue, nullptr);
  EXPECT_EQ(kueue->shortHelp, "Inspect Kueue queues and workloads");
  // The long help has to name the permission the user needs, with its quotes.
  EXPECT_NE(kueue->longHelp.find("\"kueue:read\""), std::string::npos);
  // Collected in order, so the comparison also fixes the sequence shown to the user, with status
  // first.
  std::vector<std::pair<std::string, std::string>> children;
  for (auto* c : kueue->Commands()) children.emplace_back(std::string(c->Name()), c->shortHelp);
  EXPECT_EQ(children,
            (std::vector<std::pair<std::string, std::string>>{{"status", "Show whether Kueue is installed and ready"},
                                                              {"cluster-queue", "Inspect Kueue ClusterQueues"},
                                                              {"local-queue", "Inspect Kueue LocalQueues"},
                                                              {"workload", "Inspect Kueue Workloads"}}));
  // The workload group has the most subcommands, and their order is pinned here by name.
  std::vector<std::string> workload;
  for (auto* c : kueue->Child("workload")->Commands()) workload.emplace_back(c->Name());
  EXPECT_EQ(workload, (std::vector<std::string>{"list", "get", "pods", "events"}));
}

// ---- the commands -----------------------------------------------------------

constexpr const char* kKueueTeam = "0b3c7a5e-1f2d-4c6b-9a8e-7d6c5b4a3f21";
// Marks a last page: without has_more the walk stops after one request.
const std::string kKueueEnd = R"({"current_page_size":1,"page_size":20})";

// Builds a list reply around raw JSON items. The caller provides the commas between items, and may
// pass another pagination object when a walk should go on.
std::string kueuePage(const std::string& items, const std::string& pagination = kKueueEnd) {
  return R"({"data":[)" + items + R"(],"pagination":)" + pagination + "}";
}

// Adds the namespace list that a --team look-up reads before the actual request.
class KueueNetnsTest : public clustertest::ClusterCommandNetnsTest {
 protected:
  // The cluster's namespaces: "team-ns" is the team's.
  void AnswerNamespaces() {
    // The unlabelled namespace comes first, so a look-up that just took the first entry would pick
    // "other" and send its request to the wrong path. The match has to be made on the team label's
    // value.
    Answer("GET", "/namespace",
           kueuePage(R"({"name":"other","labels":{}},{"name":"team-ns","labels":{")" + teamLabelKey() + R"(":")" +
                     kKueueTeam + R"("}})"));
  }
};

TEST_F(KueueNetnsTest, StatusIsAFieldTableOrTheRecord) {
  // The title and a field name are enough here; the exact drawing of tables is checked in the list
  // tests.
  Answer("GET", "/kueue/status", R"({"data":{"installed":true,"ready":false,"version":"v0.9"}})");
  auto r = Run({"cluster", "kueue", "status"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/kueue/status"}));
  EXPECT_NE(r.out.find("Kueue Status"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("installed"), std::string::npos) << r.out;

  // This reply leaves out ready. JSON output must leave it out as well and not fill in false,
  // which would claim something the service did not say.
  Answer("GET", "/kueue/status", R"({"data":{"installed":true,"version":"v0.9"}})");
  r = Run({"cluster", "kueue", "status", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"installed\": true,\n  \"version\": \"v0.9\"\n}\n");
}

TEST_F(KueueNetnsTest, ClusterQueueTableAndJSON) {
  // The first record fills most columns and the second has nothing but a name, so one table shows
  // both full and empty cells.
  const std::string items =
      R"({"name":"cq1","cohort":"c","active":true,"queueing_strategy":"StrictFIFO","stop_policy":"None",
          "workloads":{"pending":3,"admitted":1},
          "resource_groups":[{"flavors":[{"flavor":"f","resources":{"nvidia.com/gpu":"8","cpu":"64"}}]}]},
         {"name":"cq2"})";
  Answer("GET", "/kueue/cluster-queues", kueuePage(items));
  auto r = Run({"cluster", "kueue", "cluster-queue", "list", "--cohort", "c", "--status", "Active"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Both filters become query parameters under their own names, followed by the page number.
  EXPECT_EQ(SentLines(),
            (std::vector<std::string>{"GET /tarnwell/kueue/cluster-queues?cohort=c&status=Active&page=1"}));
  // Empty and missing cells are both drawn as "-": cq1 has no reserving count, and cq2 has no
  // counts at all. The quota cell lists cpu before nvidia.com/gpu although the reply has them the
  // other way round.
  EXPECT_EQ(r.out,
            R"(╭──────────────────────────────────────────────────────────────────────────────────────────────────────╮
│ Cluster Queues                                                                                       │
├──────┬────────┬────────┬─────────┬──────────┬───────────┬─────────────────────────┬────────────┬─────┤
│ Name │ Cohort │ Active │ Pending │ Admitted │ Reserving │ Quota                   │ Strategy   │ Age │
├──────┼────────┼────────┼─────────┼──────────┼───────────┼─────────────────────────┼────────────┼─────┤
│ cq1  │ c      │ true   │ 3       │ 1        │ -         │ cpu=64 nvidia.com/gpu=8 │ StrictFIFO │ -   │
│ cq2  │ -      │ -      │ -       │ -        │ -         │ -                       │ -          │ -   │
╰──────┴────────┴────────┴─────────┴──────────┴───────────┴─────────────────────────┴────────────┴─────╯
)");

  // Another reply is queued for the second run, since each run makes a request of its own.
  Answer("GET", "/kueue/cluster-queues", kueuePage(items));
  r = Run({"cluster", "kueue", "cluster-queue", "list", "-j"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The records as received, not the rows.
  EXPECT_NE(r.out.find("\"stop_policy\": \"None\""), std::string::npos) << r.out;
  // The quota text exists in the table rows alone, so finding it here would mean JSON mode printed
  // rows.
  EXPECT_EQ(r.out.find("\"quota\""), std::string::npos) << r.out;
}

// A namespace alone selects the path under that namespace. As soon as --cluster-queue is given,
// the cluster-wide path is used, and a known namespace moves into the query. With neither, the
// cluster-wide path lists everything. A team stands for its namespace and follows the same rules
// after the look-up.
TEST_F(KueueNetnsTest, LocalQueueListPicksTheOperationByItsFilters) {
  struct Case {
    std::vector<std::string> words;
    // The full sequence of requests, look-up included. The query name is clusterQueue, spelled
    // differently from both the flag and the record's cluster_queue.
    std::vector<std::string> sent;
  } cases[] = {
      {{"--namespace", "n1"}, {"GET /tarnwell/kueue/namespaces/n1/local-queues?page=1"}},
      {{"--namespace", "n1", "--cluster-queue", "q"},
       {"GET /tarnwell/kueue/local-queues?clusterQueue=q&namespace=n1&page=1"}},
      {{"--cluster-queue", "q"}, {"GET /tarnwell/kueue/local-queues?clusterQueue=q&page=1"}},
      {{}, {"GET /tarnwell/kueue/local-queues?page=1"}},
      {{"--team", kKueueTeam},
       {"GET /tarnwell/namespace?page=1", "GET /tarnwell/kueue/namespaces/team-ns/local-queues?page=1"}},
      // --namespace wins over the team's namespace: no namespace look-up.
      {{"--team", kKueueTeam, "--namespace", "n2"}, {"GET /tarnwell/kueue/namespaces/n2/local-queues?page=1"}},
      {{"--team", kKueueTeam, "--cluster-queue", "q"},
       {"GET /tarnwell/namespace?page=1", "GET /tarnwell/kueue/local-queues?clusterQueue=q&namespace=team-ns&page=1"}},
  };
  for (const auto& c : cases) {
    const size_t before = SentLines().size();
    // Queued in each case, even where no look-up is expected; whether one took place is judged
    // from the request lines.
    AnswerNamespaces();
    const std::string item = R"({"name":"lq","namespace":"n","cluster_queue":"q","active":true,"pending_workloads":2})";
    // Each path the command could choose gets the same answer. A wrong choice then shows up as a
    // wrong request line and not as an error about a path with no reply.
    Answer("GET", "/kueue/local-queues", kueuePage(item));
    Answer("GET", "/kueue/namespaces/n1/local-queues", kueuePage(item));
    Answer("GET", "/kueue/namespaces/n2/local-queues", kueuePage(item));
    Answer("GET", "/kueue/namespaces/team-ns/local-queues", kueuePage(item));
    std::vector<std::string> words = {"cluster", "kueue", "local-queue", "list"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto r = Run(words);
    EXPECT_EQ(r.status, 0) << r.err;
    auto all = SentLines();
    // Compares just this case's requests, in order, so the look-up also has to come before the
    // list.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent);
    EXPECT_NE(r.out.find("lq"), std::string::npos) << r.out;
  }
}

// Workload commands have no cluster-wide form, unlike the local queue list, so without a namespace
// or a team they must fail before asking the cluster's service.
TEST_F(KueueNetnsTest, WorkloadCommandsNeedANamespace) {
  struct Case {
    std::vector<std::string> words;
  } cases[] = {
      {{"workload", "list"}},
      {{"workload", "get", "w"}},
      {{"workload", "pods", "w"}},
      {{"workload", "events", "w"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"cluster", "kueue"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto r = Run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The whole of stderr is compared, so no usage text may follow the message.
    EXPECT_EQ(r.err, "Error: --namespace or --team is required\n");
  }
  // The cluster was looked up each time; the cluster's service was not asked.
  EXPECT_EQ(fake_->RequestsTo("/cluster/graphql").size(), 4u);
  EXPECT_TRUE(SentLines().empty());

  // A team without a namespace here fails with the look-up's message; the
  // cluster-wide list is not tried instead.
  Answer("GET", "/namespace", kueuePage(R"({"name":"other","labels":{}})"));
  auto r = Run({"cluster", "kueue", "local-queue", "list", "--team", kKueueTeam});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("Error: team ") + kKueueTeam +
                       " has no namespace on this cluster (is the team added to it?)\n");
  // The look-up is the single request: once it finds nothing, no list request may follow.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{"GET /tarnwell/namespace?page=1"}));
}

TEST_F(KueueNetnsTest, WorkloadViews) {
  // The record has no cluster queue and no creation time, so those cells are drawn as "-". The
  // wait of 3725 seconds is formatted as in the helper test.
  Answer(
      "GET", "/kueue/namespaces/n1/workloads",
      kueuePage(
          R"({"name":"w1","namespace":"n1","local_queue":"lq","state":"pending","priority":5,"wait_duration_seconds":3725})"));
  auto r = Run({"cluster", "kueue", "workload", "list", "--namespace", "n1", "--state", "pending"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(╭──────────────────────────────────────────────────────────────────╮
│ Workloads                                                        │
├──────┬───────┬───────────────┬─────────┬──────────┬────────┬─────┤
│ Name │ Queue │ Cluster Queue │ State   │ Priority │ Wait   │ Age │
├──────┼───────┼───────────────┼─────────┼──────────┼────────┼─────┤
│ w1   │ lq    │ -             │ pending │ 5        │ 1h2m5s │ -   │
╰──────┴───────┴───────────────┴─────────┴──────────┴────────┴─────╯
)");

  // Replies are matched by method and path, so this one may be queued before the namespaces
  // although the program asks for the namespaces first.
  Answer("GET", "/kueue/namespaces/team-ns/workloads/w1",
         R"({"data":{"name":"w1","namespace":"team-ns","state":"admitted"}})");
  AnswerNamespaces();
  r = Run({"cluster", "kueue", "workload", "get", "w1", "--team", kKueueTeam});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Workload"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("admitted"), std::string::npos) << r.out;

  // A ready value of false has to be printed as "false"; a dash is kept for values that are
  // missing, like the start time here.
  Answer("GET", "/kueue/namespaces/n1/workloads/w1/pods",
         kueuePage(R"({"name":"p1","phase":"Running","ready":false,"node":"gpu-1"})"));
  r = Run({"cluster", "kueue", "workload", "pods", "w1", "--namespace", "n1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(╭──────────────────────────────────────────╮
│ Workload Pods                            │
├──────┬─────────┬───────┬───────┬─────────┤
│ Name │ Phase   │ Ready │ Node  │ Started │
├──────┼─────────┼───────┼───────┼─────────┤
│ p1   │ Running │ false │ gpu-1 │ -       │
╰──────┴─────────┴───────┴───────┴─────────╯
)");

  // The timestamp is not in RFC 3339 form, so the age helper returns it unchanged. That keeps the
  // table the same whatever the clock says when the program runs.
  const std::string event =
      R"({"type":"Normal","reason":"Admitted","count":1,"lastTimestamp":"2024-01-02 03:04:05","message":"Admitted by ClusterQueue cq"})";
  Answer("GET", "/kueue/namespaces/n1/workloads/w1/events", kueuePage(event));
  r = Run({"cluster", "kueue", "workload", "events", "w1", "--namespace", "n1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(╭───────────────────────────────────────────────────────────────────────────────╮
│ Workload Events                                                               │
├────────┬──────────┬───────┬─────────────────────┬─────────────────────────────┤
│ Type   │ Reason   │ Count │ Last Seen           │ Message                     │
├────────┼──────────┼───────┼─────────────────────┼─────────────────────────────┤
│ Normal │ Admitted │ 1     │ 2024-01-02 03:04:05 │ Admitted by ClusterQueue cq │
╰────────┴──────────┴───────┴─────────────────────┴─────────────────────────────╯
)");

  // JSON mode keeps the service's own member name, lastTimestamp, while last_seen belongs to the
  // table rows.
  Answer("GET", "/kueue/namespaces/n1/workloads/w1/events", kueuePage(event));
  r = Run({"cluster", "kueue", "workload", "events", "w1", "--namespace", "n1", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"lastTimestamp\": \"2024-01-02 03:04:05\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("last_seen"), std::string::npos) << r.out;

  // Checks the requests of all the runs above at once. Lists, pods and events are paged and carry
  // a page number; a single record and its look-up by name do not. The team's look-up comes right
  // before the request that needs it.
  EXPECT_EQ(SentLines(), (std::vector<std::string>{
                             "GET /tarnwell/kueue/namespaces/n1/workloads?state=pending&page=1",
                             "GET /tarnwell/namespace?page=1",
                             "GET /tarnwell/kueue/namespaces/team-ns/workloads/w1",
                             "GET /tarnwell/kueue/namespaces/n1/workloads/w1/pods?page=1",
                             "GET /tarnwell/kueue/namespaces/n1/workloads/w1/events?page=1",
                             "GET /tarnwell/kueue/namespaces/n1/workloads/w1/events?page=1",
                         }));
}

// Commands without arguments report an extra word as an unknown command, while those that take a
// name report the count they received. The namespace is given in the workload cases so that its
// own error cannot hide the one being tested.
TEST_F(KueueNetnsTest, ArgumentsAndServiceErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"status", "x"}, R"(unknown command "x" for "zrk cluster kueue status")"},
      {{"cluster-queue", "list", "x"}, R"(unknown command "x" for "zrk cluster kueue cluster-queue list")"},
      {{"workload", "list", "x", "--namespace", "n"}, R"(unknown command "x" for "zrk cluster kueue workload list")"},
      {{"workload", "get", "--namespace", "n"}, "accepts 1 arg(s), received 0"},
      {{"workload", "events", "a", "b", "--namespace", "n"}, "accepts 1 arg(s), received 2"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"cluster", "kueue"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    auto r = Run(words);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
  }
  // The loop's bad calls must be rejected without a request; the service errors below then start
  // from an empty log.
  EXPECT_TRUE(SentLines().empty());

  // The first page promises more and the second is refused. The record already received must not
  // be printed, and the user sees the status, the code and the service's message.
  Answer("GET", "/kueue/cluster-queues",
         kueuePage(R"({"name":"a"})", R"({"current_page_size":1,"page_size":1,"has_more":true})"));
  Answer("GET", "/kueue/cluster-queues", R"({"error":{"code":"forbidden","message":"missing kueue:read"}})", 403);
  auto r = Run({"cluster", "kueue", "cluster-queue", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: tarnwell-web: HTTP 403 forbidden: missing kueue:read\n");
}

}  // namespace
}  // namespace zrk::cmd
