// A recorded vehicle's traffic (a candump log) played back onto the bus with its relative
// timing, beside the simulated ECUs. The recording is read whole at the start; a play
// begins at a given bus time and, looped, starts over one mean frame interval after its
// last frame.
#pragma once

#include "sim/bus/can_frame.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct Recording {
    struct Frame {
        uint64_t offset_ns; // since the recording's first frame
        CanFrame frame;
    };
    std::vector<Frame> frames;
    bool loop = false;
};

inline constexpr size_t kMaxRecordingFrames = 1000000;
inline constexpr size_t kMaxRecordingLineReports = 100; // then one line saying how many more

// Reads a candump log. Every line that is no classic CAN data frame (CAN FD "##" lines
// too) is skipped and reported on *report as "NAME:LINE: why (skipped)". Time stamps that
// go back count as no time. At most kMaxRecordingFrames frames are kept.
Recording read_recording(std::istream& in, const std::string& name, std::ostream* report);

// One play of a recording.
class Replay {
public:
    explicit Replay(std::shared_ptr<const Recording> recording)
        : recording_(std::move(recording)) {}

    // Starts from the first frame at bus time t_ns.
    void start(uint64_t t_ns);
    void stop() { playing_ = false; }
    bool playing() const { return playing_; }
    // When the next frame is due, or UINT64_MAX.
    uint64_t next_ns() const;
    // The next frame, and moves on (after the last one: stops, or starts over when looped).
    Recording::Frame take();

private:
    std::shared_ptr<const Recording> recording_;
    bool playing_ = false;
    size_t next_ = 0;
    uint64_t base_ns_ = 0;
};

} // namespace sim
