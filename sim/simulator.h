// sim::Simulator: a VCI that a host reaches over the real transport. It publishes itself
// where the host's lookup finds it, takes the host's frames with the link's own codec, has
// the device (sim/device/device.h) answer each command, and can be scripted to misbehave.
//
//     sim::Simulator vci({.name = "vcisim-test"});
//     vci.start();
//     vci.script().answer_delay_ms(200).no_answer(0x1003);
//     ... run the host ...
//     auto sent = vci.commands(); // every command the host sent, byte for byte
#pragma once

#include "sim/device/device.h"
#include "sim/message/message.h"
#include "sim/script.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace sim {

inline constexpr size_t kCommandHistory = 4096; // commands() keeps this many

struct Options {
    std::string name = "vcisim";  // the interface name (socket file or pipe base)
    std::string root;             // Linux: root folder; empty: $TAVJ2534_ROOT, else ~/.tavj2534
    uint32_t appear_after_ms = 0; // publish only this long after start()
    DeviceSettings device;
    std::ostream* log = nullptr; // when set, every command and answer decoded
};

class Simulator {
public:
    explicit Simulator(Options options = {});
    ~Simulator(); // stops
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Starts serving (after appear_after_ms). False with a reason when the endpoint cannot
    // be published (checked at once when there is no delay).
    bool start(std::string* error = nullptr);
    // Takes the endpoint away and ends the connection, as a VCI that is switched off. The
    // simulator can be started again.
    void stop();

    Script& script() { return script_; }

    // The address a host uses: the socket path on Linux, "\\.\pipe\<name>" on Windows.
    std::string address() const;

    bool connected() const;
    // How many host connections were accepted so far.
    uint32_t connections() const;
    // Waits until a host is connected (or until `count` connections were accepted).
    bool wait_connected(uint32_t timeout_ms, uint32_t count = 1) const;
    // Waits until the current connection has ended.
    bool wait_disconnected(uint32_t timeout_ms) const;

    // The commands received since start or clear_commands(), each as its bytes: the latest
    // kCommandHistory of them, so that a long run holds bounded memory.
    std::vector<Bytes> commands() const;
    // Waits until at least n commands were received since start or clear_commands().
    bool wait_for_commands(size_t n, uint32_t timeout_ms) const;
    void clear_commands();

    // Ends the current connection now, as an unplugged VCI.
    void drop();
    // Sends a received-message record (code 0x1004) for a channel key now; false when no
    // host is connected.
    bool send_rx(uint32_t channel_key, const VehicleMsg& msg);
    bool send_marker(uint32_t channel_key);
    // Sends a received-message record for each message, all in one write.
    bool send_rx_all(uint32_t channel_key, const std::vector<VehicleMsg>& msgs);
    // Sends any message as it is (a test's own bytes, framed by the codec).
    bool send_raw_message(const Bytes& message);
    // Sends bytes as they are, frames or not, in one write (a misbehaving VCI's stream).
    bool send_raw_bytes(const Bytes& bytes);

    // How many received-message records (code 0x1004) went to hosts since construction.
    uint64_t records_sent() const;

    // Changes the device's settings under its lock (for flood mode and the like).
    void set_flood_per_second(uint32_t rate);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Script script_;
};

} // namespace sim
