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

// Defines the bucket commands on top of storage::NewBuckets. Create and update share bucketFlags
// for their flags and optionalBucketMembers for the members their bodies have in common; they
// differ in the body type and in which flags are required. The flags are registered while the
// command tree is built, and their handles are captured by a lambda that fills the body when the
// command runs. A second lambda then sends that body. List, get and delete have no body and call
// the API directly.
constexpr const char* kNoun = "Object Storage Bucket";

// The flags both bodies share; create requires access policy and role.
struct BucketFlags {
  // These are handles to registered flags, not values; a value is looked up through the command
  // when it runs.
  cli::StringFlag storageClass, accessPolicy, bucketRole;
  cli::Int64Flag quotaBytes;
  cli::StringsFlag allowedUsers, tags;
};

BucketFlags bucketFlags(cli::FlagSet& fs, bool create) {
  // Returns the flag marked as required for create and unchanged for update, so one definition
  // serves both. The help texts below switch on the same argument.
  auto required = [create](cli::StringFlag f) { return create ? f.MarkRequired() : f; };
  return {
      .storageClass = fs.String("storage-class", 0, "", "storage class"),
      .accessPolicy =
          required(fs.String("access-policy", 0, "", create ? "access policy (required)" : "access policy")),
      .bucketRole = required(fs.String("bucket-role", 0, "", create ? "bucket role (required)" : "bucket role")),
      .quotaBytes = fs.Int64("quota-bytes", 0, 0, "storage quota in bytes"),
      .allowedUsers = fs.Strings("allowed-users", 0, {}, "allowed users (comma-separated)"),
      .tags = fs.Strings("tags", 0, {}, "tags (comma-separated)"),
  };
}

// The members both bodies share, each only when its flag was given.
template <class Body>
void optionalBucketMembers(const cli::Command& cmd, const BucketFlags& flags, Body& b) {
  // Works for both body types because they name these four members alike; a member renamed in only
  // one of them would stop the template from compiling for it.
  b.StorageClass = changed(cmd, flags.storageClass);
  // The flag's default of 0 is not sent by itself: without --quota-bytes the member stays unset,
  // while an explicit --quota-bytes 0 is sent as 0.
  b.QuotaBytes = changed(cmd, flags.quotaBytes);
  b.AllowedUsers = changed(cmd, flags.allowedUsers);
  b.Tags = changed(cmd, flags.tags);
}

}  // namespace

void attachObjectStorageCommands(cli::Command& group) {
  group.AddCommand(
      listCmd("List object storage buckets", "Object Storage Buckets", {"uid", "name"},
              [](cli::Command& cmd, tarnwell::Client& c) { return storage::NewBuckets(c).List(runContext(cmd), {}); }));
  group.AddCommand(withPathArgs({"uid"}, getCmd("get [uid]", "Get an object storage bucket by uid", kNoun,
                                                [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                  return storage::NewBuckets(c).Get(runContext(cmd), uid, {});
                                                })));

  auto create = newClusterLeaf(group, {.use = "create", .shortHelp = "Create an object storage bucket"});
  // Only create has a name flag; update finds its bucket by the uid argument and its builder sets
  // no name.
  auto name = create.cmd.Flags().String("name", 0, "", "bucket name (required)").MarkRequired();
  create.cmd.run = createHandler(
      create.cluster, kNoun,
      [name, flags = bucketFlags(create.cmd.Flags(), true)](const cli::Command& cmd) {
        api::ObjectStorageBucketCreate b;
        b.Name = name.Get(cmd);
        optionalBucketMembers(cmd, flags, b);
        // Policy and role are set here and not in the shared template because each body has its
        // own types for them, so the conversion differs between create and update.
        if (auto v = changed(cmd, flags.accessPolicy)) b.AccessPolicy = api::ObjectStorageBucketCreateAccessPolicy(*v);
        if (auto v = changed(cmd, flags.bucketRole)) b.BucketRole = api::ObjectStorageBucketCreateBucketRole(*v);
        return b;
      },
      [](cli::Command& cmd, tarnwell::Client& c, const api::ObjectStorageBucketCreate& b) {
        return storage::NewBuckets(c).Create(runContext(cmd), {}, b);
      });

  auto update = newClusterLeaf(group, {.use = "update [uid]",
                                       .shortHelp = "Update an object storage bucket by uid",
                                       .args = cli::ArgCheck::Exactly(1)});
  // The builder sees only the flags, while the uid reaches the sending lambda as a separate
  // argument and is not part of the body.
  update.cmd.run = withPathArgs(
      {"uid"}, updateHandler(
                   update.cluster, kNoun,
                   [flags = bucketFlags(update.cmd.Flags(), false)](const cli::Command& cmd) {
                     // Starts empty and takes only what was given: with --tags a,b and nothing
                     // else, Tags is the one member this builder sets.
                     api::ObjectStorageBucketUpdate b;
                     optionalBucketMembers(cmd, flags, b);
                     if (auto v = changed(cmd, flags.accessPolicy))
                       b.AccessPolicy = api::ObjectStorageBucketUpdateAccessPolicy(*v);
                     if (auto v = changed(cmd, flags.bucketRole))
                       b.BucketRole = api::ObjectStorageBucketUpdateBucketRole(*v);
                     return b;
                   },
                   [](cli::Command& cmd, tarnwell::Client& c, const api::ObjectStorageBucketUpdate& b,
                      const std::string& uid) { return storage::NewBuckets(c).Update(runContext(cmd), uid, {}, b); }));

  // Takes the uid as its positional argument, as get and update do.
  group.AddCommand(withPathArgs({"uid"}, deleteCmd("delete [uid]", "Delete an object storage bucket by uid", kNoun,
                                                   [](cli::Command& cmd, tarnwell::Client& c, const std::string& uid) {
                                                     return storage::NewBuckets(c).Delete(runContext(cmd), uid, {});
                                                   })));
}

}  // namespace zrk::cmd
