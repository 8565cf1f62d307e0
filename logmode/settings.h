// The tool's settings: the log switch in RERUDU32.ini, the proxy in NetCfgFroxy.ini (read only;
// another program writes it), and the update server and trusted signers: on Windows from the
// registry key that the installer writes (every user can write C:\DEDERIZAVOD), on Linux from
// section UPDATE of RERUDU32.ini.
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

// Where SERVER and SIGNERS are read, as the user's messages name it.
extern const char kUpdateTrustPlace[];
// How SIGNERS is set there, for the message that Update needs a signer.
extern const char kSetSignersHint[];
// Windows: the installer's key, in the 32-bit view whatever the width of the program.
inline constexpr wchar_t kUpdateTrustKey[] = L"SOFTWARE\\Velmo\\TAV J2534\\Update";

// SERVER: the update server's host name (at most 1024 characters); empty when not set.
std::string ReadUpdateServer();
// CONNECT_TIMEOUT_MS and STALL_TIMEOUT_MS of section UPDATE, for tests that cannot wait 15 and
// 30 s; a missing value or one outside 100-600000 keeps the default.
HttpLimits ReadHttpLimits();

// SIGNERS: the trusted installer signers' SHA-1 thumbprints.
struct SignerList {
    std::vector<std::string> thumbprints; // 40 upper-case hexadecimal characters each
    std::vector<std::string> invalid;     // the items that are no thumbprint, as written
};
// Items are separated by commas; each is 20 bytes of hexadecimal in either case, written
// together or with one space or colon between the bytes ("AB CD ..", "ab:cd:.."), as the
// certificate dialog and openssl print them. Blanks around an item and empty items are ignored.
SignerList ReadTrustedSigners();
// The parsing of SIGNERS on its own.
SignerList ParseSigners(const std::string& value);
// The user's line when no signer is usable, naming the invalid items; empty when there is one.
std::string NoUsableSignerText(const SignerList& signers);
// The user's line about the invalid items; empty when there are none.
std::string InvalidSignersText(const SignerList& signers);

} // namespace logmode
