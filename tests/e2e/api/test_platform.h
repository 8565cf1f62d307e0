// What the end-to-end tests need from the OS beside the library itself: the environment,
// unique names, and host programs run as child processes whose debug output is collected.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace apitest {

void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);
unsigned ProcessId();

struct ChildResult {
    int exitCode = -1;
    bool timedOut = false;
    // Everything the child sent to the debug channel (Linux: its standard error with
    // TAVJ2534_DEBUG=1; Windows: its OutputDebugString texts, seen as its debugger).
    std::string debugOutput;
};

// Runs program with args (the environment is inherited) and waits up to timeoutMs.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     uint32_t timeoutMs);

// Names of the named mutex are machine-wide (Windows, every process of the Wine prefix),
// not per root folder (Linux), so another test's library may hold it too.
bool MutexNamesAreMachineWide();

} // namespace apitest
