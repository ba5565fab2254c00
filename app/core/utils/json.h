#pragma once

#include <nlohmann/json.hpp>

namespace nalvo {

// Service JSON. Ordered so that bodies and stored maps keep their key order, and unlike
// QJsonDocument it keeps 3 apart from 3.0 and 64-bit ids exact.
using Json = nlohmann::ordered_json;

} // namespace nalvo
