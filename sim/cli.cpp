#include "sim/cli.h"

#include "sim/vehicle/vehicle_file.h"

#include <cerrno>
#include <cstdlib>

namespace sim {

namespace {

// A whole number in decimal or with 0x in hexadecimal, at most max.
bool parse_number(const std::string& s, uint64_t max, uint64_t* out) {
    if (s.empty() || s[0] == '-' || s[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || v > max)
        return false;
    *out = v;
    return true;
}

bool parse_pair(const std::string& s, uint64_t max_a, uint64_t max_b, uint64_t* a, uint64_t* b) {
    const size_t colon = s.find(':');
    return colon != std::string::npos && parse_number(s.substr(0, colon), max_a, a) &&
           parse_number(s.substr(colon + 1), max_b, b);
}

bool parse_hex_bytes(const std::string& s, Bytes* out) {
    std::string digits;
    for (char c : s) {
        if (c == ' ' || c == ',' || c == ':')
            continue;
        digits += c;
    }
    if (digits.empty() || digits.size() % 2 != 0)
        return false;
    out->clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        uint64_t v = 0;
        if (!parse_number("0x" + digits.substr(i, 2), 0xFF, &v))
            return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

} // namespace

std::string usage_text() {
    return "Usage: vcisim [options]\n"
           "\n"
           "Simulates the VCI: serves the link protocol where the TAVJPS32 library looks for its\n"
           "device, answers every command, and hosts a simulated vehicle: a CAN bus at\n"
           "500 kbit/s with an engine ECU (0x7E0/0x7E8), a transmission ECU (0x7E1/0x7E9) and\n"
           "a body ECU on 29-bit identifiers (0x18DA10F1/0x18DAF110), each with a UDS server and\n"
           "OBD-II (functional 0x7DF), and a K-line ECU (KWP2000 after FAST_INIT, OBD-II after\n"
           "FIVE_BAUD_INIT); README.md describes it. Without options it serves at\n"
           "once at its default place until stopped with Ctrl-C, one host connection after\n"
           "another:\n"
           "  Linux:   <root>/devices/{8E120C45-4968-4188-BA19-9A82361C8FA8}/vcisim, a Unix\n"
           "           socket; <root> is $TAVJ2534_ROOT, else ~/.tavj2534\n"
           "  Windows: \\\\.\\pipe\\vcisim (with \\PIPE01 and \\PIPE00); start the host with\n"
           "           TAVJ2534_DEVICE=\\\\.\\pipe\\vcisim\n"
           "\n"
           "Options:\n"
           "  --name NAME           interface name instead of vcisim\n"
           "  --root DIR            Linux: root folder instead of $TAVJ2534_ROOT\n"
           "  --verbose             print each command and answer decoded\n"
           "  --help                this text\n"
           "\n"
           "Vehicle:\n"
           "  --firmware VALUE      value of the firmware-version answer (default 0x101)\n"
           "  --vbatt MV            battery voltage for READ_VBATT in mV (default 12600)\n"
           "  --vin VIN             the 17-character VIN (default 1TAVJ2534SIM00001)\n"
           "  --rpm N               engine speed (default 800)\n"
           "  --coolant C           coolant temperature in degrees C (default 85)\n"
           "  --flood RATE          send every written message back as received, RATE times\n"
           "                        a second (through the channel's filters)\n"
           "  --vehicle FILE        the vehicle described in FILE (JSON, as\n"
           "                        sim/vehicle/vehicle_default.json, the built-in one)\n"
           "  --check               with --vehicle: only check the file (exit status 0 when it\n"
           "                        is good, 2 with the reason when not)\n"
           "  --bus-timing          frames take their time on the bus (its bit rate, stuff\n"
           "                        bits included) instead of going at once\n"
           "  --capture FILE        write every frame on the bus to FILE as pcapng (SocketCAN),\n"
           "                        or in candump's log format when FILE ends in .log; - is\n"
           "                        standard output (pcapng; our messages go to standard error);\n"
           "                        repeatable\n"
           "  --replay FILE         play the candump log FILE onto the bus with its timing,\n"
           "                        from each host's first filter on; - is standard input\n"
           "  --loop                with --replay: start over after the last frame\n"
           "\n"
           "Scripting (CODE is a function code such as 0x1002; numbers in decimal or 0x hex):\n"
           "  --appear-after MS     publish the interface only MS ms after starting\n"
           "  --delay MS            send every answer MS ms late\n"
           "  --delay-code CODE:MS  send the answers to CODE MS ms late\n"
           "  --no-answer CODE      never answer CODE (repeatable)\n"
           "  --status CODE:VALUE   answer CODE with status VALUE at offset 8 (repeatable)\n"
           "  --split N[,N...]      write what we send in pieces of these sizes, in turn\n"
           "  --garbage HEX         write these bytes between frames (e.g. FF00AA)\n"
           "  --markers N[:KEY]     send N marker records (Timestamp 255) before each answer,\n"
           "                        for channel key KEY (default: the channel named last)\n"
           "  --drop-after N        drop the connection after answering N commands\n"
           "  --rx KEY:MS:HEX       while a host is connected, send a received message with\n"
           "                        data HEX for channel key KEY every MS ms (repeatable;\n"
           "                        KEY is (ChannelID << 24) | ProtocolID, e.g. 0x01000006)\n"
           "\n"
           "Exit status: 0 after Ctrl-C, 2 for a bad option, 1 when the interface cannot be\n"
           "published.\n";
}

CliResult parse_cli(const std::vector<std::string>& args, Options* options, Script* script) {
    CliResult r;
    auto fail = [&](const std::string& why) {
        r.action = CliAction::Error;
        r.error = why;
        return r;
    };
    bool vin_given = false;
    bool file_given = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt == "--help" || opt == "-h") {
            r.action = CliAction::Help;
            return r;
        }
        if (opt == "--verbose" || opt == "-v") {
            r.verbose = true;
            continue;
        }
        if (opt == "--bus-timing") {
            options->device.vehicle.bus_timing = true;
            continue;
        }
        if (opt == "--loop") {
            r.replay_loop = true;
            continue;
        }
        if (opt == "--check") {
            r.check = true;
            continue;
        }
        static const char* const kWithValue[] = {
            "--name",    "--root",    "--firmware",     "--vbatt",   "--vin",        "--rpm",
            "--coolant", "--flood",   "--appear-after", "--delay",   "--delay-code", "--no-answer",
            "--status",  "--split",   "--garbage",      "--markers", "--drop-after", "--rx",
            "--vehicle", "--capture", "--replay"};
        bool known = false;
        for (const char* k : kWithValue)
            known = known || opt == k;
        if (!known)
            return fail(opt.rfind("-", 0) == 0 ? "unknown option: " + opt
                                               : "unexpected argument: " + opt);
        if (i + 1 >= args.size())
            return fail(opt + " needs a value");
        const std::string& val = args[++i];
        uint64_t a = 0, b = 0;
        const uint64_t u32max = 0xFFFFFFFFu;
        if (opt == "--name") {
            // The name becomes a file or pipe name: no folders, nothing that climbs out.
            if (val.empty() || val == "." || val == ".." ||
                val.find_first_of("/\\:") != std::string::npos)
                return fail("--name must be a plain name without / \\ or :");
            options->name = val;
        } else if (opt == "--root") {
            options->root = val;
        } else if (opt == "--firmware") {
            if (!parse_number(val, u32max, &a))
                return fail("--firmware needs a number");
            options->device.firmware_version = static_cast<uint32_t>(a);
        } else if (opt == "--vbatt") {
            if (!parse_number(val, u32max, &a))
                return fail("--vbatt needs millivolts");
            options->device.vbatt_mv = static_cast<uint32_t>(a);
        } else if (opt == "--vin") {
            if (val.size() != 17)
                return fail("--vin needs 17 characters");
            options->device.vehicle.vin = val;
            vin_given = true;
        } else if (opt == "--rpm") {
            if (!parse_number(val, 16383, &a))
                return fail("--rpm needs 0 to 16383");
            options->device.vehicle.engine_rpm = static_cast<uint32_t>(a);
        } else if (opt == "--coolant") {
            const bool neg = !val.empty() && val[0] == '-';
            if (!parse_number(neg ? val.substr(1) : val, 40, &a) &&
                !(!neg && parse_number(val, 215, &a)))
                return fail("--coolant needs -40 to 215");
            options->device.vehicle.coolant_celsius =
                neg ? -static_cast<int32_t>(a) : static_cast<int32_t>(a);
        } else if (opt == "--flood") {
            if (!parse_number(val, 10000000, &a))
                return fail("--flood needs 0 to 10000000 messages a second");
            r.flood_per_second = static_cast<uint32_t>(a);
            options->device.vehicle.flood_per_second = r.flood_per_second;
        } else if (opt == "--appear-after") {
            if (!parse_number(val, u32max, &a))
                return fail("--appear-after needs milliseconds");
            options->appear_after_ms = static_cast<uint32_t>(a);
        } else if (opt == "--delay") {
            if (!parse_number(val, u32max, &a))
                return fail("--delay needs milliseconds");
            script->answer_delay_ms(static_cast<uint32_t>(a));
        } else if (opt == "--delay-code") {
            if (!parse_pair(val, 0xFFFF, u32max, &a, &b))
                return fail("--delay-code needs CODE:MS");
            script->answer_delay_ms(static_cast<uint16_t>(a), static_cast<uint32_t>(b));
        } else if (opt == "--no-answer") {
            if (!parse_number(val, 0xFFFF, &a))
                return fail("--no-answer needs a function code");
            script->no_answer(static_cast<uint16_t>(a));
        } else if (opt == "--status") {
            if (!parse_pair(val, 0xFFFF, u32max, &a, &b))
                return fail("--status needs CODE:VALUE");
            script->status(static_cast<uint16_t>(a), static_cast<uint32_t>(b));
        } else if (opt == "--split") {
            std::vector<size_t> sizes;
            size_t start = 0;
            while (start <= val.size()) {
                const size_t comma = val.find(',', start);
                const std::string part = val.substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!parse_number(part, 65535, &a) || a == 0)
                    return fail("--split needs sizes of 1 to 65535, separated by commas");
                sizes.push_back(static_cast<size_t>(a));
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            script->split_chunks(sizes);
        } else if (opt == "--garbage") {
            Bytes g;
            if (!parse_hex_bytes(val, &g))
                return fail("--garbage needs hexadecimal bytes");
            script->garbage_between_frames(g);
        } else if (opt == "--markers") {
            if (parse_pair(val, u32max, u32max, &a, &b)) {
                script->markers_before_answers(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
            } else if (parse_number(val, u32max, &a)) {
                script->markers_before_answers(static_cast<uint32_t>(a));
            } else {
                return fail("--markers needs N or N:KEY");
            }
        } else if (opt == "--rx") {
            // KEY:MS:HEX
            const size_t c1 = val.find(':');
            const size_t c2 = c1 == std::string::npos ? c1 : val.find(':', c1 + 1);
            sim::VehicleMsg msg;
            if (c2 == std::string::npos || !parse_pair(val.substr(0, c2), u32max, u32max, &a, &b) ||
                b == 0 || !parse_hex_bytes(val.substr(c2 + 1), &msg.data) ||
                msg.data.size() > kMaxRxData)
                return fail("--rx needs KEY:MS:HEX with MS of 1 or more");
            msg.protocol = static_cast<uint32_t>(a);
            sim::set_extra_data_index(msg);
            script->unsolicited_every(static_cast<uint32_t>(a), static_cast<uint32_t>(b), msg);
        } else if (opt == "--vehicle") {
            std::string why;
            if (!load_vehicle_file(val, &options->device.vehicle.config, &why))
                return fail(why);
            file_given = true;
        } else if (opt == "--capture") {
            for (const std::string& p : r.capture_paths) {
                if (p == val)
                    return fail("--capture " + val + " is given twice");
            }
            r.capture_paths.push_back(val);
        } else if (opt == "--replay") {
            r.replay_path = val;
        } else if (opt == "--drop-after") {
            if (!parse_number(val, u32max, &a) || a == 0)
                return fail("--drop-after needs a count of 1 or more");
            script->drop_after_commands(static_cast<uint32_t>(a));
        }
    }
    if (r.replay_loop && r.replay_path.empty())
        return fail("--loop needs --replay");
    if (r.check && !file_given)
        return fail("--check needs --vehicle");
    if (file_given && !vin_given)
        options->device.vehicle.vin = options->device.vehicle.config.vin;
    return r;
}

} // namespace sim
