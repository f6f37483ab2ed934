#pragma once
// The job commands: job scripts, job-script templates and job submissions
// of the platform's job-script service, and the pieces of them that stand
// on their own.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cmd/commands.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "internal/output/output.hpp"
#include "sdk/job/job.hpp"

namespace zrk::cmd {

// The list filters shared by the three list commands: --search/-s,
// --limit/-l, --offset/-o, --sort-field, --sort-ascending,
// --sort-descending, --user-only, --include-archived.
struct ListFlags {
  cli::StringFlag search;
  cli::IntFlag limit, offset;
  cli::StringFlag sortField;
  cli::BoolFlag sortAscending, sortDescending, userOnly, includeArchived;
};
ListFlags addCommonListFlags(cli::Command& cmd);

// The query parameters of the common list flags that were given, whatever
// their values (so --user-only=false still sends user_only=true);
// --sort-descending wins over --sort-ascending.
std::map<std::string, std::string> collectListParams(const cli::Command& cmd, const ListFlags& flags);

// The fields shared by the three update commands: --name and --description
// (of the noun), --json-file/-f.
struct UpdateFieldFlags {
  cli::StringFlag name, description, jsonFile;
};
UpdateFieldFlags addUpdateFieldFlags(cli::Command& cmd, std::string_view noun);

// The body an update starts from: the object of --json-file when given
// (null gives an empty body), else --name and --description when given.
// Fails as "reading JSON file: ..." or "invalid JSON file: ...".
Expected<job::Body> loadJobUpdateFields(const cli::Command& cmd, const UpdateFieldFlags& flags);

// An answer's body as JSON; fails as "parsing response: ...". The licence
// commands, over the same record services, use it too.
Expected<json::Value> parseRecordResponse(const std::string& raw);

// The record answer of a call handed to `render` once parsed; a failed
// call or an unparsable body fails as it is.
Status renderRecord(const Expected<std::string>& raw, const std::function<Status(const json::Value&)>& render);

// A list answer rendered as RenderList renders its document, the elements of
// its array read one at a time, each made into its row or its --json text:
// the answer is held as its text. A failed call or an unparsable body fails
// as renderRecord fails.
Status renderListAnswer(const output::Formatter& f, const Expected<std::string>& raw, std::string_view title,
                        const std::vector<std::string>& columns);

// "<Noun> '<subject>' <done> successfully" with the noun's first letter in
// upper case ("Job script 'x' created successfully"), for the job and
// licence commands.
std::string recordMessage(std::string_view noun, std::string_view subject, std::string_view done);

}  // namespace zrk::cmd
