#include "test_place.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

TestPlace MakeTestPlace() {
    char pattern[] = "/tmp/tavsim-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    TestPlace place{pattern, "vcisim"};
    ::setenv("TAVJ2534_ROOT", place.root.c_str(), 1);
    return place;
}

void RemoveTestPlace(const TestPlace& place) {
    std::error_code ignored;
    std::filesystem::remove_all(place.root, ignored);
}
