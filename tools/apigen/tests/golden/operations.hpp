// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#pragma once
// Every area and the clients.

#include "sdk/tarnwellapi/client.hpp"
#include "sdk/tarnwellapi/types.hpp"
