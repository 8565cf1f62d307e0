#include "sim/vehicle/vehicle.h"

#include "j2534/j2534_api.h"
#include "os/clock.h"
#include "sim/vehicle/checks.h"

#include <algorithm>

namespace sim {

namespace {

// BS_TX / STMIN_TX read back as this until set: the receiver's flow control decides.
constexpr uint32_t kUseEcuValue = 0xFFFF;
constexpr size_t kMaxDueRecords = 1 << 16;

constexpr size_t kMaxPeriodicPerChannel = 10;
constexpr size_t kMaxFiltersPerChannel = 10;
constexpr size_t kMaxFloodMessages = 16;
constexpr size_t kMaxEcuFrameCatchUp = 64; // frames of one periodic frame per run of the bus

bool is_can(uint32_t p) {
    return p == CAN || p == ISO15765;
}

bool is_kline(uint32_t p) {
    return p == ISO9141 || p == ISO14230;
}

uint32_t id_of(const Bytes& data) {
    return static_cast<uint32_t>(read_be(data.data(), 4));
}

Bytes id_bytes(uint32_t id) {
    Bytes b;
    append_be(b, id, 4);
    return b;
}

// Microseconds since the vehicle started, as J2534 timestamps count. 255 is the marker
// value on the link, so a real message never carries it.
uint32_t timestamp_us(uint64_t now_ms) {
    uint32_t t = static_cast<uint32_t>(now_ms * 1000u);
    return t == kMarkerTimestamp ? t + 1 : t;
}

// The CAN ID, and the address byte with extended addressing.
size_t header_size(const VehicleMsg& msg) {
    return (msg.tx_flags & ISO15765_ADDR_TYPE_TX) != 0 ? 5 : 4;
}

// An ISO 15765 message that one single frame carries: 7 bytes, 6 after an address byte.
bool single_frame(const VehicleMsg& msg) {
    const size_t header = header_size(msg);
    return msg.data.size() > header && msg.data.size() - header <= 11 - header;
}

// What a write hears of an ISO 15765 transfer that ended.
uint32_t status_of(IsoTpEndpoint::Outcome o) {
    switch (o) {
    case IsoTpEndpoint::Outcome::Sent:
        return STATUS_NOERROR;
    case IsoTpEndpoint::Outcome::NoFlowControl:
        return ERR_TIMEOUT; // N_Bs ran out
    default:
        return ERR_FAILED; // overflow, a reserved flow status, too many waits, a full bus
    }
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

Vehicle::Vehicle(VehicleSettings settings)
    : settings_(std::move(settings)), kline_(settings_.config.kline, &live_) {
    live_.vin = settings_.vin;
    live_.engine_rpm = settings_.engine_rpm;
    live_.coolant_celsius = settings_.coolant_celsius;
    bus_.set_bit_rate(settings_.config.can_bit_rate);
    bus_.set_paced(settings_.bus_timing);
    for (const EcuConfig& c : settings_.config.ecus)
        ecus_.push_back(std::make_unique<EcuNode>(bus_, c, &live_));
    if (!settings_.captures.empty()) {
        capture_epoch_ns_ = static_cast<uint64_t>(os::unix_time_ms()) * 1000000ull;
        capture_t0_ = std::chrono::steady_clock::now();
        bus_.set_tap([this](const CanFrame& f, uint64_t end) { capture(f, end); });
    }
    if (settings_.replay)
        replay_ = std::make_unique<Replay>(settings_.replay);
    for (const EcuConfig& c : settings_.config.ecus) {
        for (const PeriodicFrame& f : c.periodic)
            ecu_frames_.push_back({&f, 0, 0});
    }
    if (replay_ || !ecu_frames_.empty())
        traffic_node_ = bus_.attach([](const CanFrame&, uint64_t) {});
}

void Vehicle::feed_ecu_frames(uint64_t now_ms) {
    for (EcuFrame& e : ecu_frames_) {
        if (e.next_ms == 0)
            e.next_ms = now_ms; // the first goes out at the first run of the bus
        const PeriodicFrame& p = *e.frame;
        // A late run sends what was due at the times it was due, as the ECU would have: its
        // period holds in bus time. Far behind, it starts afresh.
        for (size_t n = 0; e.next_ms <= now_ms && n < kMaxEcuFrameCatchUp; ++n) {
            CanFrame f;
            f.id = p.id;
            f.extended = p.extended;
            f.dlc = static_cast<uint8_t>(p.data.size());
            std::copy(p.data.begin(), p.data.end(), f.data);
            if (p.counter_byte >= 0)
                f.data[p.counter_byte] = e.counter++;
            if (p.rpm_byte >= 0) {
                const uint32_t quarters = live_.engine_rpm * 4;
                f.data[p.rpm_byte] = static_cast<uint8_t>(quarters >> 8);
                f.data[p.rpm_byte + 1] = static_cast<uint8_t>(quarters);
            }
            bus_.send(traffic_node_, f, e.next_ms * 1000000ull);
            e.next_ms += p.period_ms;
        }
        if (e.next_ms <= now_ms)
            e.next_ms = now_ms + p.period_ms;
    }
}

void Vehicle::capture(const CanFrame& frame, uint64_t end_ns) {
    uint64_t t = end_ns;
    if (!bus_.paced()) {
        t = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now() - capture_t0_)
                                      .count());
    }
    for (const auto& c : settings_.captures)
        c->write(frame, capture_epoch_ns_ + t);
}

void Vehicle::feed_replay(uint64_t now_ns) {
    if (!replay_)
        return;
    if (replay_due_) {
        replay_due_ = false;
        replay_->start(now_ns);
    }
    // Looped, a host that polls late gets what was due at once, one play at most.
    const size_t most = settings_.replay->frames.size();
    for (size_t i = 0; i < most && replay_->next_ns() <= now_ns; ++i) {
        const Recording::Frame f = replay_->take();
        bus_.send(traffic_node_, f.frame, f.offset_ns);
    }
}

Vehicle::~Vehicle() {
    for (auto& [id, ch] : channels_)
        drop_channel(ch);
    ecus_.clear();
}

EcuNode* Vehicle::ecu(uint32_t request_id) {
    for (auto& e : ecus_) {
        if (e->server().config().request_id == request_id)
            return e.get();
    }
    return nullptr;
}

void Vehicle::drop_channel(Channel& ch) {
    if (ch.bus_node != 0)
        bus_.detach(ch.bus_node);
    ch.bus_node = 0;
    ch.filters.clear();
}

void Vehicle::reset() {
    for (auto& [id, ch] : channels_)
        drop_channel(ch);
    channels_.clear();
    current_key_ = 0;
    // What was on its way to the last host goes nowhere; the ECUs keep their state.
    bus_.clear();
    for (auto& e : ecus_)
        e->reset_transport();
    due_records_.clear();
    if (replay_)
        replay_->stop();
    replay_due_ = replay_started_ = false;
}

Channel* Vehicle::find(uint32_t channel_id) {
    auto it = channels_.find(channel_id);
    return it == channels_.end() ? nullptr : &it->second;
}

const Channel* Vehicle::channel(uint32_t channel_id) const {
    auto it = channels_.find(channel_id);
    return it == channels_.end() ? nullptr : &it->second;
}

const Channel* Vehicle::ioctl_channel() const {
    if (channels_.size() == 1)
        return &channels_.begin()->second;
    return channel(current_key_ >> 24);
}

void Vehicle::name_channel(uint32_t channel_id) {
    if (const Channel* ch = channel(channel_id))
        current_key_ = ch->key;
}

uint32_t Vehicle::connect(uint32_t key, uint32_t flags, uint32_t baud) {
    const uint32_t protocol = key & 0x00FFFFFFu;
    if (const uint32_t s = check_connect(protocol, flags, baud); s != STATUS_NOERROR)
        return s;
    if (Channel* old = find(key >> 24))
        drop_channel(*old);
    Channel ch;
    ch.key = key;
    ch.flags = flags;
    ch.baud = baud;
    const uint32_t id = key >> 24;
    if (is_can(protocol)) {
        ch.bus_node =
            bus_.attach([this, id](const CanFrame& f, uint64_t t) { on_bus_frame(id, f, t); });
    }
    channels_[id] = std::move(ch);
    current_key_ = key;
    return STATUS_NOERROR;
}

uint32_t Vehicle::disconnect(uint32_t field) {
    uint32_t id = 0;
    if (field == 0) {
        // A host that names no channel, as the firmware's host does: the only channel open,
        // or with several the one the last command naming a channel named.
        id = channels_.size() == 1 ? channels_.begin()->first : current_key_ >> 24;
    } else if (field <= 10) {
        id = field;
    } else {
        id = field >> 24;
    }
    Channel* ch = find(id);
    if (!ch || (field > 10 && ch->key != field))
        return ERR_INVALID_CHANNEL_ID;
    if (ch->key == current_key_)
        current_key_ = 0;
    drop_channel(*ch);
    channels_.erase(id);
    return STATUS_NOERROR;
}

bool Vehicle::passes(const Channel& ch, const VehicleMsg& msg) const {
    // What the bus brings is kept only when a filter lets it through: a pass (or, on
    // ISO 15765, a flow-control) filter must match and no block filter may.
    bool pass = false;
    for (const auto& [id, f] : ch.filters) {
        if (!matches(msg, f))
            continue;
        if (f.type == BLOCK_FILTER)
            return false;
        if (f.type == PASS_FILTER || f.type == FLOW_CONTROL_FILTER)
            pass = true;
    }
    return pass;
}

void Vehicle::deliver(const Channel& ch, VehicleMsg msg, uint64_t now_ms, std::vector<Bytes>* out) {
    if (!passes(ch, msg))
        return;
    msg.protocol = ch.key;
    msg.timestamp = timestamp_us(now_ms);
    set_extra_data_index(msg);
    out->push_back(make_rx_record(ch.key, msg));
}

void Vehicle::emit(uint32_t key, VehicleMsg msg, uint64_t t_ns) {
    if (due_records_.size() >= kMaxDueRecords)
        return; // a host that reads nothing loses the newest, as a full device buffer
    msg.protocol = key;
    uint32_t ts = static_cast<uint32_t>(t_ns / 1000u);
    msg.timestamp = ts == kMarkerTimestamp ? ts + 1 : ts;
    set_extra_data_index(msg);
    due_records_.emplace(t_ns, make_rx_record(key, msg));
}

void Vehicle::emit_message(Bytes message, uint64_t t_ns) {
    // Not held to the records' bound: one answer per batch, and a batch waits on frames and
    // timers that the bus and the transfer queues already bound.
    due_records_.emplace(t_ns, std::move(message));
}

void Vehicle::on_sent(uint32_t key, const VehicleMsg& msg, uint64_t t_ns) {
    const Channel* ch = channel(key >> 24);
    if (!ch || ch->key != key)
        return; // closed meanwhile
    // CAN_29BIT_ID is the same bit in TxFlags, RxStatus and the connect flags.
    const uint32_t wide = (msg.tx_flags | ch->flags) & CAN_29BIT_ID;
    if (ch->protocol() == ISO15765) {
        const size_t id_size = header_size(msg);
        VehicleMsg done;
        done.rx_status =
            TX_MSG_TYPE | TX_INDICATION | wide | (msg.tx_flags & ISO15765_ADDR_TYPE_TX);
        done.data.assign(msg.data.begin(), msg.data.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                  id_size, msg.data.size())));
        emit(key, std::move(done), t_ns);
    }
    auto lb = ch->config.find(LOOPBACK);
    if (lb != ch->config.end() && lb->second != 0) {
        VehicleMsg echo = msg;
        echo.rx_status = TX_MSG_TYPE | wide | (msg.tx_flags & ISO15765_ADDR_TYPE_TX);
        emit(key, std::move(echo), t_ns);
    }
}

void Vehicle::run_bus(uint64_t now_ms, std::vector<Bytes>* out) {
    const uint64_t now_ns = now_ms * 1000000ull;
    feed_replay(now_ns);
    feed_ecu_frames(now_ms);
    bus_.run_until(now_ns);
    auto end = due_records_.upper_bound(now_ns);
    for (auto it = due_records_.begin(); it != end; ++it)
        out->push_back(std::move(it->second));
    due_records_.erase(due_records_.begin(), end);
}

// An 11-bit channel (neither CAN_29BIT_ID nor CAN_ID_BOTH) takes no identifier above 0x7FF.
uint32_t Vehicle::check_can_message(const Channel& ch, const VehicleMsg& msg) const {
    if (msg.data.size() < 4)
        return ERR_INVALID_MSG; // no room for the CAN identifier
    if (ch.protocol() == CAN && msg.data.size() > 12)
        return ERR_INVALID_MSG;
    if (ch.protocol() == ISO15765 &&
        (msg.data.size() == 4 || msg.data.size() - 4 > IsoTpEndpoint::kMaxPayload))
        return ERR_INVALID_MSG;
    const uint32_t id = id_of(msg.data);
    const bool wide = ((msg.tx_flags | ch.flags) & CAN_29BIT_ID) != 0;
    if (id > 0x1FFFFFFF || (!wide && id > 0x7FF))
        return ERR_INVALID_MSG;
    return STATUS_NOERROR;
}

void Vehicle::apply_isotp_config(const Channel& ch, Filter& f) const {
    auto value = [&](uint32_t p, uint32_t dflt) {
        auto it = ch.config.find(p);
        return it == ch.config.end() ? dflt : it->second;
    };
    IsoTpParams& p = f.isotp->params();
    p.block_size = static_cast<uint8_t>(value(ISO15765_BS, 0));
    p.st_min = static_cast<uint8_t>(value(ISO15765_STMIN, 0));
    const uint32_t bs_tx = value(BS_TX, kUseEcuValue);
    const uint32_t st_tx = value(STMIN_TX, kUseEcuValue);
    p.block_size_tx =
        bs_tx == kUseEcuValue ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(bs_tx));
    p.st_min_tx =
        st_tx == kUseEcuValue ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(st_tx));
}

void Vehicle::start_isotp(Channel& ch, Filter& f) {
    const uint32_t key = ch.key;
    IsoTpParams p;
    p.tx_id = id_of(f.flow_control.data);
    p.extended = ((f.flow_control.tx_flags | ch.flags) & CAN_29BIT_ID) != 0 || p.tx_id > 0x7FF;
    p.pad_flow_control = (f.flow_control.tx_flags & ISO15765_FRAME_PAD) != 0;
    // A message as the host gets it: the identifier of its frames, then the payload.
    auto received = [this, key](const CanFrame& from, uint32_t rx_status, const Bytes& payload,
                                uint64_t t) {
        VehicleMsg m;
        m.rx_status = rx_status | (from.extended ? uint32_t{CAN_29BIT_ID} : 0u);
        m.data = id_bytes(from.id);
        m.data.insert(m.data.end(), payload.begin(), payload.end());
        if (const Channel* c = channel(key >> 24); c && passes(*c, m))
            emit(key, std::move(m), t);
    };
    IsoTpEndpoint::Events events;
    events.message = [received](Bytes payload, uint64_t t, const CanFrame& from) {
        received(from, 0, payload, t);
    };
    events.first_frame = [received](uint32_t, uint64_t t, const CanFrame& from) {
        received(from, START_OF_MESSAGE, {}, t);
    };
    f.isotp = std::make_shared<IsoTpEndpoint>(bus_, ch.bus_node, p, events);
    apply_isotp_config(ch, f);
}

void Vehicle::on_bus_frame(uint32_t channel_id, const CanFrame& frame, uint64_t t_ns) {
    Channel* ch = find(channel_id);
    if (!ch || ch->baud != bus_.bit_rate())
        return; // at another bit rate a node sees only errors
    const bool both = (ch->flags & CAN_ID_BOTH) != 0;
    if (!both && frame.extended != ((ch->flags & CAN_29BIT_ID) != 0))
        return;
    VehicleMsg m;
    m.data = id_bytes(frame.id);
    if (ch->protocol() == CAN) {
        m.rx_status = frame.extended ? uint32_t{CAN_29BIT_ID} : 0u;
        m.data.insert(m.data.end(), frame.data, frame.data + frame.dlc);
        if (passes(*ch, m))
            emit(ch->key, std::move(m), t_ns);
        return;
    }
    for (auto& [id, f] : ch->filters) {
        if (f.type != FLOW_CONTROL_FILTER || !f.isotp || !matches(m, f))
            continue;
        f.isotp->on_frame(frame, t_ns);
        return;
    }
}

uint32_t Vehicle::send_single_frame(Channel& ch, const VehicleMsg& msg, uint64_t now_ns,
                                    Sent sent) {
    const size_t header = header_size(msg);
    CanFrame f;
    f.id = id_of(msg.data);
    f.extended = ((msg.tx_flags | ch.flags) & CAN_29BIT_ID) != 0;
    uint8_t n = 0;
    if (header == 5)
        f.data[n++] = msg.data[4];
    f.data[n++] = static_cast<uint8_t>(msg.data.size() - header);
    for (size_t i = header; i < msg.data.size(); ++i)
        f.data[n++] = msg.data[i];
    f.dlc = (msg.tx_flags & ISO15765_FRAME_PAD) != 0 ? 8 : n;
    if (!bus_.send(ch.bus_node, f, now_ns, [sent](uint64_t t) { sent(STATUS_NOERROR, t); }))
        return ERR_BUFFER_FULL;
    return STATUS_NOERROR;
}

uint32_t Vehicle::send_on_bus(Channel& ch, const VehicleMsg& msg, uint64_t now_ms, Sent sent) {
    const uint64_t now_ns = now_ms * 1000000ull;
    const uint32_t id = id_of(msg.data);
    const bool wide = ((msg.tx_flags | ch.flags) & CAN_29BIT_ID) != 0;
    Filter* flow = nullptr;
    for (auto& [fid, f] : ch.filters) {
        if (f.type == FLOW_CONTROL_FILTER && f.isotp && f.flow_control.data.size() >= 4 &&
            id_of(f.flow_control.data) == id) {
            flow = &f;
            break;
        }
    }
    if (ch.protocol() == ISO15765 && !flow && !single_frame(msg))
        return ERR_NO_FLOW_CONTROL; // a segmented message needs the flow control of its filter
    if (ch.baud != bus_.bit_rate()) {
        // Nobody acknowledges it at this rate; the device counts it sent all the same.
        sent(STATUS_NOERROR, now_ns);
        return STATUS_NOERROR;
    }
    if (ch.protocol() == CAN) {
        CanFrame f;
        f.id = id;
        f.extended = wide;
        f.dlc = static_cast<uint8_t>(msg.data.size() - 4);
        std::copy(msg.data.begin() + 4, msg.data.end(), f.data);
        if (!bus_.send(ch.bus_node, f, now_ns, [sent](uint64_t t) { sent(STATUS_NOERROR, t); }))
            return ERR_BUFFER_FULL;
        return STATUS_NOERROR;
    }
    if (!flow)
        return send_single_frame(ch, msg, now_ns, std::move(sent));
    auto done = [sent](IsoTpEndpoint::Outcome o, uint64_t t) { sent(status_of(o), t); };
    if (!flow->isotp->send(Bytes(msg.data.begin() + 4, msg.data.end()), now_ns,
                           (msg.tx_flags & ISO15765_FRAME_PAD) != 0, done))
        return ERR_BUFFER_FULL;
    return STATUS_NOERROR;
}

uint32_t Vehicle::write(const VehicleMsg& msg, uint64_t now_ms, Sent sent) {
    Channel* ch = find(msg.protocol >> 24);
    if (!ch)
        return ERR_INVALID_CHANNEL_ID;
    current_key_ = ch->key; // a host's write names its channel
    return transmit(*ch, msg, now_ms, std::move(sent));
}

uint32_t Vehicle::transmit(Channel& channel, const VehicleMsg& msg, uint64_t now_ms, Sent sent) {
    Channel* ch = &channel;
    if ((msg.protocol & 0x00FFFFFFu) != ch->protocol())
        return ERR_MSG_PROTOCOL_ID;
    if (msg.data.empty())
        return ERR_INVALID_MSG;
    if (const uint32_t s = check_message_flags(ch->protocol(), ch->flags, msg); s != STATUS_NOERROR)
        return s;
    if (is_can(ch->protocol())) {
        const uint32_t s = check_can_message(*ch, msg);
        if (s != STATUS_NOERROR)
            return s;
    }
    // The host hears of the message (TxDone, loopback) when the bus has carried it.
    const uint32_t key = ch->key;
    Sent on_bus = [this, key, msg, sent = std::move(sent)](uint32_t status, uint64_t t) {
        if (status == STATUS_NOERROR)
            on_sent(key, msg, t);
        if (sent)
            sent(status, t);
    };
    if (is_can(ch->protocol())) {
        const uint32_t status = send_on_bus(*ch, msg, now_ms, std::move(on_bus));
        if (status != STATUS_NOERROR)
            return status;
    } else {
        on_bus(STATUS_NOERROR, now_ms * 1000000ull); // the K-line is not timed: it is out at once
    }
    if (settings_.flood_per_second > 0) {
        if (ch->flood.empty())
            ch->next_flood_ms = now_ms;
        if (ch->flood.size() >= kMaxFloodMessages)
            ch->flood.erase(ch->flood.begin());
        ch->flood.push_back(msg);
    }
    if (is_kline(ch->protocol()) && ch->kline != KLineEcu::Mode::None) {
        if (std::optional<Bytes> a = kline_.answer(ch->kline, msg.data, now_ms)) {
            VehicleMsg reply;
            reply.data = std::move(*a);
            emit(ch->key, std::move(reply), now_ms * 1000000ull);
        }
    }
    return STATUS_NOERROR;
}

uint32_t Vehicle::start_periodic(uint32_t channel_id, uint32_t msg_id, uint32_t interval_ms,
                                 const VehicleMsg* msg, uint64_t now_ms) {
    Channel* ch = find(channel_id);
    if (!ch)
        return ERR_INVALID_CHANNEL_ID;
    current_key_ = ch->key;
    if (!msg)
        return ERR_NULL_PARAMETER;
    if ((msg->protocol & 0x00FFFFFFu) != ch->protocol())
        return ERR_MSG_PROTOCOL_ID;
    if (msg->data.empty() || (msg->protocol >> 24) != channel_id)
        return ERR_INVALID_MSG;
    if (const uint32_t s = check_message_flags(ch->protocol(), ch->flags, *msg);
        s != STATUS_NOERROR)
        return s;
    if (interval_ms < 5 || interval_ms > 65535)
        return ERR_INVALID_TIME_INTERVAL;
    if (ch->periodic.size() >= kMaxPeriodicPerChannel && !ch->periodic.count(msg_id))
        return ERR_EXCEEDED_LIMIT;
    Periodic p;
    p.interval_ms = interval_ms;
    p.msg = *msg;
    p.next_ms = now_ms + interval_ms;
    ch->periodic[msg_id] = p;
    return STATUS_NOERROR;
}

uint32_t Vehicle::stop_periodic(uint32_t channel_id, uint32_t msg_id) {
    Channel* ch = find(channel_id);
    if (!ch)
        return ERR_INVALID_CHANNEL_ID;
    current_key_ = ch->key;
    return ch->periodic.erase(msg_id) ? STATUS_NOERROR : ERR_INVALID_MSG_ID;
}

uint32_t Vehicle::start_filter(uint32_t channel_id, uint32_t type, uint32_t filter_id,
                               const std::vector<VehicleMsg>& msgs) {
    Channel* ch = find(channel_id);
    if (!ch)
        return ERR_INVALID_CHANNEL_ID;
    current_key_ = ch->key;
    if (type < PASS_FILTER || type > FLOW_CONTROL_FILTER)
        return ERR_FAILED;
    std::vector<FilterIds> others;
    for (const auto& [id, f] : ch->filters) {
        if (id != filter_id && f.type == FLOW_CONTROL_FILTER)
            others.push_back({&f.pattern, &f.flow_control});
    }
    if (const uint32_t s = check_filter(ch->protocol(), type, msgs, others); s != STATUS_NOERROR)
        return s;
    const bool flow = type == FLOW_CONTROL_FILTER;
    if (ch->filters.size() >= kMaxFiltersPerChannel && !ch->filters.count(filter_id))
        return ERR_EXCEEDED_LIMIT;
    // Filter IDs are unique over the whole device: a new filter replaces an old one of the
    // same ID on any channel.
    for (auto& [id, other] : channels_)
        other.filters.erase(filter_id);
    Filter f;
    f.type = type;
    f.mask = msgs[0];
    f.pattern = msgs[1];
    if (flow) {
        f.flow_control = msgs[2];
        start_isotp(*ch, f);
    }
    ch->filters[filter_id] = std::move(f);
    // A channel receives nothing before its first filter: the recording starts there, so
    // that the host sees it from its first frame.
    if (replay_ && !replay_started_ && type != BLOCK_FILTER)
        replay_due_ = replay_started_ = true;
    return STATUS_NOERROR;
}

uint32_t Vehicle::stop_filter(uint32_t channel_id, uint32_t filter_id) {
    Channel* ch = find(channel_id);
    if (!ch)
        return ERR_INVALID_CHANNEL_ID;
    current_key_ = ch->key;
    return ch->filters.erase(filter_id) ? STATUS_NOERROR : ERR_INVALID_FILTER_ID;
}

// Like every ioctl, these apply to the channel the last command named.
void Vehicle::clear_filters() {
    if (const Channel* ch = ioctl_channel())
        find(ch->channel_id())->filters.clear();
}

void Vehicle::clear_periodic() {
    if (const Channel* ch = ioctl_channel())
        find(ch->channel_id())->periodic.clear();
}

uint32_t Vehicle::get_config(uint32_t parameter, uint32_t* value) const {
    const Channel* ch = ioctl_channel();
    if (!ch)
        return ERR_INVALID_CHANNEL_ID;
    if (const uint32_t s = check_parameter(ch->protocol(), parameter); s != STATUS_NOERROR)
        return s;
    auto it = ch->config.find(parameter);
    if (it != ch->config.end()) {
        *value = it->second;
    } else {
        *value = parameter == DATA_RATE                        ? ch->baud
                 : parameter == BS_TX || parameter == STMIN_TX ? kUseEcuValue
                                                               : 0;
    }
    return STATUS_NOERROR;
}

uint32_t Vehicle::set_config(uint32_t parameter, uint32_t value) {
    Channel* ch = ioctl_channel() ? find(ioctl_channel()->channel_id()) : nullptr;
    if (!ch)
        return ERR_INVALID_CHANNEL_ID;
    if (const uint32_t s = check_config_value(ch->protocol(), parameter, value);
        s != STATUS_NOERROR)
        return s;
    ch->config[parameter] = value;
    if (parameter == DATA_RATE)
        ch->baud = value;
    // The channel's ISO 15765 connections take it at once, mid-transfer too.
    for (auto& [id, f] : ch->filters) {
        if (f.isotp)
            apply_isotp_config(*ch, f);
    }
    return STATUS_NOERROR;
}

uint32_t Vehicle::five_baud_init(const Bytes& address, Bytes* key_bytes) {
    const Channel* ch = ioctl_channel();
    if (!ch)
        return ERR_INVALID_CHANNEL_ID;
    if (ch->protocol() != ISO9141 && ch->protocol() != ISO14230)
        return ERR_FAILED;
    if (!kline_.five_baud_init(address, ch->protocol() == ISO14230, key_bytes))
        return ERR_TIMEOUT;
    find(ch->channel_id())->kline =
        ch->protocol() == ISO9141 ? KLineEcu::Mode::Obd : KLineEcu::Mode::Kwp;
    return STATUS_NOERROR;
}

uint32_t Vehicle::fast_init(const VehicleMsg& request, VehicleMsg* response) {
    const Channel* ch = channel(request.protocol >> 24);
    if (!ch)
        return ERR_INVALID_CHANNEL_ID;
    current_key_ = ch->key;
    if (const uint32_t s = check_ioctl_protocol(FAST_INIT, ch->protocol()); s != STATUS_NOERROR)
        return s;
    if (ch->protocol() != ISO14230)
        return ERR_FAILED;
    if (!kline_.fast_init(request.data, &response->data))
        return ERR_TIMEOUT;
    find(ch->channel_id())->kline = KLineEcu::Mode::Kwp;
    response->protocol = ch->key;
    return STATUS_NOERROR;
}

std::vector<Bytes> Vehicle::poll(uint64_t now_ms) {
    std::vector<Bytes> out;
    run_bus(now_ms, &out);
    for (auto& [id, ch] : channels_) {
        for (auto& [msg_id, p] : ch.periodic) {
            // A late poll sends once, not a burst: the next one keeps the interval.
            if (p.next_ms > now_ms)
                continue;
            p.next_ms = std::max(p.next_ms + p.interval_ms, now_ms + 1);
            VehicleMsg m = p.msg;
            m.protocol = (m.protocol & 0x00FFFFFFu) | (ch.key & 0xFF000000u);
            // What the device sends on its own is no command: it names no channel.
            transmit(ch, m, now_ms, {});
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
    run_bus(now_ms, &out); // what the periodic messages just queued
    return out;
}

uint64_t Vehicle::next_due_ms() const {
    uint64_t next = UINT64_MAX;
    auto ms_of = [](uint64_t ns) { return ns == UINT64_MAX ? ns : (ns + 999999) / 1000000; };
    next = std::min(next, ms_of(bus_.next_event_ns()));
    if (!due_records_.empty())
        next = std::min(next, ms_of(due_records_.begin()->first));
    if (replay_)
        next = std::min(next, ms_of(replay_->next_ns()));
    for (const EcuFrame& e : ecu_frames_)
        next = std::min(next, e.next_ms);
    for (const auto& [id, ch] : channels_) {
        for (const auto& [msg_id, p] : ch.periodic)
            next = std::min(next, p.next_ms);
        if (settings_.flood_per_second > 0 && !ch.flood.empty())
            next = std::min(next, ch.next_flood_ms);
    }
    return next;
}

} // namespace sim
