#include "sim/vehicle.h"

#include "sim/ecu.h"

#include <algorithm>

namespace sim {

namespace {

// J2534 status codes the vehicle answers with.
constexpr uint32_t kOk = 0x00;
constexpr uint32_t kInvalidChannel = 0x02;
constexpr uint32_t kInvalidProtocol = 0x03;
constexpr uint32_t kNullParameter = 0x04;
constexpr uint32_t kInvalidIoctlValue = 0x05;
constexpr uint32_t kFailed = 0x07;
constexpr uint32_t kTimeout = 0x09;
constexpr uint32_t kInvalidMsg = 0x0A;
constexpr uint32_t kInvalidTimeInterval = 0x0B;
constexpr uint32_t kExceededLimit = 0x0C;
constexpr uint32_t kInvalidMsgId = 0x0D;
constexpr uint32_t kInvalidFilterId = 0x16;

constexpr uint32_t kTxMsgType = 0x01; // RxStatus: the echo of a message we sent

constexpr uint32_t kParamDataRate = 0x01;
constexpr uint32_t kParamLoopback = 0x03;

constexpr uint32_t kPassFilter = 1;
constexpr uint32_t kBlockFilter = 2;
constexpr uint32_t kFlowControlFilter = 3;

constexpr uint32_t kProtoIso9141 = 3;
constexpr uint32_t kProtoIso14230 = 4;
constexpr uint32_t kProtoIso15765 = 6;

constexpr size_t kMaxPeriodicPerChannel = 10;
constexpr size_t kMaxFiltersPerChannel = 10;
constexpr size_t kMaxFloodMessages = 16;

bool known_protocol(uint32_t p) {
    return (p >= 0x01 && p <= 0x0A) || (p >= 0x8000 && p <= 0x8010);
}

// Microseconds since the vehicle started, as J2534 timestamps count. 255 is the marker
// value on the link, so a real message never carries it.
uint32_t timestamp_us(uint64_t now_ms) {
    uint32_t t = static_cast<uint32_t>(now_ms * 1000u);
    return t == kMarkerTimestamp ? t + 1 : t;
}

bool matches(const VehicleMsg& msg, const Filter& f) {
    const Bytes& mask = f.mask.data;
    const Bytes& pattern = f.pattern.data;
    if (msg.data.size() < mask.size())
        return false;
    for (size_t i = 0; i < mask.size(); ++i) {
        const uint8_t p = i < pattern.size() ? pattern[i] : 0;
        if ((msg.data[i] & mask[i]) != (p & mask[i]))
            return false;
    }
    return true;
}

} // namespace

Vehicle::Vehicle(VehicleSettings settings) : settings_(std::move(settings)) {}

void Vehicle::reset() {
    channels_.clear();
    current_key_ = 0;
}

Channel* Vehicle::find(uint32_t channel_id) {
    auto it = channels_.find(channel_id);
    return it == channels_.end() ? nullptr : &it->second;
}

const Channel* Vehicle::channel(uint32_t channel_id) const {
    auto it = channels_.find(channel_id);
    return it == channels_.end() ? nullptr : &it->second;
}

void Vehicle::name_channel(uint32_t channel_id) {
    if (const Channel* ch = channel(channel_id))
        current_key_ = ch->key;
}

uint32_t Vehicle::connect(uint32_t key, uint32_t flags, uint32_t baud) {
    const uint32_t protocol = key & 0x00FFFFFFu;
    if (!known_protocol(protocol))
        return kInvalidProtocol;
    Channel ch;
    ch.key = key;
    ch.flags = flags;
    ch.baud = baud;
    channels_[key >> 24] = ch;
    current_key_ = key;
    return kOk;
}

uint32_t Vehicle::disconnect(uint32_t field) {
    uint32_t id = 0;
    if (field == 0) {
        // A host that names no channel: only unambiguous with one channel open. Closing "the
        // channel named last" would close the wrong one when several are open.
        if (channels_.size() != 1)
            return kInvalidChannel;
        id = channels_.begin()->first;
    } else if (field <= 10) {
        id = field;
    } else {
        id = field >> 24;
    }
    Channel* ch = find(id);
    if (!ch || (field > 10 && ch->key != field))
        return kInvalidChannel;
    if (ch->key == current_key_)
        current_key_ = 0;
    channels_.erase(id);
    return kOk;
}

void Vehicle::deliver(const Channel& ch, VehicleMsg msg, uint64_t now_ms, std::vector<Bytes>* out) {
    // What the bus brings is kept only when a filter lets it through: a pass (or, on
    // ISO 15765, a flow-control) filter must match and no block filter may.
    bool pass = false;
    for (const auto& [id, f] : ch.filters) {
        if (!matches(msg, f))
            continue;
        if (f.type == kBlockFilter)
            return;
        if (f.type == kPassFilter || f.type == kFlowControlFilter)
            pass = true;
    }
    if (!pass)
        return;
    msg.protocol = ch.key;
    msg.timestamp = timestamp_us(now_ms);
    out->push_back(make_rx_record(ch.key, msg));
}

uint32_t Vehicle::write(const VehicleMsg& msg, uint64_t now_ms, std::vector<Bytes>* out) {
    Channel* ch = find(msg.protocol >> 24);
    if (!ch)
        return kInvalidChannel;
    current_key_ = ch->key;
    if ((msg.protocol & 0x00FFFFFFu) != ch->protocol())
        return 0x15; // ERR_MSG_PROTOCOL_ID
    if (msg.data.empty())
        return kInvalidMsg;
    if (ch->protocol() == kProtoIso15765 && msg.data.size() < 4)
        return kInvalidMsg; // no room for the CAN identifier
    auto lb = ch->config.find(kParamLoopback);
    if (lb != ch->config.end() && lb->second != 0) {
        VehicleMsg echo = msg;
        echo.protocol = ch->key;
        echo.rx_status = kTxMsgType;
        echo.timestamp = timestamp_us(now_ms);
        out->push_back(make_rx_record(ch->key, echo));
    }
    if (settings_.flood_per_second > 0) {
        if (ch->flood.empty())
            ch->next_flood_ms = now_ms;
        if (ch->flood.size() >= kMaxFloodMessages)
            ch->flood.erase(ch->flood.begin());
        ch->flood.push_back(msg);
    }
    ecu_answers(*ch, msg, now_ms, out);
    return kOk;
}

void Vehicle::ecu_answers(const Channel& ch, const VehicleMsg& msg, uint64_t now_ms,
                          std::vector<Bytes>* out) {
    if (ch.protocol() != kProtoIso15765 || ch.baud != 500000)
        return;
    EngineEcu ecu(settings_);
    std::vector<Bytes> answers = ecu.answer(msg.data);
    for (Bytes& a : answers) {
        VehicleMsg reply;
        reply.data = std::move(a);
        // Without a flow-control filter for its identifier the answer is not received:
        // nobody would acknowledge the ECU's first frame.
        const Filter* fc = nullptr;
        for (const auto& [id, f] : ch.filters) {
            if (f.type == kFlowControlFilter && matches(reply, f)) {
                fc = &f;
                break;
            }
        }
        if (!fc)
            continue;
        bool blocked = false;
        for (const auto& [id, f] : ch.filters) {
            if (f.type == kBlockFilter && matches(reply, f))
                blocked = true;
        }
        if (blocked)
            continue;
        const uint32_t ts = timestamp_us(now_ms);
        if (reply.data.size() > 4 + 7) {
            // A multi-frame answer shows first as its first-frame indication.
            VehicleMsg first;
            first.protocol = ch.key;
            first.rx_status = 0x02; // START_OF_MESSAGE
            first.timestamp = ts;
            first.data.assign(reply.data.begin(), reply.data.begin() + 4);
            out->push_back(make_rx_record(ch.key, first));
        }
        reply.protocol = ch.key;
        reply.timestamp = ts;
        out->push_back(make_rx_record(ch.key, reply));
    }
}

uint32_t Vehicle::start_periodic(uint32_t channel_id, uint32_t msg_id, uint32_t interval_ms,
                                 const VehicleMsg* msg, uint64_t now_ms) {
    Channel* ch = find(channel_id);
    if (!ch)
        return kInvalidChannel;
    current_key_ = ch->key;
    if (!msg)
        return kNullParameter;
    if (msg->data.empty() || (msg->protocol >> 24) != channel_id)
        return kInvalidMsg;
    if (interval_ms < 5 || interval_ms > 65535)
        return kInvalidTimeInterval;
    if (ch->periodic.size() >= kMaxPeriodicPerChannel && !ch->periodic.count(msg_id))
        return kExceededLimit;
    Periodic p;
    p.interval_ms = interval_ms;
    p.msg = *msg;
    p.next_ms = now_ms + interval_ms;
    ch->periodic[msg_id] = p;
    return kOk;
}

uint32_t Vehicle::stop_periodic(uint32_t channel_id, uint32_t msg_id) {
    Channel* ch = find(channel_id);
    if (!ch)
        return kInvalidChannel;
    current_key_ = ch->key;
    return ch->periodic.erase(msg_id) ? kOk : kInvalidMsgId;
}

uint32_t Vehicle::start_filter(uint32_t channel_id, uint32_t type, uint32_t filter_id,
                               const std::vector<VehicleMsg>& msgs) {
    Channel* ch = find(channel_id);
    if (!ch)
        return kInvalidChannel;
    current_key_ = ch->key;
    if (type < kPassFilter || type > kFlowControlFilter)
        return kFailed;
    const size_t needed = type == kFlowControlFilter ? 3 : 2;
    if (msgs.size() < needed)
        return kNullParameter;
    if (type == kFlowControlFilter && ch->protocol() != kProtoIso15765 && ch->protocol() != 0x8005)
        return kFailed;
    if (msgs[0].data.size() != msgs[1].data.size() || msgs[0].data.size() > 12)
        return kInvalidMsg;
    if (ch->filters.size() >= kMaxFiltersPerChannel && !ch->filters.count(filter_id))
        return kExceededLimit;
    // Filter IDs are unique over the whole device: a new filter replaces an old one of the
    // same ID on any channel.
    for (auto& [id, other] : channels_)
        other.filters.erase(filter_id);
    Filter f;
    f.type = type;
    f.mask = msgs[0];
    f.pattern = msgs[1];
    if (type == kFlowControlFilter)
        f.flow_control = msgs[2];
    ch->filters[filter_id] = f;
    return kOk;
}

uint32_t Vehicle::stop_filter(uint32_t channel_id, uint32_t filter_id) {
    Channel* ch = find(channel_id);
    if (!ch)
        return kInvalidChannel;
    current_key_ = ch->key;
    return ch->filters.erase(filter_id) ? kOk : kInvalidFilterId;
}

// Like every ioctl, these apply to the channel the last command named.
void Vehicle::clear_filters() {
    if (Channel* ch = find(current_key_ >> 24))
        ch->filters.clear();
}

void Vehicle::clear_periodic() {
    if (Channel* ch = find(current_key_ >> 24))
        ch->periodic.clear();
}

uint32_t Vehicle::get_config(uint32_t parameter, uint32_t* value) const {
    const Channel* ch = channel(current_key_ >> 24);
    if (!ch)
        return kInvalidChannel;
    auto it = ch->config.find(parameter);
    if (it != ch->config.end()) {
        *value = it->second;
    } else {
        *value = parameter == kParamDataRate ? ch->baud : 0;
    }
    return kOk;
}

uint32_t Vehicle::set_config(uint32_t parameter, uint32_t value) {
    Channel* ch = find(current_key_ >> 24);
    if (!ch)
        return kInvalidChannel;
    if (parameter == kParamLoopback && value > 1)
        return kInvalidIoctlValue;
    ch->config[parameter] = value;
    if (parameter == kParamDataRate)
        ch->baud = value;
    return kOk;
}

uint32_t Vehicle::five_baud_init(const Bytes& address, Bytes* key_bytes) {
    const Channel* ch = channel(current_key_ >> 24);
    if (!ch)
        return kInvalidChannel;
    KLineEcu ecu;
    if (ch->protocol() != kProtoIso9141 && ch->protocol() != kProtoIso14230)
        return kFailed;
    if (!ecu.five_baud_init(address, ch->protocol() == kProtoIso14230, key_bytes))
        return kTimeout;
    return kOk;
}

uint32_t Vehicle::fast_init(const VehicleMsg& request, VehicleMsg* response) {
    const Channel* ch = channel(request.protocol >> 24);
    if (!ch)
        return kInvalidChannel;
    current_key_ = ch->key;
    if (ch->protocol() != kProtoIso14230)
        return kFailed;
    KLineEcu ecu;
    if (!ecu.fast_init(request.data, &response->data))
        return kTimeout;
    response->protocol = ch->key;
    return kOk;
}

std::vector<Bytes> Vehicle::poll(uint64_t now_ms) {
    std::vector<Bytes> out;
    // What the device sends on its own is no command: the channel named last stays named.
    const uint32_t named = current_key_;
    for (auto& [id, ch] : channels_) {
        for (auto& [msg_id, p] : ch.periodic) {
            // A late poll sends once, not a burst: the next one keeps the interval.
            if (p.next_ms > now_ms)
                continue;
            p.next_ms = std::max(p.next_ms + p.interval_ms, now_ms + 1);
            std::vector<Bytes> caused;
            VehicleMsg m = p.msg;
            m.protocol = (m.protocol & 0x00FFFFFFu) | (ch.key & 0xFF000000u);
            write(m, now_ms, &caused);
            out.insert(out.end(), caused.begin(), caused.end());
        }
        if (settings_.flood_per_second > 0 && !ch.flood.empty()) {
            const uint64_t step = std::max<uint64_t>(1, 1000 / settings_.flood_per_second);
            size_t burst = 0;
            // At high rates several messages share one millisecond.
            const size_t per_step =
                settings_.flood_per_second > 1000 ? settings_.flood_per_second / 1000 : 1;
            while (ch.next_flood_ms <= now_ms && burst < 64 * per_step) {
                for (size_t i = 0; i < per_step; ++i) {
                    VehicleMsg m = ch.flood[ch.flood_next++ % ch.flood.size()];
                    m.rx_status = 0;
                    deliver(ch, m, now_ms, &out);
                }
                burst += per_step;
                ch.next_flood_ms += step;
            }
            if (ch.next_flood_ms <= now_ms)
                ch.next_flood_ms = now_ms + step; // fell behind: do not catch up in a burst
        }
    }
    current_key_ = named;
    return out;
}

uint64_t Vehicle::next_due_ms() const {
    uint64_t next = UINT64_MAX;
    for (const auto& [id, ch] : channels_) {
        for (const auto& [msg_id, p] : ch.periodic)
            next = std::min(next, p.next_ms);
        if (settings_.flood_per_second > 0 && !ch.flood.empty())
            next = std::min(next, ch.next_flood_ms);
    }
    return next;
}

} // namespace sim
