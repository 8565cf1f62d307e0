// A folder of its own for one test, named by a Windows path as the portable code names files,
// and removed with everything in it at the end. On Linux the test also gets a root folder of
// its own (TAVJ2534_ROOT), so tests running side by side never share files.
#pragma once

#include <string>

namespace ostest {

class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool ok() const { return ok_; }
    // The folder as a Windows path ("C:\...").
    const std::string& dir() const { return dir_; }
    // dir() + "\" + name.
    std::string path(const std::string& name) const { return dir_ + "\\" + name; }

private:
    std::string dir_;
    std::string remove_; // native folder removed at the end
    bool ok_ = false;
};

} // namespace ostest
