#pragma once
// The platform's licence manager: licence servers, features, products,
// configurations, bookings and deployments, each a plain REST collection
// under "/lm" of the `apis` host.
//
// The same resource-service design as the job-script service (generic JSON
// bodies, raw JSON answers, ids as one escaped path segment), except that
// lists take no query.
//
//   auto bookings = license::NewLicenseBookingSDK(ctx.Settings, ctx.Persona);
//   Expected<std::string> raw = bookings.Delete(cmdCtx, "3");

#include <string>

#include "core/base/context.hpp"
#include "core/base/error.hpp"
#include "sdk/auth/auth.hpp"
#include "sdk/config/config.hpp"
#include "sdk/job/job.hpp"

namespace zrk::license {

// A request body: one JSON object, keys in byte order.
using Body = job::Body;

// List, get, create, update and delete of one collection at
// "/lm" + endpointPath.
class BaseRestSDK : private job::BaseRestSDK {
 public:
  BaseRestSDK(const config::Settings& settings, auth::PersonaPtr persona, std::string endpointPath);

  using job::BaseRestSDK::Create;
  using job::BaseRestSDK::Delete;
  using job::BaseRestSDK::fullPath;
  using job::BaseRestSDK::Get;
  using job::BaseRestSDK::List;
  using job::BaseRestSDK::Update;
};

// "/lm/license_servers"
class LicenseServerSDK : public BaseRestSDK {
 public:
  LicenseServerSDK(const config::Settings& settings, auth::PersonaPtr persona);
};

// "/lm/features"
class LicenseFeatureSDK : public BaseRestSDK {
 public:
  LicenseFeatureSDK(const config::Settings& settings, auth::PersonaPtr persona);
};

// "/lm/products"
class LicenseProductSDK : public BaseRestSDK {
 public:
  LicenseProductSDK(const config::Settings& settings, auth::PersonaPtr persona);
};

// "/lm/configurations"
class LicenseConfigurationSDK : public BaseRestSDK {
 public:
  LicenseConfigurationSDK(const config::Settings& settings, auth::PersonaPtr persona);
};

// "/lm/bookings"
class LicenseBookingSDK : public BaseRestSDK {
 public:
  LicenseBookingSDK(const config::Settings& settings, auth::PersonaPtr persona);
};

// "/lm/deployments"
class LicenseDeploymentSDK : public BaseRestSDK {
 public:
  LicenseDeploymentSDK(const config::Settings& settings, auth::PersonaPtr persona);
};

// Each builds its own REST transport (30-second time-out, the `apis` URL of
// the settings); they cannot fail.
LicenseServerSDK NewLicenseServerSDK(const config::Settings& settings, auth::PersonaPtr persona);
LicenseFeatureSDK NewLicenseFeatureSDK(const config::Settings& settings, auth::PersonaPtr persona);
LicenseProductSDK NewLicenseProductSDK(const config::Settings& settings, auth::PersonaPtr persona);
LicenseConfigurationSDK NewLicenseConfigurationSDK(const config::Settings& settings, auth::PersonaPtr persona);
LicenseBookingSDK NewLicenseBookingSDK(const config::Settings& settings, auth::PersonaPtr persona);
LicenseDeploymentSDK NewLicenseDeploymentSDK(const config::Settings& settings, auth::PersonaPtr persona);

}  // namespace zrk::license
