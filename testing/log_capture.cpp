/*
 * Collects log records through a sink that appends under m_; With and All work on the copy
 * Records() returns, so they hold no lock while searching or joining.
 */
#include "testing/log_capture.hpp"

namespace zrk::testkit {

LogCapture::LogCapture() : saved_(log::GetLevel()) {
  log::SetLevel(log::Level::Debug);
  log::Default().SetSink([this](std::string_view r) {
    std::lock_guard lk(m_);
    // A record written in pieces is one record.
    if (!records_.empty() && !records_.back().ends_with('\n'))
      records_.back() += r;
    else
      records_.emplace_back(r);
  });
}

LogCapture::~LogCapture() {
  // The sink captures this, so it is removed before the records and mutex are destroyed.
  log::Default().SetSink({});
  log::SetLevel(saved_);
}

std::vector<std::string> LogCapture::Records() const {
  std::lock_guard lk(m_);
  return records_;
}

std::vector<std::string> LogCapture::With(std::string_view part) const {
  std::vector<std::string> out;
  for (auto& r : Records())
    if (r.find(part) != std::string::npos) out.push_back(r);
  return out;
}

std::string LogCapture::All() const {
  std::string out;
  for (const auto& r : Records()) out += r;
  return out;
}

}  // namespace zrk::testkit
