// Which channel slots, filter IDs and periodic-message IDs are in use. Pure bookkeeping,
// touched only by the J2534 operations, which never overlap (the export guard): no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int kChannelSlots = 11; // entry 0 is never handed out
inline constexpr int kMaxChannelId = 10;
inline constexpr std::size_t kFilterIds = 30;
inline constexpr std::size_t kPeriodicIds = 60;
inline constexpr uint32_t kAllChannels = 0xFFFFFFFFu; // ReleaseChannelID(-1)

struct ChannelEntry {
    uint32_t inUse = 0;
    uint32_t key = 0; // (slot << 24) | ProtocolID
    uint32_t placeholder = 0;
};

class CChannelTable {
public:
    // Lowest free slot 1-10, marked in use with its key; 0 when none is free.
    int GetNewChannelID(uint32_t protocolId);
    // 1-10 frees that slot, kAllChannels frees all eleven entries, anything else does nothing.
    // The key stays as it was.
    void ReleaseChannelID(uint32_t slot);

    // Entry of a ChannelID, or nullptr when it lies outside the eleven entries.
    ChannelEntry* Entry(uint32_t channelId);
    const ChannelEntry* Entry(uint32_t channelId) const;

private:
    std::array<ChannelEntry, kChannelSlots> entries_{};
};

// One identifier pool for the whole device, lowest free first.
template <std::size_t N> class CIdPool {
public:
    // The reserved ID, or -1 when all N are reserved.
    int GetNew() {
        for (std::size_t i = 0; i < N; ++i) {
            if (!reserved_[i]) {
                reserved_[i] = true;
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Frees that ID; IDs of N and above are ignored.
    void Release(uint32_t id) {
        if (id < static_cast<uint32_t>(N)) {
            reserved_[id] = false;
        }
    }
    void ReleaseAll() { reserved_.fill(false); }
    bool IsReserved(uint32_t id) const { return id < static_cast<uint32_t>(N) && reserved_[id]; }

private:
    std::array<bool, N> reserved_{};
};

using CFilterIdPool = CIdPool<kFilterIds>;
using CPeriodicIdPool = CIdPool<kPeriodicIds>;
