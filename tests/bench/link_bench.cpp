// Framing and the receive path, each beside a memcpy of the same bytes timed in the same
// run: the "ratio" counter is the figure divided by that floor.
#include "link/frame_codec.h"
#include "link/le_bytes.h"
#include "link/link_debug.h"
#include "link/uart_comm_tav.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 32; // repetitions per timing, so that the clock's cost does not count

std::vector<uint8_t> MakeCommand(size_t len) {
    std::vector<uint8_t> cmd(len);
    for (size_t i = 8; i < len; ++i) {
        cmd[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    tavlink::WriteU16(cmd.data(), static_cast<uint16_t>(len));
    tavlink::WriteU16(cmd.data() + 2, 0x1004);
    tavlink::WriteU32(cmd.data() + 12, 0x01000006);
    tavlink::FinishCommand(cmd.data(), len);
    return cmd;
}

// Every channel slot connected with the protocol: the link keeps only records of open
// channels.
void OpenChannels(CUartCommTav& link, uint32_t protocol) {
    while (link.m_Channels.GetNewChannelID(protocol) != 0) {
    }
}

struct Wire {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};

// Stands in for the transport's write: the frame is copied out, as a write would.
bool CopyOut(void* ctx, const uint8_t* frame, size_t len) {
    auto* w = static_cast<Wire*>(ctx);
    std::memcpy(w->bytes.data() + w->at, frame, len);
    w->at += len;
    return true;
}

std::vector<uint8_t> Frames(const std::vector<uint8_t>& cmd) {
    Wire w;
    w.bytes.resize(cmd.size() + 5 * tavlink::kFrameOverhead);
    uint8_t seq = 0;
    uint8_t frame[tavlink::kFrameBufferSize];
    tavlink::EncodeFrames(cmd.data(), cmd.size(), 0xE0, &seq, frame, sizeof frame, CopyOut, &w);
    w.bytes.resize(w.at);
    return w.bytes;
}

// The floor beside each figure: kBatch copies of the same bytes, in nanoseconds.
double FloorCopiesNs(std::vector<uint8_t>& dst, const std::vector<uint8_t>& src) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

void Report(benchmark::State& state, double subject_ns, double floor_ns, size_t bytes) {
    const double runs = static_cast<double>(state.iterations()) * kBatch;
    state.counters["ns"] = subject_ns / runs;
    state.counters["floor_ns"] = floor_ns / runs;
    state.counters["ratio"] = floor_ns > 0 ? subject_ns / floor_ns : 0;
    // The same as a share of memcpy's speed (1 would be memcpy itself).
    state.counters["of_memcpy"] = subject_ns > 0 ? floor_ns / subject_ns : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBatch *
                            static_cast<int64_t>(bytes));
}

void BM_SendFrameFraming(benchmark::State& state) {
    const auto cmd = MakeCommand(static_cast<size_t>(state.range(0)));
    Wire w;
    w.bytes.resize(cmd.size() + 5 * tavlink::kFrameOverhead);
    std::vector<uint8_t> floor_dst(w.bytes.size());
    uint8_t command_buf[tavlink::kMaxCommandSize];
    uint8_t frame[tavlink::kFrameBufferSize];
    uint8_t seq = 0;
    double subject = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            // What SendFrame does: copy the command in, then frame it out.
            std::memcpy(command_buf, cmd.data(), cmd.size());
            w.at = 0;
            tavlink::EncodeFrames(command_buf, cmd.size(), 0xE0, &seq, frame, sizeof frame, CopyOut,
                                  &w);
            benchmark::DoNotOptimize(w.bytes.data());
        }
        subject += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        floor += FloorCopiesNs(floor_dst, w.bytes);
    }
    Report(state, subject, floor, w.bytes.size());
}
BENCHMARK(BM_SendFrameFraming)->Arg(8)->Arg(1100)->Arg(4508);

struct Sink final : tavlink::CollectorEvents {
    size_t messages = 0;
    void OnMessage(const uint8_t* data, size_t len) override {
        benchmark::DoNotOptimize(data);
        messages += len > 0 ? 1 : 0;
    }
};

void BM_ReceiveCollector(benchmark::State& state) {
    const auto wire = Frames(MakeCommand(static_cast<size_t>(state.range(0))));
    std::vector<uint8_t> floor_dst(wire.size());
    tavlink::FrameCollector collector;
    Sink sink;
    double subject = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            // In bulk-read sized chunks, as the reader hands them over.
            for (size_t at = 0; at < wire.size(); at += 1024) {
                const size_t n = wire.size() - at < 1024 ? wire.size() - at : 1024;
                collector.Feed(wire.data() + at, n, sink);
            }
        }
        subject += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        floor += FloorCopiesNs(floor_dst, wire);
    }
    Report(state, subject, floor, wire.size());
}
BENCHMARK(BM_ReceiveCollector)->Arg(20)->Arg(1100)->Arg(4508);

// The whole receive path of the link: collector, block allocation, queue, then the take
// and free that a J2534 operation does.
void BM_ReceivePathToQueue(benchmark::State& state) {
    const auto wire = Frames(MakeCommand(static_cast<size_t>(state.range(0))));
    std::vector<uint8_t> floor_dst(wire.size());
    CUartCommTav link;
    OpenChannels(link, 6);
    double subject = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            for (size_t at = 0; at < wire.size(); at += 1024) {
                const size_t n = wire.size() - at < 1024 ? wire.size() - at : 1024;
                link.OnReceiveFrameData(wire.data() + at, static_cast<int>(n));
            }
            QueuedMessage m;
            link.RcvAllMsgQueue()->Get(&m, kAnyKey, kAnyCode);
            benchmark::DoNotOptimize(m.data());
        }
        subject += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        floor += FloorCopiesNs(floor_dst, wire);
    }
    Report(state, subject, floor, wire.size());
}
BENCHMARK(BM_ReceivePathToQueue)->Arg(20)->Arg(1100)->Arg(4508);

// Received 48-byte records (a CAN frame's record) of one channel through the whole receive
// path (collector, queue, the move of ReadFrame2534 and the takes), while other channels'
// messages wait unread: Arg is how many (spread over four channels, each below its bound).
// The floor is memcpy of the same wire bytes; "msg_s" is the path's rate on this core.
std::vector<uint8_t> RecordStream(uint32_t key, size_t records) {
    std::vector<uint8_t> wire;
    uint8_t seq = 0;
    uint8_t frame[tavlink::kFrameBufferSize];
    for (size_t i = 0; i < records; ++i) {
        std::vector<uint8_t> rec = MakeCommand(48);
        tavlink::WriteU32(rec.data() + 12, key);
        tavlink::WriteU32(rec.data() + 24, static_cast<uint32_t>(1000 + i)); // no marker
        tavlink::FinishCommand(rec.data(), rec.size());
        Wire w;
        w.bytes.resize(rec.size() + tavlink::kFrameOverhead);
        tavlink::EncodeFrames(rec.data(), rec.size(), 0xE0, &seq, frame, sizeof frame, CopyOut, &w);
        wire.insert(wire.end(), w.bytes.begin(), w.bytes.begin() + static_cast<long>(w.at));
    }
    return wire;
}

void Backlog(CUartCommTav& link, size_t messages) {
    constexpr uint32_t kOthers[4] = {0x02000005, 0x03000005, 0x04000005, 0x05000005};
    for (uint32_t key : kOthers) {
        const auto wire = RecordStream(key, messages / 4);
        for (size_t at = 0; at < wire.size(); at += 1024) {
            const size_t n = wire.size() - at < 1024 ? wire.size() - at : 1024;
            link.OnReceiveFrameData(wire.data() + at, static_cast<int>(n));
        }
    }
}

void BM_ReceiveRecordsWithBacklog(benchmark::State& state) {
    constexpr uint32_t kKey = 0x01000005;
    constexpr size_t kRecords = 64; // one ReadMsgs worth
    const auto wire = RecordStream(kKey, kRecords);
    std::vector<uint8_t> floor_dst(wire.size());
    CUartCommTav link;
    OpenChannels(link, 5);
    Backlog(link, static_cast<size_t>(state.range(0)));
    const size_t unread = link.RcvAllMsgQueue()->Count();
    double subject = 0, floor = 0;
    size_t taken = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            for (size_t at = 0; at < wire.size(); at += 1024) {
                const size_t n = wire.size() - at < 1024 ? wire.size() - at : 1024;
                link.OnReceiveFrameData(wire.data() + at, static_cast<int>(n));
            }
            int moved = 0;
            link.ReadFrame2534(1, kKey, 0x1004, static_cast<int>(kRecords), &moved);
            QueuedMessage m;
            while (link.AnswerQueue()->Get(&m, kKey, 0x1004) == 1) {
                benchmark::DoNotOptimize(m.data()[36]);
                ++taken;
            }
        }
        subject += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        floor += FloorCopiesNs(floor_dst, wire);
    }
    Report(state, subject, floor, wire.size());
    const double messages = static_cast<double>(state.iterations()) * kBatch * kRecords;
    state.counters["msg_s"] = subject > 0 ? messages / subject * 1e9 : 0;
    state.counters["floor_msg_s"] = floor > 0 ? messages / floor * 1e9 : 0;
    state.counters["unread"] = static_cast<double>(unread);
    if (taken != static_cast<size_t>(messages)) {
        state.SkipWithError("not every record was taken");
    }
}
BENCHMARK(BM_ReceiveRecordsWithBacklog)->Arg(0)->Arg(200000);

// One message arrives on a quiet channel and is read (ReadFrame2534 and the take), with Arg
// messages of two other channels unread; Arg 0 is the anchor.
void BM_QuietChannelRead(benchmark::State& state) {
    constexpr uint32_t kQuiet = 0x06000005;
    const auto wire = RecordStream(kQuiet, 1);
    CUartCommTav link;
    OpenChannels(link, 5);
    constexpr uint32_t kBusy[2] = {0x02000005, 0x03000005};
    for (uint32_t key : kBusy) {
        const auto busy = RecordStream(key, static_cast<size_t>(state.range(0)) / 2);
        for (size_t at = 0; at < busy.size(); at += 1024) {
            const size_t n = busy.size() - at < 1024 ? busy.size() - at : 1024;
            link.OnReceiveFrameData(busy.data() + at, static_cast<int>(n));
        }
    }
    for (auto _ : state) {
        link.OnReceiveFrameData(wire.data(), static_cast<int>(wire.size()));
        int moved = 0;
        link.ReadFrame2534(1, kQuiet, 0x1004, 1, &moved);
        QueuedMessage m;
        link.AnswerQueue()->Get(&m, kQuiet, 0x1004);
        benchmark::DoNotOptimize(m.data());
    }
    state.counters["unread"] = static_cast<double>(link.RcvAllMsgQueue()->Count());
}
BENCHMARK(BM_QuietChannelRead)->Arg(0)->Arg(100000);

// Heap bytes per queued 48-byte record (a 12-byte CAN message), beside the record's own bytes.
void BM_MemoryPerQueuedRecord(benchmark::State& state) {
    constexpr size_t kRecords = 60000; // below one channel's bound
    const auto wire = RecordStream(0x01000005, kRecords);
    double per = 0;
    for (auto _ : state) {
        CUartCommTav link;
        OpenChannels(link, 5);
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        for (size_t at = 0; at < wire.size(); at += 1024) {
            const size_t n = wire.size() - at < 1024 ? wire.size() - at : 1024;
            link.OnReceiveFrameData(wire.data() + at, static_cast<int>(n));
        }
        const size_t after = mallinfo2().uordblks;
        per = static_cast<double>(after - before) / kRecords;
    }
    state.counters["bytes_per_record"] = per;
    state.counters["record_bytes"] = 48;
}
BENCHMARK(BM_MemoryPerQueuedRecord)->Iterations(3);

// One debug line through the library's debug output with nobody listening (on Linux: no
// system log socket, or one that takes the datagram), beside the formatting alone.
void BM_DebugLine(benchmark::State& state) {
    tavlink::SetDebugSink(nullptr);
    char buf[4096];
    double subject = 0, floor = 0;
    int n = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            tavlink::DebugLine("[PassThruReadMsgs] ChannelID %d NumMsgs %d", ++n, i);
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            std::snprintf(buf, sizeof buf, "[PassThruReadMsgs] ChannelID %d NumMsgs %d\r\n", ++n,
                          i);
            benchmark::DoNotOptimize(buf);
        }
        subject += std::chrono::duration<double, std::nano>(t1 - t0).count();
        floor += std::chrono::duration<double, std::nano>(Clock::now() - t1).count();
    }
    const double runs = static_cast<double>(state.iterations()) * kBatch;
    state.counters["ns"] = subject / runs;
    state.counters["snprintf_ns"] = floor / runs;
}
BENCHMARK(BM_DebugLine);

} // namespace

BENCHMARK_MAIN();
