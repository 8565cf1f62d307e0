// Which channel slots, filter IDs and periodic-message IDs are in use. Pure bookkeeping,
// touched only by the J2534 operations, which never overlap (the export guard): no lock.
// The one exception is the set of open channel keys, which the receive thread reads.
#pragma once

#include <array>
#include <atomic>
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

    // Whether records of this channel key can be read by anybody: its slot is reserved
    // with exactly this key (from GetNewChannelID, so a connect waiting for its answer
    // counts, until ReleaseChannelID). Any thread; one look, whatever else is open.
    bool IsKeyOpen(uint32_t key) const;

private:
    std::array<ChannelEntry, kChannelSlots> entries_{};
    // Copy of each reserved slot's key for the receive thread; 0 when the slot is free
    // (no channel key is 0: slot 0 is never handed out).
    std::array<std::atomic<uint32_t>, kChannelSlots> openKeys_{};
};

// One identifier pool for the whole device, lowest free first: an ID is unique across the
// device. Each reserved ID remembers the channel that reserved it, so that a disconnect or a
// clear of one channel frees only that channel's IDs (the others are still live on the VCI).
template <std::size_t N> class CIdPool {
public:
    // The lowest free ID, now reserved for channelId; -1 when all N are reserved.
    int GetNew(uint32_t channelId) {
        for (std::size_t i = 0; i < N; ++i) {
            if (!reserved_[i]) {
                reserved_[i] = true;
                owner_[i] = channelId;
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Frees the ID when channelId reserved it. IDs of N and above, free IDs and IDs of
    // another channel are left as they are.
    void Release(uint32_t channelId, uint32_t id) {
        if (IsReserved(id) && owner_[id] == channelId) {
            reserved_[id] = false;
        }
    }
    // Frees every ID that channelId reserved.
    void ReleaseChannel(uint32_t channelId) {
        for (std::size_t i = 0; i < N; ++i) {
            if (owner_[i] == channelId) {
                reserved_[i] = false;
            }
        }
    }
    void ReleaseAll() { reserved_.fill(false); }
    bool IsReserved(uint32_t id) const { return id < static_cast<uint32_t>(N) && reserved_[id]; }

private:
    std::array<bool, N> reserved_{};
    std::array<uint32_t, N> owner_{};
};

using CFilterIdPool = CIdPool<kFilterIds>;
using CPeriodicIdPool = CIdPool<kPeriodicIds>;
