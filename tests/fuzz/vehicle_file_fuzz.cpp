// libFuzzer target of the vehicle file reader: `vcisim --vehicle FILE` reads anybody's file.
// Every input is refused with a reason or read into a vehicle whose ECUs can be built.
#include "sim/vehicle/vehicle.h"
#include "sim/vehicle/vehicle_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::VehicleConfig config;
    std::string error;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!sim::parse_vehicle_json(text, &config, &error)) {
        if (error.empty())
            std::abort(); // a refusal always says why
        return 0;
    }
    sim::VehicleSettings settings;
    settings.config = config;
    sim::Vehicle vehicle(settings);
    return 0;
}
