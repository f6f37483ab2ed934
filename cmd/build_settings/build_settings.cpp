// Compiled once per program, with the values of that program's build.
#include "cmd/build_settings.hpp"

namespace zrk::cmd {

std::string_view artifactBaseURL() { return ZRK_ARTIFACT_BASE_URL; }
std::string_view ldapBaseDN() { return ZRK_LDAP_BASE_DN; }
std::string_view sssdDomain() { return ZRK_SSSD_DOMAIN; }
std::string_view accountingDBPassword() { return ZRK_ACCOUNTING_DB_PASSWORD; }

}  // namespace zrk::cmd
