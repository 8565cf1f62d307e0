#include "sim/bus/replay.h"

#include "sim/bus/candump.h"

#include <ostream>

namespace sim {

Recording read_recording(std::istream& in, const std::string& name, std::ostream* report) {
    Recording r;
    std::string line;
    size_t number = 0, reported = 0, unreported = 0;
    uint64_t first_ns = 0, last_ns = 0;
    auto skip = [&](const std::string& why) {
        if (reported++ < kMaxRecordingLineReports && report)
            *report << name << ":" << number << ": " << why << " (skipped)\n";
        else
            ++unreported;
    };
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line == "\r")
            continue;
        CanFrame f;
        uint64_t t = 0;
        std::string why;
        if (!parse_candump_line(line, &f, &t, &why)) {
            skip(why);
            continue;
        }
        if (r.frames.size() >= kMaxRecordingFrames) {
            skip("more than " + std::to_string(kMaxRecordingFrames) + " frames");
            continue;
        }
        if (r.frames.empty())
            first_ns = last_ns = t;
        last_ns = t > last_ns ? t : last_ns;
        r.frames.push_back({last_ns - first_ns, f});
    }
    if (unreported > 0 && report)
        *report << name << ": " << unreported << " more lines skipped\n";
    return r;
}

void Replay::start(uint64_t t_ns) {
    playing_ = recording_ && !recording_->frames.empty();
    next_ = 0;
    base_ns_ = t_ns;
}

uint64_t Replay::next_ns() const {
    return playing_ ? base_ns_ + recording_->frames[next_].offset_ns : UINT64_MAX;
}

Recording::Frame Replay::take() {
    const auto& frames = recording_->frames;
    Recording::Frame f = frames[next_];
    f.offset_ns += base_ns_;
    if (++next_ < frames.size())
        return f;
    next_ = 0;
    if (!recording_->loop) {
        playing_ = false;
        return f;
    }
    const uint64_t span = frames.back().offset_ns;
    const uint64_t gap = frames.size() > 1 ? span / (frames.size() - 1) : 0;
    base_ns_ += span + (gap > 1000000 ? gap : 1000000); // at least 1 ms between plays
    return f;
}

} // namespace sim
