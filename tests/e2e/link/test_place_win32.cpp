#include "test_place.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>

TestPlace MakeTestPlace() {
    static std::atomic<unsigned> counter{0};
    TestPlace place;
    place.name = "vcisim-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(counter.fetch_add(1));
    const std::string device = "\\\\.\\pipe\\" + place.name;
    _putenv_s("TAVJ2534_DEVICE", device.c_str());
    return place;
}

void RemoveTestPlace(const TestPlace&) {}
