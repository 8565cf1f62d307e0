// The tool's settings files: the log switch and the update settings in RERUDU32.ini, the proxy
// in NetCfgFroxy.ini (read only; another program writes it).
#pragma once

#include "logmode/http_client.h"

#include <string>
#include <vector>

namespace logmode {

inline constexpr char kSettingsFile[] = "C:\\DEDERIZAVOD\\RERUDU32.ini";
inline constexpr char kProxyFileFormat[] = "C:\\DEDERIZAVOD\\%s";
inline constexpr char kProxyFileName[] = "NetCfgFroxy.ini";

// SET of section LOG read as an integer; 0 when the file or key is missing.
int ReadLogSwitch();
// True when the daily log is on: SET is exactly 1.
bool LogSwitchIsOn();
// Writes SET of section LOG as "1" or "0". False when it could not be written.
bool WriteLogSwitch(bool on);

// The proxy file's path: kProxyFileFormat with kProxyFileName.
std::string ProxyFilePath();
// Section PROXY of the proxy file; all empty and off when the file does not exist. Enabled only
// when SET is exactly "TRUE". Each value at most 1024 characters.
ProxySettings ReadProxySettings();

// SERVER of section UPDATE: the update server's host name; empty when not set.
std::string ReadUpdateServer();
// SIGNERS of section UPDATE: the trusted installer signers' SHA-1 thumbprints, upper-cased.
// Items that are not 40 hexadecimal characters are skipped.
std::vector<std::string> ReadTrustedSigners();
// The parsing of SIGNERS on its own.
std::vector<std::string> ParseSigners(const std::string& value);

} // namespace logmode
