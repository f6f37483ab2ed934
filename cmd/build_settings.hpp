#pragma once
// Values that name a deployment, fixed in the build (CMake cache variables,
// see the README): the artifact host, the platform's directory, and the
// Slurm accounting database password of single-node clusters.

#include <string_view>

namespace zrk::cmd {

std::string_view artifactBaseURL();       // ZRK_ARTIFACT_BASE_URL, no trailing "/"
std::string_view ldapBaseDN();            // ZRK_LDAP_BASE_DN
std::string_view sssdDomain();            // ZRK_SSSD_DOMAIN
std::string_view accountingDBPassword();  // ZRK_ACCOUNTING_DB_PASSWORD

}  // namespace zrk::cmd
