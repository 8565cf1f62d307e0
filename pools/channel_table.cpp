#include "pools/channel_table.h"

int CChannelTable::GetNewChannelID(uint32_t protocolId) {
    for (uint32_t slot = 1; slot <= kMaxChannelId; ++slot) {
        ChannelEntry& e = entries_[slot];
        if (e.inUse == 0) {
            e.inUse = 1;
            e.key = (slot << 24) | protocolId;
            return static_cast<int>(slot);
        }
    }
    return 0;
}

void CChannelTable::ReleaseChannelID(uint32_t slot) {
    if (slot == kAllChannels) {
        for (ChannelEntry& e : entries_) {
            e.inUse = 0;
            e.placeholder = 0;
        }
    } else if (slot >= 1 && slot <= kMaxChannelId) {
        entries_[slot].inUse = 0;
        entries_[slot].placeholder = 0;
    }
}

ChannelEntry* CChannelTable::Entry(uint32_t channelId) {
    return channelId < kChannelSlots ? &entries_[channelId] : nullptr;
}

const ChannelEntry* CChannelTable::Entry(uint32_t channelId) const {
    return channelId < kChannelSlots ? &entries_[channelId] : nullptr;
}
