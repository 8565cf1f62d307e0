#include "pools/channel_table.h"

int CChannelTable::GetNewChannelID(uint32_t protocolId) {
    for (uint32_t slot = 1; slot <= kMaxChannelId; ++slot) {
        ChannelEntry& e = entries_[slot];
        if (e.inUse == 0) {
            e.inUse = 1;
            e.key = (slot << 24) | protocolId;
            openKeys_[slot].store(e.key);
            return static_cast<int>(slot);
        }
    }
    return 0;
}

void CChannelTable::ReleaseChannelID(uint32_t slot) {
    if (slot == kAllChannels) {
        for (size_t i = 0; i < entries_.size(); ++i) {
            entries_[i].inUse = 0;
            entries_[i].placeholder = 0;
            openKeys_[i].store(0);
        }
    } else if (slot >= 1 && slot <= kMaxChannelId) {
        entries_[slot].inUse = 0;
        entries_[slot].placeholder = 0;
        openKeys_[slot].store(0);
    }
}

bool CChannelTable::IsKeyOpen(uint32_t key) const {
    const uint32_t slot = key >> 24;
    return key != 0 && slot < kChannelSlots && openKeys_[slot].load() == key;
}

ChannelEntry* CChannelTable::Entry(uint32_t channelId) {
    return channelId < kChannelSlots ? &entries_[channelId] : nullptr;
}

const ChannelEntry* CChannelTable::Entry(uint32_t channelId) const {
    return channelId < kChannelSlots ? &entries_[channelId] : nullptr;
}
