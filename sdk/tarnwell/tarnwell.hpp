#pragma once
// The whole tarnwell package: the cluster client, response helpers and the
// raw cluster-service call.

#include "sdk/tarnwell/client.hpp"
#include "sdk/tarnwell/cluster_service.hpp"
#include "sdk/tarnwell/response.hpp"
