// Counts what the receive path throws away on arrival, and says so in the debug output at
// most once a second (a flood must not become a flood of debug lines).
#pragma once

#include <atomic>
#include <cstdint>

enum class RecvDrop {
    KeyNotOpen,  // a received-message record of a channel key nobody has open
    UnknownCode, // a function code the library never reads
    OldAnswer,   // an answer pushed out by newer ones of its code
    BadFrame,    // a frame that failed its end-marker check or stayed incomplete
    kCount
};

class DropReport {
public:
    // Adds n drops of that kind; says the counts gathered since the last line when a second
    // has passed since it (the first drop is said at once).
    void Note(RecvDrop kind, uint64_t n = 1);
    // Every drop of that kind so far.
    uint64_t Total(RecvDrop kind) const;

private:
    std::atomic<uint64_t> total_[static_cast<int>(RecvDrop::kCount)] = {};
    std::atomic<uint64_t> unsaid_[static_cast<int>(RecvDrop::kCount)] = {};
    std::atomic<uint32_t> saidAt_{0};
    std::atomic<bool> said_{false};
};
