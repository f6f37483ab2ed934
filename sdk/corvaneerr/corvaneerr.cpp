#include "sdk/corvaneerr/corvaneerr.hpp"

#include <utility>

namespace zrk::corvaneerr {

zrk::Error ToError(AbortError e) {
  std::string text = e.Message;
  std::optional<zrk::Error> cause = e.OriginalError;
  return zrk::Error::Typed(std::move(text), std::move(e), std::move(cause));
}

zrk::Error ToError(AuthenticationError e) {
  std::string text = e.Message;
  return zrk::Error::Typed(std::move(text), std::move(e));
}

zrk::Error NewAbortError(std::string message, std::string subject, std::string log_message) {
  return ToError(AbortError{std::move(message), std::move(subject), std::move(log_message), false, std::nullopt});
}

zrk::Error NewAuthenticationError(std::string message, std::string subject, std::string log_message) {
  AuthenticationError e;
  e.Message = std::move(message);
  e.Subject = std::move(subject);
  e.LogMessage = std::move(log_message);
  return ToError(std::move(e));
}

bool IsAuthenticationError(const zrk::Error& err) { return err.Has<AuthenticationError>(); }

}  // namespace zrk::corvaneerr
