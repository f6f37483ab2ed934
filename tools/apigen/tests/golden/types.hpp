// Generated from the API catalogue (api/tarnwell) by tools/apigen. Do not edit.
#pragma once
// Every record of every area.

#include "sdk/tarnwellapi/common.hpp"
#include "sdk/tarnwellapi/things.hpp"
#include "sdk/tarnwellapi/files.hpp"
