// The whole catalogue: every operation of every API area, listed by the
// subsystem whose Parts specify it, and the raw methods of the generated
// interface. A raw method is a pure virtual method of ClientInterface: one
// per operation, named by its stem, plus a WithBody form for each operation
// that takes a JSON body; the upload, which takes only a byte stream, has its
// WithBody form alone. So raw methods = operations + operations with a typed
// body. Disabled until every area has landed in the catalogue.

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/tarnwellapi/tests/catalogue_support.hpp"

namespace zrk::tarnwellapi {
namespace {

// Operation stems by area.
const std::map<std::string, std::vector<std::string>> kAreas = {
    {"cluster components, namespaces, workspaces, users and ingress",
     {"ApplicationsListCluster", "CorvaneIngressCreate", "CorvaneIngressDelete", "CorvaneIngressGet",
      "CorvaneIngressListCorvaneIngresses", "CorvaneIngressPatch", "CorvaneIngressPresetCreateIngressPreset",
      "CorvaneIngressPresetDeleteIngressPreset", "CorvaneIngressPresetGetIngressPreset",
      "CorvaneIngressPresetListIngressPresets", "CorvaneIngressPresetReplaceIngressPreset",
      "CorvaneIngressPresetResolveIngressPreset", "DeployAddComponents", "DeployDestroyAll",
      "DeployDestroyComponent", "DeployRoot", "DeployUpdateComponent", "DisableServiceLogs", "DisableServiceRoot",
      "DisableServiceStatus", "HealthLive", "HealthRoot", "IngressClassesList", "IngressListMetallbPools",
      "IngressTypesList", "IngressesGetIngress", "IngressesList", "KubeconfigGet", "NamespaceCreate",
      "NamespaceForceDelete", "NamespaceGet", "NamespaceList", "NamespaceUpdate", "ServicesGetK8SCluster",
      "ServicesListK8SCluster", "StatusRoot", "UserServiceCreate", "UserServiceDelete", "UserServiceGet",
      "UserServiceList", "WorkspaceKindsCreate", "WorkspaceKindsDelete", "WorkspaceKindsGet", "WorkspaceKindsList",
      "WorkspaceKindsReplace", "WorkspacesCreate", "WorkspacesDelete", "WorkspacesEvents", "WorkspacesGet",
      "WorkspacesList", "WorkspacesListComputePools", "WorkspacesListPodDefaults", "WorkspacesListPvcs",
      "WorkspacesLogs", "WorkspacesPause", "WorkspacesResume"}},
    {"presets and blueprints",
     {"BlueprintsGet", "BlueprintsList", "ConfigurationPresetCreate", "ConfigurationPresetDelete",
      "ConfigurationPresetGet", "ConfigurationPresetList", "ConfigurationPresetListKinds",
      "ConfigurationPresetReplace", "ConfigurationPresetResolve", "SizePresetCreate", "SizePresetDelete",
      "SizePresetGet", "SizePresetList", "SizePresetReplace"}},
    {"infrastructure",
     {"ComputePoolsAddSharedTeam", "ComputePoolsCreate", "ComputePoolsDelete", "ComputePoolsGet",
      "ComputePoolsGetStatus", "ComputePoolsList", "ComputePoolsRemoveSharedTeam", "ComputePoolsUpdate",
      "InstanceTypesCreateOrUpdate", "InstanceTypesDelete", "InstanceTypesGet", "InstanceTypesList",
      "InternalNetworkCreate", "InternalNetworkDelete", "InternalNetworkGet", "InternalNetworkList",
      "InternalNetworkUpdate", "NetworkCreate", "NetworkDelete", "NetworkGet", "NetworkGetAllocations",
      "NetworkGetAttachments", "NetworkGetStatus", "NetworkList", "NetworkOperatorGetFabricMetrics",
      "NetworkOperatorGetIpamSummary", "NetworkOperatorGetOperatorStatus", "NetworkPoliciesGetNetworkPolicy",
      "NetworkPoliciesList", "NetworkUpdate", "NodesList", "SlurmClusterAddExternalPartition",
      "SlurmClusterConfigureSlurmFederation", "SlurmClusterCreate", "SlurmClusterCreateSlurmUser",
      "SlurmClusterDelete", "SlurmClusterDeleteFederationBundle", "SlurmClusterDeletePeerCredentials",
      "SlurmClusterDissolveSlurmFederation", "SlurmClusterGet", "SlurmClusterGetConfig",
      "SlurmClusterGetFederationBundle", "SlurmClusterGetPeerCredentials", "SlurmClusterGetSlurmFederation",
      "SlurmClusterList", "SlurmClusterListSlurmFederations", "SlurmClusterPatchConfig",
      "SlurmClusterPostFederationBundle", "SlurmClusterPutFederationBundle", "SlurmClusterPutPeerCredentials",
      "SlurmClusterRemoveExternalPartition", "SlurmClusterUpdate"}},
    {"storage",
     {"ObjectStorageCreateBucket", "ObjectStorageDeleteBucket", "ObjectStorageGetBucket", "ObjectStorageListBuckets",
      "ObjectStorageUpdateBucket", "SecretsCreate", "SecretsDelete", "SecretsGet", "SecretsList",
      "SecretsSetDefault", "SecretsTest", "SecretsUpdate", "StorageCreateCephfs", "StorageCreateExpose",
      "StorageCreateNfs", "StorageCreatePvc", "StorageDeleteCephfs", "StorageDeleteExpose", "StorageDeleteNfs",
      "StorageDeletePvc", "StorageGetCephfs", "StorageGetCephfsConfig", "StorageGetCephfsStatus", "StorageGetExpose",
      "StorageGetExposeCredentials", "StorageGetExposeMountCommands", "StorageGetExposeStatus", "StorageGetNfs",
      "StorageGetNfsMountInfo", "StorageGetNfsStatus", "StorageGetPvc", "StorageListCephfs", "StorageListClasses",
      "StorageListExposes", "StorageListNfs", "StorageListPvcs", "StorageUpdateCephfs"}},
    {"models and catalogues",
     {"HfAddCatalogEntry", "HfDeleteIntegration", "HfGetCatalogEntry", "HfGetCatalogRevisions",
      "HfGetDeploymentSchema", "HfGetIntegration", "HfListCatalog", "HfPutIntegration", "HfRemoveCatalogEntry",
      "HfSetEntryPolicy", "HfSyncCatalog", "ModelCancelJob", "ModelCreate", "ModelCreateDataset",
      "ModelDeleteDataset", "ModelDeleteVersion", "ModelGet", "ModelGetDataset", "ModelGetJob", "ModelJobLogs",
      "ModelList", "ModelListCheckpoints", "ModelListDatasets", "ModelListVersions", "ModelPreflight", "ModelSearch",
      "ModelUpdate", "ModelUpdateDataset", "NgcGetContainer", "NgcListContainers"}},
    {"inference serving",
     {"DynamoCreateDeployment", "DynamoDeleteDeployment", "DynamoDeploy", "DynamoGetDeployment", "DynamoGetStatus",
      "DynamoListDeployments", "DynamoRemove", "InferenceGetSuggestedConfigurations", "InferenceListDeployments",
      "KserveCreateLlmInference", "KserveCreatePredictiveInference", "KserveCreateServingRuntime",
      "KserveDeleteInference", "KserveDeleteServingRuntime", "KserveGetInference", "KserveGetServingRuntime",
      "KserveInferenceLogs", "KserveListComputePools", "KserveListFrameworks", "KserveListInferences",
      "KserveListPodDefaults", "KserveListRuntimeCatalog", "KserveListRuntimes", "KservePatchServingRuntime",
      "KservePromoteInference", "KserveRollbackInference", "KserveStartInference", "KserveStopInference",
      "NimCreateDeployment", "NimDeleteDeployment", "NimDeleteNgcIntegration", "NimGetCatalogCompatibility",
      "NimGetCatalogEntry", "NimGetCatalogVersions", "NimGetDeployment", "NimGetDeploymentSchema",
      "NimGetMirrorConfig", "NimGetNgcIntegration", "NimListCatalog", "NimListDeployments", "NimMirrorCatalogImage",
      "NimPutMirrorConfig", "NimPutNgcIntegration", "NimSetEntryPolicy", "NimSetVersionPolicy", "NimSyncCatalog",
      "NimUpdateDeployment"}},
    {"training jobs, sweeps and schedulers",
     {"KaiCreateQueue", "KaiDeleteQueue", "KaiGetQueue", "KaiGetStatus", "KaiListQueues", "KaiUpdateQueue",
      "SweepsCreate", "SweepsDelete", "SweepsGet", "SweepsGetComputePools", "SweepsGetTrial", "SweepsList",
      "SweepsListAlgorithms", "SweepsListTrials", "SweepsPause", "SweepsResume", "SweepsStop",
      "SweepsStreamTrialLogs", "TrainjobsCreate", "TrainjobsCreateRuntime", "TrainjobsDelete",
      "TrainjobsDeleteRuntime", "TrainjobsExportToRegistry", "TrainjobsGet", "TrainjobsGetComputePools",
      "TrainjobsGetRuntime", "TrainjobsList", "TrainjobsListRuntimeCatalog", "TrainjobsListRuntimes",
      "TrainjobsLogs", "TrainjobsLogsStream", "TrainjobsPatchRuntime", "TrainjobsResume", "TrainjobsRetry",
      "TrainjobsSuspend", "VolcanoDisableGangScheduling", "VolcanoEnableGangScheduling", "VolcanoGetJob",
      "VolcanoGetQueue", "VolcanoListGangSchedulingNamespaces", "VolcanoListJobs", "VolcanoListPodGroups",
      "VolcanoListQueues", "VolcanoStatus"}},
    {"pipelines and Ray",
     {"KfpArchiveExperiment", "KfpCreateExperiment", "KfpCreatePipeline", "KfpCreateRecurringRun", "KfpCreateRun",
      "KfpDeletePipeline", "KfpDeleteRecurringRun", "KfpDeleteRun", "KfpGetArtifact", "KfpGetExperiment",
      "KfpGetPipeline", "KfpGetRecurringRun", "KfpGetRun", "KfpListArtifacts", "KfpListExperiments",
      "KfpListPipelineVersions", "KfpListPipelines", "KfpListRecurringRuns", "KfpListRuns", "KfpRetryRun",
      "KfpTerminateRun", "KfpUnarchiveExperiment", "KubeflowDeploy", "KubeflowGetStatus", "KubeflowRemove",
      "RayCreateJob", "RayDeleteJob", "RayGetCluster", "RayGetJob", "RayListClusters", "RayListJobs"}},
    {"Kueue",
     {"KueueCreateClusterQueue", "KueueCreateLocalQueue", "KueueCreateResourceFlavor",
      "KueueCreateWorkloadPriorityClass", "KueueDeleteClusterQueue", "KueueDeleteLocalQueue",
      "KueueDeleteResourceFlavor", "KueueDeleteWorkload", "KueueDeleteWorkloadPriorityClass", "KueueDeploy",
      "KueueEvictWorkload", "KueueGetCapabilities", "KueueGetCapacity", "KueueGetClusterQueue",
      "KueueGetClusterQueueUsage", "KueueGetLifecycleStatus", "KueueGetLocalQueue", "KueueGetLocalQueueUsage",
      "KueueGetMetricsAdmissionLatency", "KueueGetMetricsOverview", "KueueGetMetricsQueueDepth",
      "KueueGetMetricsResourceUsage", "KueueGetPlacementHeadroom", "KueueGetResourceFlavor", "KueueGetSummary",
      "KueueGetSystemStatus", "KueueGetWorkload", "KueueGetWorkloadEvents", "KueueGetWorkloadPods",
      "KueueGetWorkloadPriorityClass", "KueueListAllLocalQueues", "KueueListClusterQueueLocalQueues",
      "KueueListClusterQueuePendingWorkloads", "KueueListClusterQueueWorkloads", "KueueListClusterQueues",
      "KueueListEvents", "KueueListLocalQueuePendingWorkloads", "KueueListLocalQueues",
      "KueueListNamespacedWorkloads", "KueueListPendingWorkloads", "KueueListResourceFlavors",
      "KueueListWorkloadPriorityClasses", "KueueListWorkloads", "KueueRemove", "KueueRequeueWorkload",
      "KueueResumeClusterQueue", "KueueResumeLocalQueue", "KueueResumeWorkload", "KueueStopClusterQueue",
      "KueueStopLocalQueue", "KueueStopWorkload", "KueueUpdateClusterQueue", "KueueUpdateLocalQueue",
      "KueueUpdateResourceFlavor", "KueueUpdateWorkloadPriorityClass"}},
    {"NeMo",
     {"NemoCancelEvaluationRun", "NemoCancelTrainingRun", "NemoCreateAdapter", "NemoCreateDataset",
      "NemoCreateEvaluationRun", "NemoCreateMetric", "NemoCreateModel", "NemoCreateProject", "NemoCreateTrainingRun",
      "NemoDeleteAdapter", "NemoDeleteDataset", "NemoDeleteEvaluationRun", "NemoDeleteMetric", "NemoDeleteModel",
      "NemoDeleteProject", "NemoDeleteTrainingRun", "NemoGetAdapter", "NemoGetDataset", "NemoGetEvaluationRun",
      "NemoGetEvaluationRunLogs", "NemoGetEvaluationRunResult", "NemoGetEvaluationRunStatus", "NemoGetMetric",
      "NemoGetModel", "NemoGetProject", "NemoGetTrainingRun", "NemoGetTrainingRunLogs", "NemoGetTrainingRunResult",
      "NemoGetTrainingRunStatus", "NemoListAdapters", "NemoListDatasetFiles", "NemoListDatasets",
      "NemoListEvaluationRunResults", "NemoListEvaluationRuns", "NemoListExecutionProfiles", "NemoListMetrics",
      "NemoListModels", "NemoListProjects", "NemoListTrainingRunResults", "NemoListTrainingRuns",
      "NemoUpdateAdapter", "NemoUpdateDataset", "NemoUpdateModel", "NemoUpdateProject", "NemoUploadDatasetFile"}},
};

TEST(TarnwellWholeCatalogue, EveryAreaEveryOperation) {
  std::set<std::string> want;
  size_t listed = 0;
  for (auto& [area, stems] : kAreas) {
    listed += stems.size();
    want.insert(stems.begin(), stems.end());
  }
  ASSERT_EQ(listed, 411u);
  ASSERT_EQ(want.size(), 411u);  // no stem in two areas
  EXPECT_EQ(testing::CatalogueStems(), want);
  auto methods = testing::InterfaceMethods();
  EXPECT_EQ(methods.size(), 523u);
  EXPECT_EQ(testing::MethodsOf(want), methods);
}

}  // namespace
}  // namespace zrk::tarnwellapi
