#include "../temp_root.h"

namespace linktest {

const std::string& TempRoot() {
    static const std::string none;
    return none;
}

} // namespace linktest
