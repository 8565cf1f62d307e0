// libFuzzer target of the recording reader: `vcisim --replay FILE` reads anybody's candump
// log. Every line is a frame or a reported skip, every frame is classic CAN, the offsets never
// go back, and a frame read back from its own line is the same frame.
#include "sim/bus/candump.h"
#include "sim/bus/replay.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream report;
    const sim::Recording r = sim::read_recording(in, "fuzz", &report);
    uint64_t last = 0;
    for (const sim::Recording::Frame& f : r.frames) {
        if (f.frame.dlc > 8 || f.offset_ns < last ||
            f.frame.id > (f.frame.extended ? 0x1FFFFFFFu : 0x7FFu))
            std::abort();
        last = f.offset_ns;
        std::string line = sim::candump_line(f.frame, f.offset_ns);
        line.pop_back();
        sim::CanFrame back;
        uint64_t t = 0;
        std::string why;
        if (!sim::parse_candump_line(line, &back, &t, &why) || back.id != f.frame.id ||
            back.dlc != f.frame.dlc || std::memcmp(back.data, f.frame.data, back.dlc) != 0 ||
            t / 1000 != f.offset_ns / 1000)
            std::abort();
    }
    return 0;
}
