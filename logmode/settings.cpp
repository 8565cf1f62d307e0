#include "logmode/settings.h"

#include "os/file.h"
#include "os/ini.h"

#include <cstdio>

namespace logmode {
namespace {

constexpr size_t kMaxValueChars = 1024;

std::string ReadLimited(const std::string& path, const char* section, const char* key) {
    std::string value = os::ini_read_string(path.c_str(), section, key, "");
    if (value.size() > kMaxValueChars) {
        value.resize(kMaxValueChars);
    }
    return value;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

int ReadLogSwitch() {
    return os::ini_read_int(kSettingsFile, "LOG", "SET", 0);
}

bool LogSwitchIsOn() {
    return ReadLogSwitch() == 1;
}

bool WriteLogSwitch(bool on) {
    return os::ini_write_string(kSettingsFile, "LOG", "SET", on ? "1" : "0");
}

std::string ProxyFilePath() {
    char path[260];
    std::snprintf(path, sizeof path, kProxyFileFormat, kProxyFileName);
    return path;
}

ProxySettings ReadProxySettings() {
    ProxySettings proxy;
    const std::string path = ProxyFilePath();
    if (!os::file_exists(path.c_str())) {
        return proxy;
    }
    proxy.host = ReadLimited(path, "PROXY", "IP");
    proxy.port = ReadLimited(path, "PROXY", "PORT");
    proxy.user = ReadLimited(path, "PROXY", "ID");
    proxy.password = ReadLimited(path, "PROXY", "PW");
    proxy.enabled = ReadLimited(path, "PROXY", "SET") == "TRUE";
    return proxy;
}

std::string ReadUpdateServer() {
    return ReadLimited(kSettingsFile, "UPDATE", "SERVER");
}

std::vector<std::string> ParseSigners(const std::string& value) {
    std::vector<std::string> signers;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos) {
            end = value.size();
        }
        std::string item = value.substr(start, end - start);
        const size_t first = item.find_first_not_of(" \t");
        const size_t last = item.find_last_not_of(" \t");
        item = first == std::string::npos ? std::string() : item.substr(first, last - first + 1);
        bool valid = item.size() == 40;
        for (char& c : item) {
            valid = valid && IsHex(c);
            if (c >= 'a' && c <= 'f') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        if (valid) {
            signers.push_back(item);
        }
        start = end + 1;
    }
    return signers;
}

std::vector<std::string> ReadTrustedSigners() {
    // Thumbprint lists can be long; read past the 1024 limit of the other values.
    return ParseSigners(os::ini_read_string(kSettingsFile, "UPDATE", "SIGNERS", ""));
}

} // namespace logmode
