// Where one test's simulator publishes itself and where its link looks: a fresh temporary
// root folder (Linux, set as TAVJ2534_ROOT) or a pipe name of its own (Windows, set as
// TAVJ2534_DEVICE), so that tests running side by side never meet.
#pragma once

#include <string>

struct TestPlace {
    std::string root; // Linux: the root folder; Windows: empty
    std::string name; // the simulator's interface name
};

// Makes a new place and points the environment at it. Call before creating the link.
TestPlace MakeTestPlace();
// Removes what MakeTestPlace created.
void RemoveTestPlace(const TestPlace& place);
