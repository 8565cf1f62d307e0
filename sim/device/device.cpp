#include "sim/device/device.h"

#include "j2534/j2534_api.h"
#include "link/frame_codec.h"
#include "sim/vehicle/checks.h"

namespace sim {

namespace {

bool well_formed(const uint8_t* cmd, size_t len) {
    return len >= 8 && len <= kMaxMessageSize && read_u16(cmd) == len &&
           read_u16(cmd + 6) == tavlink::CommandChecksum(cmd, len);
}

} // namespace

Device::Device(DeviceSettings settings)
    : settings_(std::move(settings)), vehicle_(settings_.vehicle) {}

void Device::reset() {
    vehicle_.reset();
    batch_.reset();
    prog_voltage_mv_ = 0;
}

std::vector<Bytes> Device::run_bus(uint64_t now_ms) {
    std::vector<Bytes> out;
    vehicle_.run_bus(now_ms, &out);
    return out;
}

std::vector<Bytes> Device::poll(uint64_t now_ms) {
    return vehicle_.poll(now_ms);
}

uint64_t Device::next_due_ms() const {
    return vehicle_.next_due_ms();
}

Device::Reply Device::handle(const uint8_t* cmd, size_t len, uint64_t now_ms) {
    Reply reply;
    reply.answer_due = true;
    if (len < 4) {
        reply.malformed = true;
        reply.answer_due = false; // not even a function code to answer with
        return reply;
    }
    const uint16_t code = read_u16(cmd + 2);
    if (!well_formed(cmd, len)) {
        reply.malformed = true;
        reply.answer = make_answer(code, ERR_FAILED);
        return reply;
    }
    uint32_t status = STATUS_NOERROR;
    switch (code) {
    case kFnFirmware:
        reply.answer = make_answer(code, settings_.firmware_version);
        return reply;
    case kFnOpen:
    case kFnClose:
        reset();
        break;
    case kFnConnect:
        status = len >= 20
                     ? vehicle_.connect(read_u32(cmd + 8), read_u32(cmd + 12), read_u32(cmd + 16))
                     : uint32_t{ERR_INVALID_MSG};
        break;
    case kFnDisconnect:
        status = len >= 12 ? vehicle_.disconnect(read_u32(cmd + 8)) : uint32_t{ERR_INVALID_MSG};
        break;
    case kFnWrite:
        handle_write(cmd, len, now_ms, &reply);
        return reply;
    case kFnStartPeriodic: {
        if (len < 20) {
            status = ERR_INVALID_MSG;
            break;
        }
        VehicleMsg msg;
        const bool has_msg = len > 20;
        if (has_msg && parse_vehicle_msg(cmd + 20, len - 20, &msg) != len - 20) {
            status = ERR_INVALID_MSG;
            break;
        }
        status = vehicle_.start_periodic(read_u32(cmd + 8), read_u32(cmd + 12), read_u32(cmd + 16),
                                         has_msg ? &msg : nullptr, now_ms);
        break;
    }
    case kFnStopPeriodic:
        status = len >= 16 ? vehicle_.stop_periodic(read_u32(cmd + 8), read_u32(cmd + 12))
                           : uint32_t{ERR_INVALID_MSG};
        break;
    case kFnStartFilter: {
        if (len < 20) {
            status = ERR_INVALID_MSG;
            break;
        }
        std::vector<VehicleMsg> msgs;
        size_t pos = 20;
        while (pos < len && msgs.size() < 3) {
            VehicleMsg m;
            size_t used = parse_vehicle_msg(cmd + pos, len - pos, &m);
            if (used == 0)
                break;
            msgs.push_back(std::move(m));
            pos += used;
        }
        status = pos != len ? uint32_t{ERR_INVALID_MSG}
                            : vehicle_.start_filter(read_u32(cmd + 8), read_u32(cmd + 12),
                                                    read_u32(cmd + 16), msgs);
        break;
    }
    case kFnStopFilter:
        status = len >= 16 ? vehicle_.stop_filter(read_u32(cmd + 8), read_u32(cmd + 12))
                           : uint32_t{ERR_INVALID_MSG};
        break;
    case kFnProgVoltage:
        if (len < 16) {
            status = ERR_INVALID_MSG;
            break;
        }
        status = check_programming_voltage(read_u32(cmd + 8), read_u32(cmd + 12));
        if (status == STATUS_NOERROR)
            prog_voltage_mv_ = read_u32(cmd + 12);
        break;
    case kFnIoctl:
        reply.answer = handle_ioctl(cmd, len, now_ms);
        return reply;
    default:
        status = ERR_NOT_SUPPORTED;
        break;
    }
    reply.answer = make_answer(code, status);
    return reply;
}

void Device::on_batch_message(WriteBatch& batch, uint32_t status, uint64_t t_ns) {
    if (batch.status == STATUS_NOERROR)
        batch.status = status;
    if (--batch.on_the_way == 0 && batch.complete)
        vehicle_.emit_message(make_answer(kFnWrite, batch.status), t_ns);
}

// A batch is answered when its last message is on the bus (or given up), with its first
// failure: the host's write returns once the vehicle has the messages.
void Device::handle_write(const uint8_t* cmd, size_t len, uint64_t now_ms, Reply* reply) {
    if (!batch_)
        batch_ = std::make_shared<WriteBatch>();
    std::shared_ptr<WriteBatch> batch = batch_;
    VehicleMsg msg;
    uint32_t s = ERR_INVALID_MSG;
    ++batch->on_the_way;
    if (parse_vehicle_msg(cmd + 8, len - 8, &msg) == len - 8) {
        s = vehicle_.write(msg, now_ms, [this, batch](uint32_t status, uint64_t t) {
            on_batch_message(*batch, status, t);
        });
    }
    if (s != STATUS_NOERROR) {
        --batch->on_the_way;
        if (batch->status == STATUS_NOERROR)
            batch->status = s;
    }
    if (read_u16(cmd + 4) != 0) {
        reply->answer_due = false;
        return;
    }
    batch_.reset();
    batch->complete = true;
    if (batch->on_the_way > 0) {
        reply->answer_due = false; // the bus answers it
        return;
    }
    reply->answer = make_answer(kFnWrite, batch->status);
}

Bytes Device::handle_ioctl(const uint8_t* cmd, size_t len, uint64_t now_ms) {
    if (len < 12)
        return make_answer(kFnIoctl, ERR_INVALID_MSG);
    const uint32_t id = read_u32(cmd + 8);
    const uint8_t* in = cmd + 12;
    const size_t in_len = len - 12;
    uint32_t status = STATUS_NOERROR;
    Bytes results;
    append_u32(results, id);
    // An ioctl of another protocol's is refused when the device can tell the channel.
    auto protocol_refuses = [this, id] {
        const Channel* ch = vehicle_.ioctl_channel();
        return ch ? check_ioctl_protocol(id, ch->protocol()) : uint32_t{STATUS_NOERROR};
    };
    switch (id) {
    case GET_CONFIG:
    case SET_CONFIG: {
        const uint32_t n = in_len >= 4 ? read_u32(in) : 0;
        if (in_len < 4 || (in_len - 4) / 8 < n) {
            status = ERR_INVALID_MSG;
            append_u32(results, 0);
            break;
        }
        append_u32(results, n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t param = read_u32(in + 4 + 8 * i);
            uint32_t value = read_u32(in + 8 + 8 * i);
            uint32_t s = id == GET_CONFIG ? vehicle_.get_config(param, &value)
                                          : vehicle_.set_config(param, value);
            if (status == STATUS_NOERROR)
                status = s;
            append_u32(results, param);
            append_u32(results, value);
        }
        if (id == SET_CONFIG)
            results.resize(4); // SET_CONFIG carries no results
        break;
    }
    case READ_VBATT:
        append_u32(results, settings_.vbatt_mv);
        break;
    case READ_PROG_VOLTAGE:
        append_u32(results, prog_voltage_mv_);
        break;
    case FIVE_BAUD_INIT: {
        const uint32_t n = in_len >= 4 ? read_u32(in) : 0;
        Bytes keys;
        if (in_len < 4 || in_len - 4 < n) {
            status = ERR_INVALID_MSG;
        } else if (status = protocol_refuses(); status == STATUS_NOERROR) {
            status = vehicle_.five_baud_init(Bytes(in + 4, in + 4 + n), &keys);
        }
        append_u32(results, static_cast<uint32_t>(keys.size()));
        results.insert(results.end(), keys.begin(), keys.end());
        break;
    }
    case FAST_INIT: {
        VehicleMsg request, response;
        if (parse_vehicle_msg(in, in_len, &request) == 0) {
            status = ERR_NULL_PARAMETER;
        } else {
            status = vehicle_.fast_init(request, &response);
        }
        response.timestamp = static_cast<uint32_t>(now_ms * 1000u);
        if (response.timestamp == kMarkerTimestamp)
            ++response.timestamp;
        set_extra_data_index(response);
        append_vehicle_msg(results, response);
        break;
    }
    case GET_DEVICE_INFO: {
        // No device information is kept: every parameter comes back unsupported.
        const uint32_t n = in_len >= 4 ? read_u32(in) : 0;
        if (in_len < 4 || (in_len - 4) / 12 < n) {
            status = ERR_INVALID_MSG;
            append_u32(results, 0);
            break;
        }
        append_u32(results, n);
        for (uint32_t i = 0; i < n; ++i) {
            append_u32(results, read_u32(in + 4 + 12 * i));
            append_u32(results, 0);
            append_u32(results, 0);
        }
        break;
    }
    case 0x11005:
    case 0x11006: {
        // Maker-specific byte blocks: echoed, so that a test sees them come back.
        const uint32_t n = in_len >= 4 ? read_u32(in) : 0;
        if (in_len < 4 || in_len - 4 < n) {
            status = ERR_INVALID_MSG;
            append_u32(results, 0);
            break;
        }
        append_u32(results, n);
        results.insert(results.end(), in + 4, in + 4 + n);
        break;
    }
    case CLEAR_PERIODIC_MSGS:
        vehicle_.clear_periodic();
        break;
    case CLEAR_MSG_FILTERS:
        vehicle_.clear_filters();
        break;
    case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
        status = protocol_refuses(); // no protocol of this device has the table
        break;
    case CLEAR_TX_BUFFER:
    case CLEAR_RX_BUFFER:
    case 0x11000:
    case 0x11001:
    case 0x11003:
    case 0x11004:
    case 0x11007:
    case 0x11008:
        break; // nothing is buffered or looked up here
    default:
        status = ERR_INVALID_IOCTL_ID;
        break;
    }
    return make_answer(kFnIoctl, status, results);
}

} // namespace sim
