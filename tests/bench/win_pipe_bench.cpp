// The library's Windows path against vcisim.exe in a process of its own, each figure beside
// named-pipe floors timed in the same run between two processes (run by hand under Wine):
//
//   . scripts/wine-env.sh build/win32; wineserver -p; wine cmd /c exit   (a warm wineserver)
//   wine build/win32/tests/bench/win_pipe_bench.exe rtt [--calls N] [--rounds R] [--mark]
//       READ_VBATT through the loaded DLL, N calls a round (default 2000) for R rounds
//       (default 5), beside (a) a blocking ping-pong of frames of the same sizes and (b) the same
//       with the answer read by a thread of overlapped reads and handed through an event to
//       a caller waiting in MsgWaitForMultipleObjectsEx. Prints p50 and p99 of all rounds and
//       the process CPU per call (GetProcessTimes: the library's reader thread included).
//       The client of (b) also runs against a second vcisim.exe: beside it, the library's
//       figures leave out what the simulator itself costs (the floors' server answers at once).
//       --mark makes a named event before and after each timed batch of the first round, so
//       that tests/bench/count_server_requests.sh can count the wineserver's requests.
//   wine build/win32/tests/bench/win_pipe_bench.exe flood [--rate R] [--seconds S]
//       vcisim floods one CAN channel with R messages a second (default 10000) for S seconds
//       (default 10), read with PassThruReadMsgs (NumMsgs 1000, Timeout 100), beside a bare
//       overlapped reader of as many 56-byte frames a second from a pipe server sending them
//       as vcisim does (one write a millisecond). Prints the delivered rate and the process
//       CPU per message of each.
//
// WIN_PIPE_BENCH_LIBRARY names another DLL to time instead of the build's (an older copy).
//
// The floors' server is this program started again with the hidden modes serve-echo and
// serve-flood. Only the client's process is timed and measured; the servers run on their own.
#include "j2534/j2534_api.h"
#include "link/frame_codec.h"
#include "os/wine_path.h"
#include "tools/j2534_client/library_loader.h"
#include "tools/j2534_client/passthru_api.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// READ_VBATT's frames on the link: the command (8-byte header, the control's number) and the
// answer (header, status, the control's number, the millivolts), each in an 8-byte frame.
constexpr DWORD kCommandFrame = 20;
constexpr DWORD kAnswerFrame = 28;
// A received-message record of a 12-byte CAN message (48 bytes) in its frame.
constexpr DWORD kRecordFrame = 56;
constexpr DWORD kBulkRead = 1024; // the library's bulk-in read size
constexpr DWORD kPipeBuffer = 64 * 1024;

// A frame of the link carrying a command or answer of `code` whose payload is `words`.
std::vector<uint8_t> Frame(uint16_t code, std::initializer_list<uint32_t> words, uint8_t seq) {
    std::vector<uint8_t> cmd(8 + 4 * words.size());
    size_t at = 8;
    for (const uint32_t w : words) {
        for (int b = 0; b < 4; ++b) {
            cmd[at++] = static_cast<uint8_t>(w >> (8 * b));
        }
    }
    cmd[0] = static_cast<uint8_t>(cmd.size());
    cmd[1] = static_cast<uint8_t>(cmd.size() >> 8);
    cmd[2] = static_cast<uint8_t>(code);
    cmd[3] = static_cast<uint8_t>(code >> 8);
    tavlink::FinishCommand(cmd.data(), cmd.size());
    std::vector<uint8_t> frame(cmd.size() + tavlink::kFrameOverhead);
    frame.resize(tavlink::BuildFrame(frame.data(), frame.size(), cmd.data(), cmd.size(),
                                     tavlink::kFlagLast, tavlink::kClassJ2534, seq));
    return frame;
}

constexpr uint16_t kFnIoctl = 0x100D;

// Counts whole frames in a byte stream read in chunks (a frame's length is in bytes 1-2).
class FrameCounter {
public:
    // Takes a chunk; returns how many frames it completed.
    int Feed(const uint8_t* data, DWORD n) {
        int frames = 0;
        for (DWORD i = 0; i < n; ++i) {
            if (have_ < sizeof head_) {
                head_[have_] = data[i];
            }
            ++have_;
            if (have_ == 3) {
                want_ = static_cast<size_t>(head_[1] | (head_[2] << 8)) + 3;
            }
            if (have_ >= 3 && have_ == want_) {
                ++frames;
                have_ = 0;
            }
        }
        return frames;
    }

private:
    uint8_t head_[3] = {};
    size_t have_ = 0;
    size_t want_ = 0;
};

double g_qpcPerUs = 0;

double NowUs() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / g_qpcPerUs;
}

double FiletimeUs(const FILETIME& f) {
    const uint64_t v = (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    return static_cast<double>(v) / 10.0;
}

// User and kernel time of this process, every thread of the library's included.
double ProcessCpuUs() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0;
    }
    return FiletimeUs(kernel) + FiletimeUs(user);
}

std::string PipeBase(const std::string& name) {
    return "\\\\.\\pipe\\" + name;
}

void SetEnv(const char* name, const std::string& value) {
    SetEnvironmentVariableA(name, value.c_str());
    _putenv_s(name, value.c_str()); // the library reads it with getenv
}

// A child process: vcisim.exe or this program in a server mode. Killed when it goes.
class Child {
public:
    bool Start(const std::string& program, const std::vector<std::string>& args) {
        std::string line = "\"" + program + "\"";
        for (const std::string& a : args) {
            line += " \"" + a + "\"";
        }
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = nul;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        const BOOL ok = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                       nullptr, nullptr, &startup, &process_);
        if (nul != INVALID_HANDLE_VALUE) {
            CloseHandle(nul);
        }
        return ok != FALSE;
    }
    ~Child() {
        if (process_.hProcess != nullptr) {
            if (WaitForSingleObject(process_.hProcess, 2000) != WAIT_OBJECT_0) {
                TerminateProcess(process_.hProcess, 1);
                WaitForSingleObject(process_.hProcess, 5000);
            }
            CloseHandle(process_.hThread);
            CloseHandle(process_.hProcess);
        }
    }

private:
    PROCESS_INFORMATION process_{};
};

// Waits until a server offers the pipe (it may still be starting).
bool WaitForPipe(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (WaitNamedPipeA(path.c_str(), 20)) {
            return true;
        }
        Sleep(20);
    }
    return false;
}

HANDLE OpenPipe(const std::string& path, DWORD access, DWORD flags) {
    if (!WaitForPipe(path)) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(path.c_str(), access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

std::string OwnPath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

std::string UniqueName(const char* what) {
    static int counter = 0;
    return std::string("win-pipe-bench-") + what + "-" + std::to_string(GetCurrentProcessId()) +
           "-" + std::to_string(++counter);
}

// ---- the floors' servers (child processes) ----

HANDLE MakePipe(const std::string& path) {
    return CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE,
                            1, kPipeBuffer, kPipeBuffer, 0, nullptr);
}

bool Connect(HANDLE pipe) {
    return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
}

bool WriteAll(HANDLE h, const uint8_t* data, DWORD size) {
    while (size > 0) {
        DWORD n = 0;
        if (!WriteFile(h, data, size, &n, nullptr) || n == 0) {
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Answers every command frame on PIPE01 with an answer frame on PIPE00, until the client goes.
int ServeEcho(const std::string& name) {
    HANDLE out = MakePipe(PipeBase(name) + "\\PIPE01"); // the client's frames come in here
    HANDLE in = MakePipe(PipeBase(name) + "\\PIPE00");  // our answers go out here
    if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE || !Connect(out) ||
        !Connect(in)) {
        return 1;
    }
    const std::vector<uint8_t> answer = Frame(kFnIoctl, {0, READ_VBATT, 12600}, 1);
    uint8_t buf[kBulkRead];
    FrameCounter commands;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(out, buf, sizeof buf, &n, nullptr) || n == 0) {
            return 0;
        }
        for (int k = commands.Feed(buf, n); k > 0; --k) {
            if (!WriteAll(in, answer.data(), static_cast<DWORD>(answer.size()))) {
                return 0;
            }
        }
    }
}

// Sends rate frames a second on PIPE00 as vcisim's flood does: what is due, once a
// millisecond, in one write, never more than 64 milliseconds' worth at once.
int ServeFlood(const std::string& name, uint32_t rate) {
    HANDLE in = MakePipe(PipeBase(name) + "\\PIPE00");
    if (in == INVALID_HANDLE_VALUE || !Connect(in)) {
        return 1;
    }
    const uint32_t perMs = rate > 1000 ? rate / 1000 : 1;
    std::vector<uint8_t> frames(size_t{64} * perMs * kRecordFrame, 0xA5);
    const double start = NowUs();
    uint64_t sent = 0;
    for (;;) {
        Sleep(1);
        const auto due = static_cast<uint64_t>((NowUs() - start) * rate / 1e6);
        const uint64_t n = std::min<uint64_t>(due - std::min(due, sent), uint64_t{64} * perMs);
        if (n == 0) {
            continue;
        }
        if (!WriteAll(in, frames.data(), static_cast<DWORD>(n * kRecordFrame))) {
            return 0;
        }
        sent += n;
    }
}

// ---- the client ----

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// A named event whose creation shows in the wineserver's trace: counting starts or ends there.
void Mark(bool enabled, const std::string& label) {
    if (enabled) {
        HANDLE h = CreateEventA(nullptr, FALSE, FALSE, ("win_pipe_bench-" + label).c_str());
        if (h != nullptr) {
            CloseHandle(h);
        }
    }
}

// The thread ids of this process, for reading the wineserver's trace.
std::string OwnThreads() {
    std::string out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        return out;
    }
    THREADENTRY32 t{};
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t)) {
        if (t.th32OwnerProcessID == GetCurrentProcessId()) {
            char id[16];
            std::snprintf(id, sizeof id, " %04lx", static_cast<unsigned long>(t.th32ThreadID));
            out += id;
        }
    }
    CloseHandle(snap);
    return out;
}

struct Series {
    std::vector<double> us; // each call's time
    double cpuUs = 0;       // process CPU over all calls
    size_t calls = 0;
    void Print(const char* label, const Series* floor) const {
        const double p50 = Percentile(us, 0.5), p99 = Percentile(us, 0.99);
        const double cpu = calls > 0 ? cpuUs / static_cast<double>(calls) : 0;
        std::printf("%-26s p50 %8.1f us  p99 %8.1f us  cpu/call %7.1f us", label, p50, p99, cpu);
        if (floor != nullptr) {
            const double f50 = Percentile(floor->us, 0.5), f99 = Percentile(floor->us, 0.99);
            const double fcpu = floor->calls > 0 ? floor->cpuUs / floor->calls : 0;
            std::printf("   x_p50 %.2f  x_p99 %.2f  x_cpu %.2f", f50 > 0 ? p50 / f50 : 0,
                        f99 > 0 ? p99 / f99 : 0, fcpu > 0 ? cpu / fcpu : 0);
        }
        std::printf("\n");
    }
};

template <typename Call>
bool TimeBatch(Series* s, int calls, bool mark, const std::string& label, Call call) {
    Mark(mark, label + "-begin");
    const double cpu0 = ProcessCpuUs();
    for (int i = 0; i < calls; ++i) {
        const double t0 = NowUs();
        if (!call()) {
            return false;
        }
        s->us.push_back(NowUs() - t0);
    }
    s->cpuUs += ProcessCpuUs() - cpu0;
    s->calls += static_cast<size_t>(calls);
    Mark(mark, label + "-end");
    return true;
}

// Floor (a): write the command, block in ReadFile for the answer.
class DirectFloor {
public:
    bool Open(const std::string& name) {
        out_ = OpenPipe(PipeBase(name) + "\\PIPE01", GENERIC_READ | GENERIC_WRITE, 0);
        in_ = OpenPipe(PipeBase(name) + "\\PIPE00", GENERIC_READ, 0);
        return out_ != INVALID_HANDLE_VALUE && in_ != INVALID_HANDLE_VALUE;
    }
    ~DirectFloor() {
        CloseHandle(out_);
        CloseHandle(in_);
    }
    bool RoundTrip() {
        if (!WriteAll(out_, command_.data(), static_cast<DWORD>(command_.size()))) {
            return false;
        }
        uint8_t buf[kBulkRead];
        for (DWORD got = 0; got < kAnswerFrame;) {
            DWORD n = 0;
            if (!ReadFile(in_, buf, kAnswerFrame - got, &n, nullptr) || n == 0) {
                return false;
            }
            got += n;
        }
        return true;
    }

private:
    const std::vector<uint8_t> command_ = Frame(kFnIoctl, {READ_VBATT}, 1);
    HANDLE out_ = INVALID_HANDLE_VALUE;
    HANDLE in_ = INVALID_HANDLE_VALUE;
};

// Floor (b): a reader thread keeps an overlapped read pending, and hands each whole answer to
// the caller through an auto-reset event, for which the caller waits in
// MsgWaitForMultipleObjectsEx as a caller on a window's thread must.
class HandoffFloor {
public:
    // interface: the VCI's interface pipe is opened first and held, as the library does.
    bool Open(const std::string& name, bool interface = false) {
        if (interface) {
            device_ = OpenPipe(PipeBase(name), GENERIC_READ | GENERIC_WRITE, 0);
            if (device_ == INVALID_HANDLE_VALUE) {
                return false;
            }
        }
        out_ = OpenPipe(PipeBase(name) + "\\PIPE01", GENERIC_READ | GENERIC_WRITE, 0);
        in_ = OpenPipe(PipeBase(name) + "\\PIPE00", GENERIC_READ, FILE_FLAG_OVERLAPPED);
        readEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        answered_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (out_ == INVALID_HANDLE_VALUE || in_ == INVALID_HANDLE_VALUE || readEvent_ == nullptr ||
            answered_ == nullptr) {
            return false;
        }
        thread_ = CreateThread(nullptr, 0, &HandoffFloor::Reader, this, 0, nullptr);
        return thread_ != nullptr;
    }
    ~HandoffFloor() {
        CloseHandle(out_); // the server ends, and the pending read with it
        if (thread_ != nullptr) {
            WaitForSingleObject(thread_, 5000);
            CloseHandle(thread_);
        }
        CloseHandle(in_);
        CloseHandle(readEvent_);
        CloseHandle(answered_);
        if (device_ != INVALID_HANDLE_VALUE) {
            CloseHandle(device_);
        }
    }
    // One command frame and its answer; the frames count their sequence as the library's do.
    bool RoundTrip() { return Exchange(Frame(kFnIoctl, {READ_VBATT}, ++sequence_)); }

private:
    bool Exchange(const std::vector<uint8_t>& frame) {
        if (!WriteAll(out_, frame.data(), static_cast<DWORD>(frame.size()))) {
            return false;
        }
        for (;;) {
            const DWORD rc = MsgWaitForMultipleObjectsEx(1, &answered_, 5000, QS_ALLINPUT, 0);
            if (rc == WAIT_OBJECT_0) {
                return true;
            }
            if (rc != WAIT_OBJECT_0 + 1) {
                return false;
            }
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageA(&msg);
            }
        }
    }

    static DWORD WINAPI Reader(void* arg) {
        auto* self = static_cast<HandoffFloor*>(arg);
        uint8_t buf[kBulkRead];
        OVERLAPPED ov{};
        ov.hEvent = self->readEvent_;
        FrameCounter answers;
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(self->in_, buf, sizeof buf, &n, &ov)) {
                if (GetLastError() != ERROR_IO_PENDING ||
                    !GetOverlappedResult(self->in_, &ov, &n, TRUE)) {
                    return 0;
                }
            }
            if (n == 0) {
                return 0;
            }
            if (answers.Feed(buf, n) > 0) {
                SetEvent(self->answered_);
            }
        }
    }

    uint8_t sequence_ = 0;
    HANDLE device_ = INVALID_HANDLE_VALUE;
    HANDLE out_ = INVALID_HANDLE_VALUE;
    HANDLE in_ = INVALID_HANDLE_VALUE;
    HANDLE readEvent_ = nullptr;
    HANDLE answered_ = nullptr;
    HANDLE thread_ = nullptr;
};

// The build's DLL, unless WIN_PIPE_BENCH_LIBRARY names another (an older build's copy, to
// time both in the same conditions).
std::string Library() {
    const char* v = std::getenv("WIN_PIPE_BENCH_LIBRARY");
    return v != nullptr && *v != '\0' ? std::string(v) : std::string(TAV_LIBRARY_FILE);
}

// The DLL loaded against vcisim.exe in a process of its own, the device open.
class Session {
public:
    bool Start(const std::vector<std::string>& simArgs, std::string* error) {
        const std::string name = UniqueName("vcisim");
        std::vector<std::string> args = {"--name", name};
        args.insert(args.end(), simArgs.begin(), simArgs.end());
        if (!sim_.Start(os::wine_path(TAV_VCISIM_FILE), args) || !WaitForPipe(PipeBase(name))) {
            *error = "vcisim.exe did not start";
            return false;
        }
        SetEnv("TAVJ2534_DEVICE", PipeBase(name)); // before the load: read once at start
        library_ = j2534client::LoadPassThruLibrary(Library(), &api, error);
        if (!library_) {
            return false;
        }
        if (api.Open(nullptr, &device) != STATUS_NOERROR) {
            *error = "PassThruOpen failed";
            return false;
        }
        opened_ = true;
        return true;
    }
    ~Session() {
        if (opened_) {
            api.Close(device);
        }
        if (library_) {
            library_->Close();
        }
    }

    j2534client::PassThruApi api;
    J2534_U32 device = 0;

private:
    Child sim_; // goes last: the library lets go of the pipes first
    std::unique_ptr<j2534client::LoadedLibrary> library_;
    bool opened_ = false;
};

struct Args {
    std::string mode;
    int calls = 2000;
    int rounds = 5;
    bool mark = false;
    uint32_t rate = 10000;
    double seconds = 10;
};

int RoundTrips(const Args& a) {
    std::string error;
    Session s;
    if (!s.Start({}, &error)) {
        std::fprintf(stderr, "win_pipe_bench: %s\n", error.c_str());
        return 1;
    }
    const std::string self = OwnPath();
    const std::string directName = UniqueName("direct"), handoffName = UniqueName("handoff");
    const std::string simName = UniqueName("vcisim");
    Child directServer, handoffServer, simServer;
    DirectFloor direct;
    HandoffFloor handoff, handoffSim;
    if (!directServer.Start(self, {"serve-echo", directName}) ||
        !handoffServer.Start(self, {"serve-echo", handoffName}) ||
        !simServer.Start(os::wine_path(TAV_VCISIM_FILE), {"--name", simName}) ||
        !direct.Open(directName) || !handoff.Open(handoffName) || !handoffSim.Open(simName, true)) {
        std::fprintf(stderr, "win_pipe_bench: the floors' pipe servers did not start\n");
        return 1;
    }
    J2534_U32 mv = 0;
    auto vbatt = [&] { return s.api.Ioctl(s.device, READ_VBATT, nullptr, &mv) == STATUS_NOERROR; };
    // Untimed warm-up of all three.
    Series warm;
    if (!TimeBatch(&warm, 200, false, "", vbatt) ||
        !TimeBatch(&warm, 200, false, "", [&] { return direct.RoundTrip(); }) ||
        !TimeBatch(&warm, 200, false, "", [&] { return handoff.RoundTrip(); }) ||
        !TimeBatch(&warm, 200, false, "", [&] { return handoffSim.RoundTrip(); })) {
        std::fprintf(stderr, "win_pipe_bench: a warm-up call failed\n");
        return 1;
    }
    if (a.mark) {
        std::printf("threads of this process:%s (caller %04lx)\n", OwnThreads().c_str(),
                    static_cast<unsigned long>(GetCurrentThreadId()));
    }
    Series lib, floorA, floorB, floorC;
    for (int r = 0; r < a.rounds; ++r) {
        const bool mark = a.mark && r == 0;
        if (!TimeBatch(&lib, a.calls, mark, "library", vbatt) ||
            !TimeBatch(&floorA, a.calls, mark, "direct", [&] { return direct.RoundTrip(); }) ||
            !TimeBatch(&floorB, a.calls, mark, "handoff", [&] { return handoff.RoundTrip(); }) ||
            !TimeBatch(&floorC, a.calls, mark, "vcisim", [&] { return handoffSim.RoundTrip(); })) {
            std::fprintf(stderr, "win_pipe_bench: a call failed in round %d\n", r);
            return 1;
        }
    }
    std::printf("READ_VBATT round trips, %d calls x %d rounds (%u-byte command, %u-byte "
                "answer frames)\n",
                a.calls, a.rounds, static_cast<unsigned>(kCommandFrame),
                static_cast<unsigned>(kAnswerFrame));
    floorA.Print("floor (a) direct", nullptr);
    floorB.Print("floor (b) reader+MsgWait", &floorA);
    floorC.Print("(b)'s client vs vcisim.exe", &floorB);
    lib.Print("library vs (a)", &floorA);
    lib.Print("library vs (b)", &floorB);
    lib.Print("library vs (b) on vcisim", &floorC);
    return 0;
}

struct FloodResult {
    uint64_t messages = 0;
    uint64_t overflows = 0;
    double seconds = 0;
    double cpuUs = 0;
};

bool LibraryFlood(const Args& a, FloodResult* r, std::string* error) {
    Session s;
    if (!s.Start({"--flood", std::to_string(a.rate)}, error)) {
        return false;
    }
    J2534_U32 channel = 0;
    if (s.api.Connect(s.device, CAN, 0, 500000, &channel) != STATUS_NOERROR) {
        *error = "PassThruConnect failed";
        return false;
    }
    PASSTHRU_MSG mask{};
    mask.ProtocolID = CAN;
    mask.DataSize = 4;
    PASSTHRU_MSG pattern = mask;
    J2534_U32 filter = 0;
    if (s.api.StartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filter) !=
        STATUS_NOERROR) {
        *error = "PassThruStartMsgFilter failed";
        return false;
    }
    // Messages written are sent back as received, over and over: sixteen of them cycle.
    for (uint8_t k = 0; k < 16; ++k) {
        PASSTHRU_MSG m{};
        m.ProtocolID = CAN;
        m.DataSize = 12;
        m.Data[2] = 0x01;
        m.Data[4] = k;
        J2534_U32 n = 1;
        if (s.api.WriteMsgs(channel, &m, &n, 1000) != STATUS_NOERROR) {
            *error = "PassThruWriteMsgs failed";
            return false;
        }
    }
    std::vector<PASSTHRU_MSG> msgs(1000);
    auto readFor = [&](double seconds, FloodResult* into) {
        const double end = NowUs() + seconds * 1e6;
        while (NowUs() < end) {
            J2534_U32 n = static_cast<J2534_U32>(msgs.size());
            const J2534_STATUS st = s.api.ReadMsgs(channel, msgs.data(), &n, 100);
            if (into != nullptr) {
                into->messages += n;
                into->overflows += st == ERR_BUFFER_OVERFLOW ? 1 : 0;
            }
        }
    };
    readFor(1.0, nullptr); // the flood comes up to its rate
    const double t0 = NowUs(), cpu0 = ProcessCpuUs();
    readFor(a.seconds, r);
    r->cpuUs = ProcessCpuUs() - cpu0;
    r->seconds = (NowUs() - t0) / 1e6;
    s.api.Disconnect(channel);
    return true;
}

bool FloorFlood(const Args& a, FloodResult* r, std::string* error) {
    const std::string name = UniqueName("flood");
    Child server;
    if (!server.Start(OwnPath(), {"serve-flood", name, std::to_string(a.rate)})) {
        *error = "the floor's pipe server did not start";
        return false;
    }
    HANDLE in = OpenPipe(PipeBase(name) + "\\PIPE00", GENERIC_READ, FILE_FLAG_OVERLAPPED);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (in == INVALID_HANDLE_VALUE || event == nullptr) {
        *error = "the floor's pipe did not open";
        return false;
    }
    uint8_t buf[kBulkRead];
    OVERLAPPED ov{};
    ov.hEvent = event;
    uint64_t bytes = 0;
    auto readFor = [&](double seconds) {
        const double end = NowUs() + seconds * 1e6;
        while (NowUs() < end) {
            DWORD n = 0;
            if (!ReadFile(in, buf, sizeof buf, &n, &ov) &&
                (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(in, &ov, &n, TRUE))) {
                return false;
            }
            bytes += n;
        }
        return true;
    };
    bool ok = readFor(1.0);
    const uint64_t bytes0 = bytes;
    const double t0 = NowUs(), cpu0 = ProcessCpuUs();
    ok = ok && readFor(a.seconds);
    r->cpuUs = ProcessCpuUs() - cpu0;
    r->seconds = (NowUs() - t0) / 1e6;
    r->messages = (bytes - bytes0) / kRecordFrame;
    CloseHandle(in); // the server's next write fails and it ends
    CloseHandle(event);
    if (!ok) {
        *error = "the floor's read failed";
    }
    return ok;
}

int Flood(const Args& a) {
    FloodResult lib, floor;
    std::string error;
    if (!LibraryFlood(a, &lib, &error) || !FloorFlood(a, &floor, &error)) {
        std::fprintf(stderr, "win_pipe_bench: %s\n", error.c_str());
        return 1;
    }
    auto print = [](const char* label, const FloodResult& r, const FloodResult* f) {
        const double rate = r.seconds > 0 ? static_cast<double>(r.messages) / r.seconds : 0;
        const double cpu = r.messages > 0 ? r.cpuUs / static_cast<double>(r.messages) : 0;
        std::printf("%-22s %9.0f msg/s  cpu/msg %7.3f us", label, rate, cpu);
        if (f != nullptr) {
            const double fcpu = f->messages > 0 ? f->cpuUs / static_cast<double>(f->messages) : 0;
            std::printf("  x_cpu %.2f  overflows %llu", fcpu > 0 ? cpu / fcpu : 0,
                        static_cast<unsigned long long>(r.overflows));
        }
        std::printf("\n");
    };
    std::printf("flood of %u msg/s for %.0f s, PassThruReadMsgs NumMsgs 1000 Timeout 100\n",
                static_cast<unsigned>(a.rate), a.seconds);
    print("floor (overlapped read)", floor, nullptr);
    print("library", lib, &floor);
    return 0;
}

bool ParseArgs(int argc, char** argv, Args* a) {
    if (argc < 2) {
        return false;
    }
    a->mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        const bool has = i + 1 < argc;
        if (opt == "--mark") {
            a->mark = true;
        } else if (opt == "--calls" && has) {
            a->calls = std::max(1, std::atoi(argv[++i]));
        } else if (opt == "--rounds" && has) {
            a->rounds = std::max(1, std::atoi(argv[++i]));
        } else if (opt == "--rate" && has) {
            a->rate = static_cast<uint32_t>(std::max(1, std::atoi(argv[++i])));
        } else if (opt == "--seconds" && has) {
            a->seconds = std::max(0.1, std::atof(argv[++i]));
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_qpcPerUs = static_cast<double>(f.QuadPart) / 1e6;
    if (argc == 3 && std::strcmp(argv[1], "serve-echo") == 0) {
        return ServeEcho(argv[2]);
    }
    if (argc == 4 && std::strcmp(argv[1], "serve-flood") == 0) {
        return ServeFlood(argv[2], static_cast<uint32_t>(std::max(1, std::atoi(argv[3]))));
    }
    Args a;
    if (!ParseArgs(argc, argv, &a) || (a.mode != "rtt" && a.mode != "flood")) {
        std::fprintf(stderr, "usage: win_pipe_bench rtt [--calls N] [--rounds R] [--mark]\n"
                             "       win_pipe_bench flood [--rate R] [--seconds S]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return a.mode == "rtt" ? RoundTrips(a) : Flood(a);
}
