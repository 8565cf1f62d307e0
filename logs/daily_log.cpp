// The scrambled daily log C:\DEDERIZAVOD\Log_YYYYMMDD.txt and the clean-up of old ones.
#include "logs/logs.h"

#include "logs/scramble_key.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/mutex.h"

#include <array>
#include <cstdio>
#include <cstring>

std::atomic<uint32_t> g_LoggingFlag{0};

namespace {

struct DailyLogState {
    os::CriticalSection lock;
    std::array<uint8_t, kScrambleKeySize> key{};
    uint32_t index = 0;
    os::File file;
    std::string path;
};

// Built on first use (the application object's constructor fills the key). Destroyed at
// unload only after the library's shut-down has closed the log: the load hooks run the
// shut-down before static destructors. A leaked object would be lost at every dlclose.
DailyLogState& State() {
    static DailyLogState state;
    return state;
}

constexpr int64_t kMsPerDay = 24LL * 60 * 60 * 1000;

bool ContainsLogPrefix(const std::string& name) {
    std::string upper = name;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper.find("LOG_") != std::string::npos;
}

// Scrambles and appends len bytes; the caller holds the lock.
void AppendScrambled(DailyLogState& s, const char* text, std::size_t len) {
    uint8_t chunk[512];
    while (len > 0) {
        const std::size_t n = len < sizeof chunk ? len : sizeof chunk;
        for (std::size_t i = 0; i < n; ++i) {
            if (s.index >= kScrambleKeySize) {
                s.index = 0;
            }
            chunk[i] = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) ^ s.key[s.index]);
            ++s.index;
        }
        // A failed write is ignored; the index has advanced anyway, as for every byte.
        s.file.write(chunk, n);
        text += n;
        len -= n;
    }
}

} // namespace

void SetScrambleKeyByte(int index, uint8_t value) {
    if (index < 0 || index >= static_cast<int>(kScrambleKeySize)) {
        return;
    }
    DailyLogState& s = State();
    os::Lock hold(s.lock);
    s.key[static_cast<std::size_t>(index)] = value;
}

void DeleteOldLogs(const char* folder, int days) {
    DeleteOldLogsAt(folder, days, os::unix_time_ms());
}

void DeleteOldLogsAt(const char* folder, int days, int64_t now_unix_ms) {
    if (folder == nullptr) {
        return;
    }
    const int64_t limit = now_unix_ms - static_cast<int64_t>(days) * kMsPerDay;
    const std::string dir = folder;
    for (const os::DirEntry& e : os::find_files((dir + "\\*.txt").c_str())) {
        if (e.is_directory || e.creation_unix_ms >= limit || !ContainsLogPrefix(e.name)) {
            continue;
        }
        // Deleted under the name it was found with, so that the delete does not depend on
        // the file system ignoring case. A file that cannot be deleted is skipped.
        os::delete_file((dir + "\\" + e.name).c_str());
    }
}

int OpenDailyLog() {
    DailyLogState& s = State();
    {
        os::Lock hold(s.lock);
        s.file.close();
        s.path.clear();
        const os::LocalTime day = os::local_time();
        char name[64];
        std::snprintf(name, sizeof name, "%s\\Log_%d%02d%02d.txt", kDailyLogFolder, day.year,
                      day.month, day.day);
        if (!s.file.open_append(name, os::FileShare::ReadWrite)) {
            return 0;
        }
        s.path = name;
        const int64_t size = s.file.size();
        s.index =
            size > 0 ? static_cast<uint32_t>(size % static_cast<int64_t>(kScrambleKeySize)) : 0;
    }
    const os::LocalTime t = os::local_time();
    char line[kStartLineSize];
    std::snprintf(line, sizeof line, "[%02d.%03d] J2534 Start %04d.%02d.%02d [%d:%d]\n", t.second,
                  t.millisecond, t.year, t.month, t.day, t.hour, t.minute);
    WriteDailyLogLine(line);
    return 1;
}

void WriteDailyLogLine(const char* text) {
    if (text == nullptr) {
        return;
    }
    DailyLogState& s = State();
    os::Lock hold(s.lock);
    AppendScrambled(s, text, std::strlen(text));
    s.file.flush();
}

void CloseDailyLog() {
    DailyLogState& s = State();
    os::Lock hold(s.lock);
    s.file.close();
    s.path.clear();
}

std::string DailyLogPath() {
    DailyLogState& s = State();
    os::Lock hold(s.lock);
    return s.path;
}

uint32_t DailyLogScrambleIndex() {
    DailyLogState& s = State();
    os::Lock hold(s.lock);
    return s.index;
}
