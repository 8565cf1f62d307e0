// README.md and the example vehicle file it shows, built into the test (the Windows build's
// tests run where the source tree's paths do not reach).
#pragma once

namespace simtest {

const char* readme_text();
const char* example_vehicle_text();

} // namespace simtest
