#include "tools/j2534_client/device_json.h"

#include "j2534/j2534_registration.h"

#include <nlohmann/json.hpp>

namespace j2534client {

namespace {

std::string StringField(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

bool ParseDeviceJson(const std::string& text, RegisteredDevice* device, std::string* error) {
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    const auto lib = object.find("FUNCTION_LIB");
    if (lib == object.end() || !lib->is_string() || lib->get<std::string>().empty()) {
        *error = "no FUNCTION_LIB";
        return false;
    }
    device->name = StringField(object, "NAME");
    device->vendor = StringField(object, "VENDOR");
    device->library = lib->get<std::string>();
    device->protocols.clear();
    for (const j2534reg::Protocol& protocol : j2534reg::kProtocols) {
        const auto flag = object.find(protocol.name);
        if (flag != object.end() && flag->is_boolean() && flag->get<bool>()) {
            device->protocols +=
                (device->protocols.empty() ? "" : ",") + std::string(protocol.name);
        }
    }
    return true;
}

} // namespace j2534client
