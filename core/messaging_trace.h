// Trace-file lines of the messaging operations, written only while the trace file is on.
#pragma once

#include "logs/logs.h"

inline void MessagingTrace(const char* text) {
    if (g_TraceFileFlag.load() != 0) {
        WriteTraceLine(kTraceFilePath, text);
    }
}
