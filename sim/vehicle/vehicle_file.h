// The vehicle description file of `vcisim --vehicle FILE`: JSON with the vehicle's VIN, its
// CAN bus, its ECUs and the K-line ECU (README.md describes every field). A bad file is
// refused with one line that says where: the line and column of a syntax error, the JSON
// path of a missing, unknown or wrongly typed field.
#pragma once

#include "sim/ecu/ecu_config.h"

#include <string>

namespace sim {

bool parse_vehicle_json(const std::string& text, VehicleConfig* out, std::string* error);
bool load_vehicle_file(const std::string& path, VehicleConfig* out, std::string* error);

// The text of sim/vehicle/vehicle_default.json, built in.
const char* default_vehicle_json();

} // namespace sim
