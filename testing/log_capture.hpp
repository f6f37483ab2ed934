#pragma once
// The records of the process-wide logger, captured at debug level.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/log.hpp"

namespace zrk::testkit {

// Takes over the logger's sink and level for its lifetime.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Records() const;
  // The records whose text holds `part`.
  std::vector<std::string> With(std::string_view part) const;
  // All records, one after the other.
  std::string All() const;

 private:
  log::Level saved_;
  mutable std::mutex m_;
  std::vector<std::string> records_;
};

}  // namespace zrk::testkit
