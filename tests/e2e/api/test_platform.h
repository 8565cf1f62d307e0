// What the end-to-end tests need from the OS beside the library itself: the environment,
// unique names, and host programs run as child processes whose debug output is collected.
#pragma once

#include <cstdint>
#include <memory>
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
    // The most memory the child held at once (its peak resident or working set), 0 unknown.
    uint64_t peakMemoryBytes = 0;
};

// Runs program with args (the environment is inherited) and waits up to timeoutMs.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     uint32_t timeoutMs);

// Names of the named mutex are machine-wide (Windows, every process of the Wine prefix),
// not per root folder (Linux), so another test's library may hold it too.
bool MutexNamesAreMachineWide();

// Threads have window-message queues (Windows), so a quit message can end a wait.
bool MessageQueues();

// CPU time the whole process has used so far (user and system), in milliseconds.
uint64_t ProcessCpuMs();
// Memory the process holds now (resident set, working set on Windows), in KiB.
uint64_t ResidentKb();

// The calling thread as a GUI host's UI thread looks while it calls the library: on Windows
// one of its windows is active, and messages for another of its windows and for the thread
// itself wait in its queue for the host's own loop. On Linux there is no message queue and
// this does nothing.
class BusyUiThread {
public:
    BusyUiThread();
    ~BusyUiThread();
    BusyUiThread(const BusyUiThread&) = delete;
    BusyUiThread& operator=(const BusyUiThread&) = delete;

    // Empty when the thread looks as described; else why not.
    std::string problem() const;
    // Queues the host's messages (again): some for the other window, some for the thread.
    void QueueHostMessages();
    // Takes the host's messages still queued and says how many there were.
    int TakeHostMessages();
    // How many QueueHostMessages queues each time.
    static int HostMessages();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace apitest
