// cluster nemo fileset upload: one local file, or every regular file under a
// local directory, sent one after another into a NeMo fileset.

#include "cmd/cluster/cluster_nemo_upload.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "cmd/cluster/cluster_nemo.hpp"
#include "cmd/cluster/cluster_training.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "core/file/file.hpp"
#include "core/file/tree.hpp"
#include "core/http/http.hpp"
#include "sdk/tarnwell/client.hpp"
#include "sdk/train/train.hpp"

namespace zrk::cmd {

namespace {

std::string_view dropOneLeadingSlash(std::string_view p) {
  if (p.starts_with('/')) p.remove_prefix(1);
  return p;
}

// The last element of a path, trailing slashes aside ("." when empty).
std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  if (p.empty()) return ".";
  if (p == "/") return "/";
  if (auto slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

}  // namespace

Expected<std::vector<UploadFile>> planUpload(const std::string& localPath, const std::string& remotePath,
                                             const std::function<void(const std::string& link)>& outside) {
  auto info = file::Stat(localPath);
  if (!info) return Fail(info.error());
  if (!info->isDir) {
    if (!info->isRegular) return Failf("{} is not a regular file", localPath);
    auto entry = file::LinkStat(localPath);
    if (!entry) return Fail(entry.error());
    std::string remote = remotePath;
    if (remote.empty() || remote.ends_with('/')) remote += baseName(localPath);
    return std::vector<UploadFile>{{localPath, std::string(dropOneLeadingSlash(remote)), info->size, entry->isLink}};
  }

  std::vector<UploadFile> plan;
  // Paths below the root start with the root's cleaned form and "/" (none
  // for "."), as the walk joins them.
  const std::string cleanRoot = file::CleanPath(localPath);
  const std::string rootPrefix = cleanRoot == "." ? "" : cleanRoot == "/" ? "/" : cleanRoot + "/";
  auto realRoot = file::RealPath(localPath);
  if (!realRoot) return Fail(realRoot.error());
  auto visit = [&](const std::string& path, bool isDir) -> Status {
    if (isDir) return {};
    auto entry = file::LinkStat(path);
    if (!entry) return Fail(entry.error());
    auto target = entry->isLink ? file::Stat(path) : entry;
    if (!target) return Fail(target.error());
    if (!target->isRegular) return {};  // devices, pipes, links to directories
    auto real = file::RealPath(path);
    if (!real) return Fail(real.error());
    if (!file::IsWithin(*real, *realRoot)) {
      if (outside) outside(path);
      return {};
    }
    std::string_view rel = path;
    if (rel.starts_with(rootPrefix)) rel.remove_prefix(rootPrefix.size());
    std::string remote = file::JoinPath(remotePath, rel);
    plan.push_back(
        {path, std::string(dropOneLeadingSlash(remote)), target->size, entry->isLink, *realRoot, std::string(rel)});
    return {};
  };
  if (auto s = file::Walk(localPath, visit); !s) return Fail(s.error());
  if (plan.empty()) return Failf("no files to upload under {}", localPath);
  return plan;
}

std::string humanBytes(std::int64_t n) {
  constexpr std::int64_t unit = 1024;
  if (n < unit) return fmt::format("{} B", n);
  std::int64_t div = unit;
  int exp = 0;
  for (std::int64_t q = n / unit; q >= unit && exp < 5; q /= unit) {
    div *= unit;
    ++exp;
  }
  return fmt::format("{:.1f} {}iB", static_cast<double>(n) / static_cast<double>(div), "KMGTPE"[exp]);
}

std::string progressLine(int index, int of, const std::string& remote, std::int64_t sent, std::int64_t size) {
  const std::int64_t pct = size > 0 ? sent * 100 / size : 100;
  return fmt::format("\r\x1b[K[{}/{}] {}  {} / {}  {}%", index, of, remote, humanBytes(sent), humanBytes(size), pct);
}

void UploadProgress::start(int index, int of, const UploadFile& file) {
  finish();  // one drawing thread at a time
  index_ = index;
  of_ = of;
  file_ = file;
  sent.store(0);
  if (!out_) return;
  stop_ = false;
  task_ = std::thread([this] { draw(); });
}

void UploadProgress::finish() {
  if (!task_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  task_.join();
}

void UploadProgress::line() {
  (void)out_->Write(progressLine(index_, of_, file_.remote, sent.load(), file_.size));  // best effort: only a display
}

void UploadProgress::draw() {
  std::unique_lock lock(mu_);
  for (;;) {
    line();
    if (wake_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stop_; })) break;
  }
  line();
  (void)out_->Write("\n");  // best effort: only a display
}

namespace {

// Reads the open file into the request body, counting what it hands over.
// The length was declared when the file was opened: a file that grows while
// it is sent fails the transfer instead of being sent cut short.
class CountingReader {
 public:
  CountingReader(file::Reader& r, std::atomic<std::int64_t>& n, const UploadFile& f) : r_(r), n_(n), f_(f) {}

  Expected<std::size_t> Read(char* buf, std::size_t want) {
    auto got = r_.Read(buf, want);
    if (!got) return got;
    n_.fetch_add(static_cast<std::int64_t>(*got));
    read_ += static_cast<std::int64_t>(*got);
    if (*got > 0 && read_ == f_.size)
      if (auto s = CheckEnd(); !s) return Fail(s.error());
    return got;
  }

  // Fails when the file holds more than its size at the open.
  Status CheckEnd() {
    if (checked_) return {};
    checked_ = true;
    char extra;
    auto more = r_.Read(&extra, 1);
    if (!more) return Fail(more.error());
    if (*more > 0) return Failf("{} grew while it was sent, from {} bytes", f_.local, f_.size);
    return {};
  }

 private:
  file::Reader& r_;
  std::atomic<std::int64_t>& n_;
  const UploadFile& f_;
  std::int64_t read_ = 0;
  bool checked_ = false;
};

// Payload of the failure of a file of the tree that, once opened, lies
// outside it: a directory on its way was swapped for a link, say.
struct LeadsOut {};

// A file of the tree, opened beneath its root without following a link on
// the way, so that what is read lies inside the tree whatever its paths name
// meanwhile. A link of the tree is followed where it leads now, when that is
// inside the tree.
Expected<file::Reader> openInTree(const file::Dir& root, const UploadFile& f) {
  if (!f.viaLink) return file::Reader::OpenBeneath(root, f.inTree, f.local);
  auto target = file::RealPath(f.local);
  if (!target) {
    const auto* os = target.error().Find<file::OSError>();
    if (os && os->errnum == ENOENT)  // it leads nowhere now
      return Fail(Error::Typed(target.error().Text(), file::NotRegular{file::Found::Nothing}, target.error()));
    return WrapFail(fmt::format("cannot check where {} leads", f.local), target.error());
  }
  if (!file::IsWithin(*target, f.within))
    return Fail(Error::Typed(fmt::format("{} now leads to {}, outside {}", f.local, *target, f.within), LeadsOut{}));
  if (*target == f.within)
    return Fail(
        Error::Typed(fmt::format("open {}: is a directory", f.local), file::NotRegular{file::Found::Directory}));
  std::string_view rel = *target;
  rel.remove_prefix(f.within == "/" ? 1 : std::min(rel.size(), f.within.size() + 1));
  return file::Reader::OpenBeneath(root, rel, f.local);
}

Expected<tarnwellapi::NemoDatasetFile> uploadOne(cli::Command& cmd, tarnwell::Client& client,
                                                 const tarnwell::Scope& scope, const std::string& name,
                                                 const file::Dir* root, const UploadFile& f, int index, int of,
                                                 UploadProgress& progress) {
  // Links are followed only where planning followed one, and the file read
  // is the one opened and checked, whatever its path names meanwhile.
  auto in = root ? openInTree(*root, f)
                 : file::Reader::OpenRegular(f.local, f.viaLink ? file::FinalLink::Follow : file::FinalLink::Refuse);
  if (!in) return Fail(in.error());
  // Sent as it is now: a file saved again since it was planned may have
  // another size.
  UploadFile now = f;
  now.size = in->Size();
  progress.start(index, of, now);
  // The line is finished before the file closes, whatever the outcome.
  struct Finisher {
    UploadProgress& p;
    ~Finisher() { p.finish(); }
  } finish{progress};
  CountingReader counting(*in, progress.sent, now);
  http::BodyReader read = [&counting](char* buf, std::size_t n) { return counting.Read(buf, n); };
  auto stored = train::NewFilesets(client).Upload(runContext(cmd), name, f.remote, std::move(read), now.size, scope);
  if (!stored) return stored;
  if (auto s = counting.CheckEnd(); !s) return Fail(s.error());
  return stored;
}

// Why a file of the tree, changed since it was planned, is left out: what
// the warning says after its path, with `outside` for one that leads out of
// the tree. Nothing when the failure is not of that kind.
std::optional<std::string> leftOut(const UploadFile& f, const Error& e, const std::string& outside) {
  if (e.Has<LeadsOut>()) return outside;
  const auto* found = e.Find<file::NotRegular>();
  if (!found) return std::nullopt;
  switch (found->found) {
    case file::Found::Nothing:
      return "it no longer exists";
    case file::Found::Directory:
      return "it is now a directory";
    case file::Found::Other:
      return "it is not a regular file any more";
    case file::Found::Link: {
      // Not opened: where it leads only picks the words.
      auto real = file::RealPath(f.local);
      if (real && !file::IsWithin(*real, f.within)) return outside;
      return "it is now a symbolic link";
    }
  }
  return std::nullopt;
}

Status runUpload(cli::Command& cmd, const cli::Args& args, const NemoLeaf& leaf,
                 const cli::StringFlag& remotePathFlag) {
  const std::string& remotePath = remotePathFlag.Get(cmd);
  const std::string linksOutside = "it links outside " + args[1];
  auto skip = [](const std::string& path, const std::string& why) {
    // Advisory: the file is left out either way.
    (void)output::Stderr().Write(fmt::format("Warning: skipping {}: {}\n", path, why));
  };
  auto plan = planUpload(args[1], remotePath, [&](const std::string& link) { skip(link, linksOutside); });
  if (!plan) return Fail(plan.error());
  // The files of a tree are opened beneath it, as it is now.
  std::optional<file::Dir> root;
  if (!plan->front().within.empty()) {
    auto opened = file::Dir::Open(plan->front().within);
    if (!opened) return Fail(opened.error());
    root = std::move(*opened);
  }

  // A large file outlasts any whole-request time-out.
  auto client = clusterClient(cmd, leaf.cluster, {tarnwell::WithHTTPClient(http::NewClient(http::ClientOptions{}))});
  if (!client) return Fail(client.error());

  const output::Formatter f = Formatter(cmd);
  // Only a terminal gets the line: its carriage returns would litter a file.
  output::Sink* out = !f.JSON && output::ProbeTerminal(STDERR_FILENO).isTerminal ? &output::Stderr() : nullptr;
  UploadProgress progress(out);

  std::vector<tarnwellapi::NemoDatasetFile> stored;
  const int of = static_cast<int>(plan->size());
  int missed = 0;
  for (int i = 0; i < of; ++i) {
    const UploadFile& file = (*plan)[static_cast<std::size_t>(i)];
    auto got = uploadOne(cmd, *client, scopeFromFlags(cmd, leaf.ns), args[0], root ? &*root : nullptr, file, i + 1, of,
                         progress);
    // A file of the tree that is no longer a regular file in it is left out
    // and the others still sent; the named file is the whole upload, so its
    // failure is the command's.
    if (!got && !file.within.empty())
      if (auto why = leftOut(file, got.error(), linksOutside)) {
        skip(file.local, *why);
        ++missed;
        continue;
      }
    if (!got) return WrapFail(fmt::format("upload {} to {}", file.local, file.remote), got.error());
    stored.push_back(std::move(*got));
  }
  if (auto s = f.RenderList(stored, "Uploaded Files", {"path", "size"}); !s) return s;
  // Planned but not sent: the exit status says so.
  if (missed > 0) return Failf("{} of {} files not uploaded", missed, of);
  return {};
}

constexpr const char* kUploadLong =
    R"(Upload a local file, or every regular file under a local directory, into a
NeMo fileset. The fileset's storage is managed on the cluster by Quorl.

A file goes to its own name in the fileset, or to --remote-path. The files of
a directory keep their paths relative to it, placed under --remote-path. A file
already stored at a path is replaced. While a file is sent, its progress is
shown on standard error when that is a terminal.)";

constexpr const char* kUploadExample =
    R"(  # Upload a file to its own name in the fileset
  zrk cluster nemo fileset upload my-fileset ./data.jsonl -c my-cluster

  # Upload a file to a chosen path
  zrk cluster nemo fileset upload my-fileset ./data.jsonl --remote-path train/data.jsonl -c my-cluster

  # Upload a directory's files under weights/
  zrk cluster nemo fileset upload my-fileset ./adapter --remote-path weights/ -c my-cluster)";

}  // namespace

void attachNemoUploadCommand(cli::Command& fileset) {
  auto upload = newNemoLeaf(fileset, {
                                         .use = "upload [name] [local-path]",
                                         .shortHelp = "Upload a file or directory into a NeMo fileset",
                                         .longHelp = kUploadLong,
                                         .example = kUploadExample,
                                         .args = cli::ArgCheck::Exactly(2),
                                     });
  auto remotePath = upload.cmd.Flags().String(
      "remote-path", 0, "", "where in the fileset to put the file, or the directory's files when it ends in /");
  upload.cmd.run = [leaf = upload, remotePath](cli::Command& cmd, const cli::Args& args) {
    return runUpload(cmd, args, leaf, remotePath);
  };
}

}  // namespace zrk::cmd
