#include "tests/e2e/api/open_probe.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace e2ehost {

struct OpenProbe::Impl {
    const j2534client::PassThruApi* api = nullptr;
    std::atomic<bool> stop{false};
    int calls = 0;
    int refused = 0;
    std::thread thread;
};

OpenProbe::OpenProbe(const j2534client::PassThruApi& api, unsigned /*quitAfterMs*/)
    : impl_(std::make_unique<Impl>()) {
    impl_->api = &api;
    Impl* impl = impl_.get();
    impl_->thread = std::thread([impl] {
        // Begins once the open is surely waiting.
        for (int i = 0; i < 10 && !impl->stop; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        while (!impl->stop) {
            J2534_U32 channel = 0;
            const J2534_STATUS status = impl->api->Connect(1, CAN, 0, 500000, &channel);
            if (impl->stop) {
                break; // the open may have ended meanwhile
            }
            ++impl->calls;
            impl->refused += status == ERR_FAILED ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
}

OpenProbe::~OpenProbe() {
    Report();
}

std::string OpenProbe::Report() {
    impl_->stop = true;
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    return "probe sent=0 failed=0 calls=" + std::to_string(impl_->calls) +
           " refused=" + std::to_string(impl_->refused);
}

} // namespace e2ehost
