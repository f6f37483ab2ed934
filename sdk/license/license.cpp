/*
 * Binds the generic REST collection of the job service to the licence manager. The local base
 * class fixes the "/lm" prefix, each service class adds its collection's path, and the New
 * functions just wrap the constructors. Requests, id checks and error texts all come from the
 * inherited code, so a change there reaches these services as well.
 */
#include "sdk/license/license.hpp"

#include <utility>

namespace zrk::license {

// The endpoint path is kept apart from "/lm" because error texts show it alone: a failed delete
// reads "deleting /bookings/3", while the request goes to /lm/bookings/3.
BaseRestSDK::BaseRestSDK(const config::Settings& settings, auth::PersonaPtr persona, std::string endpointPath)
    : job::BaseRestSDK(settings, std::move(persona), "/lm", std::move(endpointPath)) {}

// The path needs its leading slash, as it is appended directly to "/lm". This collection's name is
// spelled with an underscore, unlike the hyphens of the job paths.
LicenseServerSDK::LicenseServerSDK(const config::Settings& settings, auth::PersonaPtr persona)
    : BaseRestSDK(settings, std::move(persona), "/license_servers") {}

LicenseFeatureSDK::LicenseFeatureSDK(const config::Settings& settings, auth::PersonaPtr persona)
    : BaseRestSDK(settings, std::move(persona), "/features") {}

LicenseProductSDK::LicenseProductSDK(const config::Settings& settings, auth::PersonaPtr persona)
    : BaseRestSDK(settings, std::move(persona), "/products") {}

LicenseConfigurationSDK::LicenseConfigurationSDK(const config::Settings& settings, auth::PersonaPtr persona)
    : BaseRestSDK(settings, std::move(persona), "/configurations") {}

LicenseBookingSDK::LicenseBookingSDK(const config::Settings& settings, auth::PersonaPtr persona)
    : BaseRestSDK(settings, std::move(persona), "/bookings") {}

LicenseDeploymentSDK::LicenseDeploymentSDK(const config::Settings& settings, auth::PersonaPtr persona)
    : BaseRestSDK(settings, std::move(persona), "/deployments") {}

// The persona is taken by value and moved down through the constructors; the returned object is
// built in place in the caller.
LicenseServerSDK NewLicenseServerSDK(const config::Settings& settings, auth::PersonaPtr persona) {
  return LicenseServerSDK(settings, std::move(persona));
}
LicenseFeatureSDK NewLicenseFeatureSDK(const config::Settings& settings, auth::PersonaPtr persona) {
  return LicenseFeatureSDK(settings, std::move(persona));
}
LicenseProductSDK NewLicenseProductSDK(const config::Settings& settings, auth::PersonaPtr persona) {
  return LicenseProductSDK(settings, std::move(persona));
}
LicenseConfigurationSDK NewLicenseConfigurationSDK(const config::Settings& settings, auth::PersonaPtr persona) {
  return LicenseConfigurationSDK(settings, std::move(persona));
}
LicenseBookingSDK NewLicenseBookingSDK(const config::Settings& settings, auth::PersonaPtr persona) {
  return LicenseBookingSDK(settings, std::move(persona));
}
LicenseDeploymentSDK NewLicenseDeploymentSDK(const config::Settings& settings, auth::PersonaPtr persona) {
  return LicenseDeploymentSDK(settings, std::move(persona));
}

}  // namespace zrk::license
