// The library's three diagnostic outputs: debug lines, the scrambled daily log and the
// trace file. All are best effort: nothing here fails a call or changes a result.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Switches decided once at start-up (CTAV_J2534App::InitInstance).
extern std::atomic<uint32_t> g_LoggingFlag;   // the daily log is open
extern std::atomic<uint32_t> g_TraceFileFlag; // C:\TEMP\TAV_J2534.log existed at load

inline constexpr const char kDailyLogFolder[] = "C:\\DEDERIZAVOD";
inline constexpr const char kTraceFilePath[] = "C:\\TEMP\\TAV_J2534.log";

// Buffer limits; longer texts are cut, never overrun.
inline constexpr std::size_t kDebugLineSize = 4096; // text + "\r\n" + NUL
inline constexpr std::size_t kTraceLineSize = 1024; // prefix + text + NUL
inline constexpr std::size_t kStartLineSize = 60;   // the daily log's start line

// Sends text unchanged to the debug channel.
void DebugOutput(const char* text);
// Formats into a 4,096-byte buffer (longer texts are cut) and sends it followed by "\r\n".
// Each call formats into a buffer of its own, so callers on any thread are safe.
void WriteDebugLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// The text WriteDebugLine sends: the formatted text, cut so that "\r\n" and the NUL still
// fit, then "\r\n". The buffer is cleared first.
void FormatDebugLine(std::span<char, kDebugLineSize> out, const char* format, va_list args);

// The 64-byte scramble table of the daily log. The application object's constructor stores
// the key one byte at a time with SetScrambleKeyByte. Indexes outside 0-63 are ignored.
void SetScrambleKeyByte(int index, uint8_t value);

// Deletes files "LOG_*" (any case) of folder created more than days x 24 h ago.
void DeleteOldLogs(const char* folder, int days);
// The same rule against a given "now" (milliseconds since 1970 UTC), so that it can be shown
// with files whose creation time cannot be set.
void DeleteOldLogsAt(const char* folder, int days, int64_t now_unix_ms);
// Opens today's daily log and writes its start line; 0 when it cannot be opened.
// An already open daily log is closed first.
int OpenDailyLog();
// Scrambles the text's bytes and appends them to the daily log, then flushes. The scramble
// index advances also when the write fails or no log is open.
void WriteDailyLogLine(const char* text);
void CloseDailyLog();
// Path of the open daily log (the Windows path), empty when none is open.
std::string DailyLogPath();
// The process-wide scramble index, 0-64 (64 wraps to 0 before the next byte).
uint32_t DailyLogScrambleIndex();

// Appends "%02d:%02d:%03d>" + text to the trace file at path (1,024-byte line, cut safely:
// a cut line keeps the text's own line end).
void WriteTraceLine(const char* path, const char* text);
