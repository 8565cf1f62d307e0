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

HttpLimits ReadHttpLimits() {
    HttpLimits limits;
    const auto read = [](const char* key, uint32_t fallback) {
        const int value = os::ini_read_int(kSettingsFile, "UPDATE", key, 0);
        return value >= 100 && value <= 600000 ? static_cast<uint32_t>(value) : fallback;
    };
    limits.connect_timeout_ms = read("CONNECT_TIMEOUT_MS", limits.connect_timeout_ms);
    limits.stall_timeout_ms = read("STALL_TIMEOUT_MS", limits.stall_timeout_ms);
    return limits;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// 20 bytes of hexadecimal, together or with one space or colon after each byte but the last.
bool Thumbprint(const std::string& item, std::string* upper) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const bool separated = item.size() == 59;
    if (item.size() != 40 && !separated) {
        return false;
    }
    upper->clear();
    for (size_t i = 0; i < item.size();) {
        const int high = HexValue(item[i]);
        const int low = i + 1 < item.size() ? HexValue(item[i + 1]) : -1;
        if (high < 0 || low < 0) {
            return false;
        }
        *upper += kHex[high];
        *upper += kHex[low];
        i += 2;
        if (separated && i < item.size()) {
            if (item[i] != ' ' && item[i] != ':') {
                return false;
            }
            ++i;
        }
    }
    return upper->size() == 40;
}

std::string Quoted(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "\"" : ", \"") + item + "\"";
    }
    return text;
}

} // namespace

SignerList ParseSigners(const std::string& value) {
    SignerList signers;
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
        std::string thumbprint;
        if (Thumbprint(item, &thumbprint)) {
            signers.thumbprints.push_back(thumbprint);
        } else if (!item.empty()) {
            signers.invalid.push_back(item);
        }
        start = end + 1;
    }
    return signers;
}

std::string InvalidSignersText(const SignerList& signers) {
    if (signers.invalid.empty()) {
        return {};
    }
    return std::string("SIGNERS in ") + kUpdateTrustPlace +
           " holds items that are not 20-byte hexadecimal thumbprints: " + Quoted(signers.invalid) +
           ".";
}

std::string NoUsableSignerText(const SignerList& signers) {
    if (!signers.thumbprints.empty()) {
        return {};
    }
    std::string text = std::string("No trusted installer signer is set (SIGNERS in ") +
                       kUpdateTrustPlace + "): nothing is downloaded. " + kSetSignersHint;
    if (!signers.invalid.empty()) {
        text += " Not thumbprints of 20 bytes: " + Quoted(signers.invalid) + ".";
    }
    return text;
}

} // namespace logmode
