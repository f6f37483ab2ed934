// The marking of secrets on arbitrary bytes: the input's first byte gives
// how many secrets, each after a byte of its length; the rest is the text.
// The marked text only shrinks, and neither it nor its decoded form holds a
// secret that the text held so (a secret of kSecretMark's byte aside, which
// the marks themselves may spell). The cut of an OAuth answer in the same
// text chooses the object that a trial of each of the first 16 starts
// chooses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"
#include "sdk/corvaneerr/marks.hpp"

namespace cv = zrk::corvaneerr;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The cut as a trial of each start reads it: slow, plainly right.
std::string cutByTrials(std::string text) {
  std::size_t at = text.find('{');
  for (int tries = 0; at != std::string::npos && tries < 16; ++tries) {
    if (zrk::json::KeepStringMembers(text, at, "error", "error_description")) return text;
    at = text.find('{', at + 1);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.empty()) return 0;
  std::vector<std::string_view> secrets;
  std::size_t at = 1;
  for (unsigned n = static_cast<unsigned char>(in[0]) % 5; n > 0 && at < in.size(); --n) {
    const std::size_t len = std::min<std::size_t>(static_cast<unsigned char>(in[at]) % 64, in.size() - at - 1);
    secrets.push_back(in.substr(at + 1, len));
    at += 1 + len;
  }
  const std::string text(in.substr(std::min(at, in.size())));
  std::string marked = text;
  check(cv::Redact(zrk::Context::Background(), marked, secrets).has_value());
  check(marked.size() <= text.size());

  check(cv::CutAnswer(text) == cutByTrials(text));

  const std::string decoded = cv::detail::Decoded(text), markedDecoded = cv::detail::Decoded(marked);
  for (std::string_view s : secrets) {
    if (s.size() < cv::kMinSecretBytes || s.find('*') != std::string_view::npos) continue;
    const std::string d = cv::detail::Decoded(s);
    for (std::string_view form : {s, std::string_view(d)}) {
      if (form.size() < cv::kMinSecretBytes || form.find('*') != std::string_view::npos) continue;
      if (text.find(form) != std::string::npos) check(marked.find(form) == std::string::npos);
      if (decoded.find(form) != std::string::npos) check(markedDecoded.find(form) == std::string::npos);
    }
  }
  return 0;
}
