#pragma once
// cluster nemo fileset upload: the plan of the files to send, the progress
// line drawn while each is sent, and the command itself.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.hpp"
#include "internal/output/sink.hpp"

namespace zrk::cmd {

// One file to send: its local path, where it goes in the fileset, and its
// size when planned (the length the request declares). Also whether the
// local path reached it through a symbolic link, and for a file of a tree
// the tree's resolved path and the entry's path below it: what is sent must
// be a regular file there still.
struct UploadFile {
  std::string local;
  std::string remote;
  std::int64_t size = 0;
  bool viaLink = false;
  std::string within{};  // empty for the one file named
  std::string inTree{};  // the walked entry (a link itself, not its target)
  bool operator==(const UploadFile&) const = default;
};

// The files to send for a local file or directory, in sending order:
// a file goes to remotePath (its own name appended when remotePath is empty
// or ends in "/"); a directory's regular files, walked depth first in byte
// order of their names, go to their paths below it joined under remotePath.
// One leading "/" of a remote path is dropped. A symbolic link in the
// directory is followed only to a file inside it: one that leads out of it
// is left out and passed to `outside` (when given), so that a tree from
// elsewhere cannot send the user's own files; one that leads out of it by
// the time it is sent is left out then.
Expected<std::vector<UploadFile>> planUpload(const std::string& localPath, const std::string& remotePath,
                                             const std::function<void(const std::string& link)>& outside = {});

// "1023 B", "1.5 KiB", "1024.0 KiB", "1.0 GiB": binary units, the unit picked
// by whole-number division.
std::string humanBytes(std::int64_t n);

// The progress line of one file: a carriage return and the erase-line
// sequence, then "[i/n] remote  sent / size  pct%".
std::string progressLine(int index, int of, const std::string& remote, std::int64_t sent, std::int64_t size);

// The progress of the whole command. Without a sink it draws nothing; with
// one, each file's line is redrawn every 200 ms on a thread of its own
// between start and finish, and finish draws it once more, complete, and
// ends it with a line feed.
class UploadProgress {
 public:
  explicit UploadProgress(output::Sink* out) : out_(out) {}
  ~UploadProgress() { finish(); }
  UploadProgress(const UploadProgress&) = delete;
  UploadProgress& operator=(const UploadProgress&) = delete;

  void start(int index, int of, const UploadFile& file);
  // Waits for the drawing thread's last line; does nothing when none runs.
  void finish();

  // Bytes of the current file read so far; added to while it is sent.
  std::atomic<std::int64_t> sent{0};

 private:
  void draw();
  void line();

  output::Sink* out_;
  int index_ = 0, of_ = 0;
  UploadFile file_;
  std::thread task_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace zrk::cmd
