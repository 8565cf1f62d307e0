// Each test process gets a root folder of its own (Linux: TAVJ2534_ROOT), made before any
// test reads paths and removed afterwards. Empty on Windows, where paths are the prefix's.
#pragma once

#include <string>

namespace linktest {

// The test process's root folder.
const std::string& TempRoot();

} // namespace linktest
