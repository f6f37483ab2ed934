// The two passes over a refused answer of any length before it is quoted:
// the marking of the request's secrets (corvaneerr::Redact) and the cut of
// an OAuth body to its error (corvaneerr::CutAnswerInPlace), each beside the
// same text of the plain shape, and the ratio of the two.
//
//   Redact: MiB of "A" with a secret of 65,535 "A" and a "B", beside a
//   64-byte secret found nowhere; then the same with the context canceled
//   after 100 ms from another thread (the time Redact takes to return).
//   Cut: a refusal of MiB with 20 object starts and a list never closed,
//   beside the same with one start and an honest one (an object with a long
//   description).
//
//   zrk_bench_marks [MiB [SECRET_BYTES]]     (default: 250 65536)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/context.hpp"
#include "sdk/corvaneerr/corvaneerr.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Seconds Redact takes over `text` with `secret`, after `cancelAfter` ms
// canceled from another thread when it is not negative.
double TimeRedact(std::string text, const std::string& secret, int cancelAfter = -1) {
  const zrk::Context ctx = zrk::Context::Background().WithCancel();
  std::thread canceler;
  if (cancelAfter >= 0)
    canceler = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfter));
      ctx.Cancel();
    });
  const std::string_view secrets[] = {secret};
  const auto from = Clock::now();
  (void)zrk::corvaneerr::Redact(ctx, text, secrets);  // ended or not, only the time counts
  const double s = Seconds(from);
  if (canceler.joinable()) canceler.join();
  return s;
}

double TimeCut(std::string text) {
  const auto from = Clock::now();
  zrk::corvaneerr::CutAnswerInPlace(text);
  return Seconds(from);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 250;
  const std::size_t secretBytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 65536;
  if (mib == 0 || secretBytes < 2) {
    std::fprintf(stderr, "usage: zrk_bench_marks [MiB [SECRET_BYTES]]\n");
    return 2;
  }
  const std::string body(mib << 20, 'A');
  const std::string token = std::string(secretBytes - 1, 'A') + "B";
  const std::string absent(64, 'z');
  const double plain = TimeRedact(body, absent), shaped = TimeRedact(body, token);
  std::printf("Redact %zu MiB: 64-byte secret found nowhere %.3f s, %zu-byte secret %.3f s, ratio %.2f\n", mib, plain,
              secretBytes, shaped, shaped / plain);
  std::printf("Redact %zu MiB canceled after 100 ms: returned after %.3f s\n", mib, TimeRedact(body, token, 100));

  const std::string head = "token refresh failed with status 400: ";
  std::string honest = head + R"({"error":"invalid_grant","error_description":")";
  honest.append((mib << 20) - honest.size() - 2, 'A');
  honest += "\"}";
  auto refusal = [&](int starts) {  // a list never closed in `starts` objects
    std::string text = head;
    for (int i = 1; i < starts; ++i) text += R"({"a":)";
    text += R"({"error":"invalid_grant","list":[)";
    while (text.size() < (mib << 20) - 20) text += "1,1,1,1,1,1,1,1,";
    text.append(static_cast<std::size_t>(starts), '}');
    return text;
  };
  const double cutHonest = TimeCut(honest), cutOne = TimeCut(refusal(1)), cutTwenty = TimeCut(refusal(20));
  std::printf(
      "Cut %zu MiB: honest refusal %.3f s, an open list in 1 object %.3f s, in 20 objects %.3f s;"
      " ratio 20/honest %.2f, 20/1 %.2f\n",
      mib, cutHonest, cutOne, cutTwenty, cutTwenty / cutHonest, cutTwenty / cutOne);
  return 0;
}
