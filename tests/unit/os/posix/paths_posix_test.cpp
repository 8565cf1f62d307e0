// Linux paths: the root folder and the mapping of Windows paths into it.
#include "os/paths.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        old_ = had_ ? old : "";
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvVar() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::string old_;
    bool had_;
};

TEST(PosixPaths, RootComesFromTheEnvironment) {
    struct Case {
        const char* root;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/srv/tav", "/home/u", "/srv/tav"},
        {"/srv/tav/", "/home/u", "/srv/tav"}, // no doubled slash in mapped paths
        {nullptr, "/home/u", "/home/u/.tavj2534"},
        {"", "/home/u/", "/home/u/.tavj2534"}, // empty counts as unset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.root ? c.root : "(unset)") << " " << c.home);
        EnvVar root("TAVJ2534_ROOT", c.root);
        EnvVar home("HOME", c.home);
        EXPECT_EQ(os::root_dir(), c.expected);
    }
}

TEST(PosixPaths, WindowsPathsMapIntoTheRoot) {
    EnvVar root("TAVJ2534_ROOT", "/r");
    struct Case {
        const char* windows;
        const char* native;
    };
    const Case cases[] = {
        {"C:\\DEDERIZAVOD\\RERUDU32.ini", "/r/drive_c/DEDERIZAVOD/RERUDU32.ini"},
        {"C:\\TEMP\\TAV_J2534.log", "/r/drive_c/TEMP/TAV_J2534.log"},
        {"c:\\tolmo\\temp\\commopen.tmp", "/r/drive_c/tolmo/temp/commopen.tmp"},
        {"D:\\Data\\x.bin", "/r/drive_d/Data/x.bin"},
        {"C:/mixed\\Seps/f", "/r/drive_c/mixed/Seps/f"},
        {"C:\\DEDERIZAVOD\\UpdateFile\\", "/r/drive_c/DEDERIZAVOD/UpdateFile/"},
        {"C:\\", "/r/drive_c"},
        {"C:\\a\\\\b", "/r/drive_c/a/b"},
        {"\\TEMP\\x.log", "/r/drive_c/TEMP/x.log"}, // the current drive is C:
        // ".." is resolved as Windows does, and never climbs above the drive.
        {"C:\\a\\.\\b\\..\\c", "/r/drive_c/a/c"},
        {"C:\\..\\..\\etc\\passwd", "/r/drive_c/etc/passwd"},
        {"relative\\file.txt", "relative/file.txt"},
        {"/already/native\\kept", "/already/native\\kept"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::native_path(c.windows), c.native) << c.windows;
    }
}

} // namespace
