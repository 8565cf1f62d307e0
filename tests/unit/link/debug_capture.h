// Captures the link's debug lines for the duration of a test.
#pragma once

#include "link/link_debug.h"

#include <mutex>
#include <string>
#include <vector>

namespace linktest {

class DebugCapture {
public:
    DebugCapture() {
        std::lock_guard<std::mutex> hold(Mutex());
        Lines().clear();
        tavlink::SetDebugSink(&DebugCapture::Sink);
    }
    ~DebugCapture() { tavlink::SetDebugSink(nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> hold(Mutex());
        return Lines();
    }

private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> l;
        return l;
    }
    static void Sink(const char* text) {
        std::lock_guard<std::mutex> hold(Mutex());
        Lines().emplace_back(text);
    }
};

} // namespace linktest
