// cluster object-storage list|get|create|update|delete: the cluster's
// object-storage buckets. Policy, role and class texts pass unchecked.

#include <string>

#include "cmd/cluster/cluster_infra.hpp"
#include "cmd/cluster/tarnwell_client.hpp"
#include "cmd/handler.hpp"
#include "sdk/storage/storage.hpp"
#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/storage.hpp"

namespace zrk::cmd {

namespace {

namespace api = tarnwellapi;

constexpr const char* kNoun = "Object Storage Bucket";

// The members both bodies share, each only when its flag was given.
template <class Body>
void optionalBucketMembers(const cli::Command& cmd, Body& b) {
  b.StorageClass = changedString(cmd, "storage-class");
  b.QuotaBytes = changedInt(cmd, "quota-bytes");
  b.AllowedUsers = changedStringSlice(cmd, "allowed-users");
  b.Tags = changedStringSlice(cmd, "tags");
}

api::ObjectStorageBucketCreate bucketCreateFromFlags(const cli::Command& cmd) {
  api::ObjectStorageBucketCreate b;
  b.Name = cmd.GetString("name");
  optionalBucketMembers(cmd, b);
  if (auto v = changedString(cmd, "access-policy")) b.AccessPolicy = api::ObjectStorageBucketCreateAccessPolicy(*v);
  if (auto v = changedString(cmd, "bucket-role")) b.BucketRole = api::ObjectStorageBucketCreateBucketRole(*v);
  return b;
}

api::ObjectStorageBucketUpdate bucketUpdateFromFlags(const cli::Command& cmd) {
  api::ObjectStorageBucketUpdate b;
  optionalBucketMembers(cmd, b);
  if (auto v = changedString(cmd, "access-policy")) b.AccessPolicy = api::ObjectStorageBucketUpdateAccessPolicy(*v);
  if (auto v = changedString(cmd, "bucket-role")) b.BucketRole = api::ObjectStorageBucketUpdateBucketRole(*v);
  return b;
}

void listFlags(cli::FlagSet& fs) {
  fs.Int64("quota-bytes", 0, 0, "storage quota in bytes");
  fs.Strings("allowed-users", 0, {}, "allowed users (comma-separated)");
  fs.Strings("tags", 0, {}, "tags (comma-separated)");
}

}  // namespace

void attachObjectStorageCommands(cli::Command& group) {
  clusterLeaf(group, listCmd("List object storage buckets", "Object Storage Buckets", {"uid", "name"},
                             [](cli::Command& cmd, tarnwell::Client& c) {
                               return storage::NewBuckets(c).List(runContext(cmd), {});
                             }));
  clusterLeaf(group, withPathArgs({"uid"}, getCmd("get [uid]", "Get an object storage bucket by uid", kNoun,
                                                  [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                    return storage::NewBuckets(c).Get(runContext(cmd), uid, {});
                                                  })));

  auto& create =
      clusterLeaf(group, createCmd("Create an object storage bucket", kNoun, bucketCreateFromFlags,
                                   [](cli::Command& cmd, tarnwell::Client& c, const api::ObjectStorageBucketCreate& b) {
                                     return storage::NewBuckets(c).Create(runContext(cmd), {}, b);
                                   }));
  auto& cf = create.Flags();
  cf.String("name", 0, "", "bucket name (required)").MarkRequired();
  cf.String("access-policy", 0, "", "access policy (required)").MarkRequired();
  cf.String("bucket-role", 0, "", "bucket role (required)").MarkRequired();
  cf.String("storage-class", 0, "", "storage class");
  listFlags(cf);

  auto& update = clusterLeaf(
      group, withPathArgs({"uid"}, updateCmd("update [uid]", "Update an object storage bucket by uid", kNoun,
                                             bucketUpdateFromFlags,
                                             [](cli::Command& cmd, tarnwell::Client& c,
                                                const api::ObjectStorageBucketUpdate& b, const std::string& uid) {
                                               return storage::NewBuckets(c).Update(runContext(cmd), uid, {}, b);
                                             })));
  auto& uf = update.Flags();
  uf.String("storage-class", 0, "", "storage class");
  uf.String("access-policy", 0, "", "access policy");
  uf.String("bucket-role", 0, "", "bucket role");
  listFlags(uf);

  clusterLeaf(group,
              withPathArgs({"uid"}, deleteCmd("delete [uid]", "Delete an object storage bucket by uid", kNoun,
                                              [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                return storage::NewBuckets(c).Delete(runContext(cmd), uid, {});
                                              })));
}

}  // namespace zrk::cmd
