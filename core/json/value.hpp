#pragma once
// The JSON module with the full definition of json::Value.
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
