#pragma once
// zrk storage: volume claims and storage classes, the exposure of storage
// to clients outside the cluster and the import of CephFS and NFS shares.
// What the files share and what their tests reach (flags to request bodies).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "core/base/error.hpp"
#include "sdk/tarnwellapi/storage.hpp"

namespace zrk::cmd {

// The body of `storage create <name>`: size and access mode always (their
// defaults when not given), storage class and namespace only when given.
struct PVCCreateFlags {
  cli::StringFlag size, storageClass, accessMode, ns;
};
PVCCreateFlags pvcCreateFlags(cli::Command& cmd);
tarnwellapi::PVCCreateRequest pvcCreateFromFlags(const cli::Command& cmd, const std::string& name,
                                                 const PVCCreateFlags& flags);

// The namespace of the one listed claim named exactly `name`; none or
// several is an error that points to --namespace.
Expected<std::string> pvcNamespaceOf(const std::vector<tarnwellapi::PVCResponse>& claims, const std::string& name);

// The storage kinds of exposures and imports.
inline constexpr std::string_view kCephFS = "cephfs";
inline constexpr std::string_view kNFS = "nfs";

// The exposure commands of one kind with --cluster, each carrying the kind;
// create defines the CephFS flags only for kind "cephfs".
std::unique_ptr<cli::Command> exposeCreateCmd(std::string_view kind, std::string shortHelp);
std::unique_ptr<cli::Command> exposeListCmd(std::string_view kind, std::string shortHelp);
std::unique_ptr<cli::Command> exposeGetCmd(std::string_view kind, std::string shortHelp);
std::unique_ptr<cli::Command> exposeDeleteCmd(std::string_view kind, std::string shortHelp);

// The flags of an exposure create of one kind (all but --cluster): the
// CephFS ones only for kind "cephfs".
struct CephExposeFlags {
  cli::StringFlag clientName, mdsPath, osdPool, monitorServiceType;
  cli::BoolFlag exposeMonitors;
  cli::StringFlag config;
};
struct ExposeFlags {
  cli::StringFlag sourcePvc, ns;
  std::optional<CephExposeFlags> ceph;
};
ExposeFlags exposeCreateFlags(cli::Command& cmd, std::string_view kind);

// The body of an exposure create: --config first, then name and kind, then
// each given flag over it.
Expected<tarnwellapi::ExposeCreateRequest> exposeCreateFromFlags(const cli::Command& cmd, const std::string& name,
                                                                 std::string_view kind, const ExposeFlags& flags);

// The flags of an import of one kind (all but --cluster), and the bodies of
// the two imports: `source` always sent, the rest only when given.
struct ImportCommonFlags {
  cli::StringFlag source, capacity, ns, accessMode;
  cli::BoolFlag readOnly, createPVC;
  cli::StringFlag sourcePvc, sourceNamespace;
};
struct CephFSImportFlags {
  ImportCommonFlags common;
  cli::StringFlag systemType, storageClass;
};
struct NFSImportFlags {
  ImportCommonFlags common;
  cli::StringFlag nfsServer, nfsShare;
};
CephFSImportFlags cephfsImportFlags(cli::Command& cmd);
NFSImportFlags nfsImportFlags(cli::Command& cmd);
tarnwellapi::CephFSCreateRequest cephfsImportFromFlags(const cli::Command& cmd, const std::string& name,
                                                       const CephFSImportFlags& flags);
tarnwellapi::NFSCreateRequest nfsImportFromFlags(const cli::Command& cmd, const std::string& name,
                                                 const NFSImportFlags& flags);

}  // namespace zrk::cmd
