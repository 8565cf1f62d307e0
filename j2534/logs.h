// The library's three diagnostic outputs: debug lines, the scrambled daily log and the
// trace file. All are best effort: nothing here fails a call or changes a result.
#pragma once

#include <atomic>
#include <cstdint>

// Switches decided once at start-up (CTAV_J2534App::InitInstance).
extern std::atomic<uint32_t> g_LoggingFlag;   // the daily log is open
extern std::atomic<uint32_t> g_TraceFileFlag; // C:\TEMP\TAV_J2534.log existed at load

inline constexpr const char kDailyLogFolder[] = "C:\\DEDERIZAVOD";
inline constexpr const char kTraceFilePath[] = "C:\\TEMP\\TAV_J2534.log";

// Sends text unchanged to the debug channel.
void DebugOutput(const char* text);
// Formats into a 4,096-byte buffer (longer texts are cut) and sends it followed by "\r\n".
void WriteDebugLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The 64-byte scramble table of the daily log. The application object's constructor stores
// the key one byte at a time with SetScrambleKeyByte.
void SetScrambleKeyByte(int index, uint8_t value);

// Deletes files "LOG_*" (any case) of folder created more than days x 24 h ago.
void DeleteOldLogs(const char* folder, int days);
// Opens today's daily log and writes its start line; 0 when it cannot be opened.
int OpenDailyLog();
// Scrambles the text's bytes and appends them to the daily log, then flushes.
void WriteDailyLogLine(const char* text);
void CloseDailyLog();

// Appends "%02d:%02d:%03d>" + text to the trace file at path (1,024-byte line, cut safely).
void WriteTraceLine(const char* path, const char* text);
