/*
 * Builds a client from a server URL and a list of options, and sends its requests. NewClient
 * applies the options in order, then fills in what they left open; NewClientWithResponses wraps
 * that client. Send runs the request editors before handing the request to HTTPClient.
 */
#include "sdk/tarnwellapi/client.hpp"

namespace zrk::tarnwellapi {

ClientInterface::~ClientInterface() = default;

Client::Client() = default;
Client::Client(const Client&) = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(const Client&) = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

ClientWithResponses::ClientWithResponses(std::shared_ptr<ClientInterface> inner) : Inner(std::move(inner)) {}
ClientWithResponses::ClientWithResponses(const ClientWithResponses&) = default;
ClientWithResponses::ClientWithResponses(ClientWithResponses&&) noexcept = default;
ClientWithResponses& ClientWithResponses::operator=(const ClientWithResponses&) = default;
ClientWithResponses& ClientWithResponses::operator=(ClientWithResponses&&) noexcept = default;
ClientWithResponses::~ClientWithResponses() = default;

Status Client::applyEditors(const Context& ctx, http::Request& req, const Editors& editors) const {
  // The client's own editors run before those of the call, so a call's editor sees their changes.
  // The first failure ends the run and Send returns it with nothing sent.
  for (auto& e : RequestEditors)
    if (auto s = e(ctx, req); !s) return s;
  for (auto& e : editors)
    if (auto s = e(ctx, req); !s) return s;
  return {};
}

Expected<http::Response> Client::Send(const Context& ctx, http::Request req, const Editors& editors) const {
  if (auto s = applyEditors(ctx, req, editors); !s) return Fail(s.error());
  return HTTPClient->Do(ctx, req);
}

ClientConfigFn WithHTTPClient(std::shared_ptr<http::HttpRequestDoer> doer) {
  return [doer = std::move(doer)](Client& c) -> Status {
    // Copied, not moved, so the same option can configure several clients, which then share one
    // doer.
    c.HTTPClient = doer;
    return {};
  };
}

ClientConfigFn WithRequestEditorFn(RequestEditorFn fn) {
  return [fn = std::move(fn)](Client& c) -> Status {
    c.RequestEditors.push_back(fn);
    return {};
  };
}

Expected<std::shared_ptr<Client>> NewClient(std::string server, const std::vector<ClientConfigFn>& opts) {
  auto c = std::make_shared<Client>();
  c->Server = std::move(server);
  for (auto& o : opts)
    if (auto s = o(*c); !s) return Fail(s.error());
  // Relative paths resolve against the last slash: "./x" on "/tarnwell/" gives "/tarnwell/x", but
  // on "/tarnwell" gives "/x". Done after the options, which may change Server.
  if (c->Server.empty() || c->Server.back() != '/') c->Server.push_back('/');
  if (!c->HTTPClient) c->HTTPClient = http::NewClient();
  return c;
}

Expected<ClientWithResponses> NewClientWithResponses(std::string server, const std::vector<ClientConfigFn>& opts) {
  auto c = NewClient(std::move(server), opts);
  if (!c) return Fail(c.error());
  return ClientWithResponses(*c);
}

}  // namespace zrk::tarnwellapi
