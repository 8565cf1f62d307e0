// libFuzzer target of the simulator's command handling: the host may send anything, and the
// simulated VCI must answer each command the way the link protocol requires (an answer of the
// command's function code, its length field and checksum right, at most 4,508 bytes) and
// never crash. The --verbose decoding of every command, answer and record runs too.
//
// Input: settings (1 byte), then commands, each as flags (1 byte), length (2, little-endian)
// and its bytes. Flag bit 0 writes the command's true length and checksum into its header
// (the fuzzer rarely finds a checksum by itself), bit 1 only its length; bits 2-7 are the
// milliseconds that pass before it, times 8, so periodic messages fall due.
#include "link/frame_codec.h"
#include "link/le_bytes.h"
#include "sim/device/device.h"
#include "sim/message/describe.h"
#include "sim/message/message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A message the device sends: header length field, size and checksum agree.
void CheckMessage(const sim::Bytes& m, std::size_t minimum) {
    Check(m.size() >= minimum && m.size() <= sim::kMaxMessageSize);
    Check(sim::read_u16(m.data()) == m.size());
    Check(sim::read_u16(m.data() + 6) == tavlink::CommandChecksum(m.data(), m.size()));
    Check(!sim::describe_message(m.data(), m.size(), false).empty());
}

// Records, and the answers of write batches whose last frame went out.
void CheckRecords(const std::vector<sim::Bytes>& records) {
    for (const sim::Bytes& r : records) {
        if (r.size() >= 4 && sim::read_u16(r.data() + 2) == sim::kFnWrite) {
            CheckMessage(r, 12);
            continue;
        }
        CheckMessage(r, sim::kRxRecordHeader);
        Check(sim::read_u16(r.data() + 2) == sim::kFnRxMessage);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    sim::DeviceSettings settings;
    // Flood mode is the operator's choice, not the host's: only a few sane rates.
    constexpr uint32_t kFloodRates[] = {0, 0, 40, 2000};
    settings.vehicle.flood_per_second = kFloodRates[data[0] & 3u];
    sim::Device device(settings);
    ++data;
    --size;

    uint64_t now = 1000;
    std::size_t at = 0;
    while (size - at >= 3) {
        const uint8_t flags = data[at];
        std::size_t len = sim::read_u16(data + at + 1);
        at += 3;
        if (len > size - at) {
            len = size - at;
        }
        sim::Bytes cmd(data + at, data + at + len);
        at += len;
        now += static_cast<uint64_t>(flags >> 2) * 8u;

        if (cmd.size() >= 8 && cmd.size() <= sim::kMaxMessageSize && (flags & 0x01) != 0) {
            sim::finish_message(cmd);
        } else if (cmd.size() >= 2 && (flags & 0x02) != 0) {
            tavlink::WriteU16(cmd.data(), static_cast<uint16_t>(cmd.size()));
        }
        Check(!sim::describe_message(cmd.data(), cmd.size(), true).empty());

        const sim::Device::Reply reply = device.handle(cmd.data(), cmd.size(), now);
        if (cmd.size() < 4) {
            Check(!reply.answer_due);
        }
        if (reply.answer_due) {
            CheckMessage(reply.answer, 12);
            Check(sim::read_u16(reply.answer.data() + 2) == sim::read_u16(cmd.data() + 2));
        }
        CheckRecords(device.run_bus(now));
        CheckRecords(device.poll(now));
        Check(device.next_due_ms() > now);
    }
    return 0;
}
