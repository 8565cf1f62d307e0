// libFuzzer target: the update list and the names taken from it are outside input.
#include "logmode/update_list.h"

#include <cstdlib>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<logmode::UpdateEntry> entries = logmode::ParseUpdateList(text);
    Check(entries.size() <= logmode::kMaxListEntries);
    for (const logmode::UpdateEntry& e : entries) {
        Check(e.host.find('/') == std::string::npos);
        Check(e.remote_path.size() >= e.file_name.size());
        Check(e.remote_path.compare(e.remote_path.size() - e.file_name.size(), e.file_name.size(),
                                    e.file_name) == 0);
        Check(e.version.size() <= 11 && e.version.find('.') == std::string::npos);
        const std::string name = logmode::LocalFileName(e.remote_path);
        if (logmode::IsSafeLocalFileName(name)) {
            Check(name.find_first_of("/\\:") == std::string::npos && name != "..");
        }
        const std::string digest = logmode::ExpectedDigest(e.remote_path);
        Check(digest.empty() || digest.size() == 40);
    }
    const auto choice = logmode::ChooseNewest(entries);
    Check(choice.has_value() == !entries.empty());
    if (choice) {
        Check(choice->chosen < entries.size() && choice->installer <= choice->chosen);
    }
    const std::string installed = logmode::InstalledVersionFromText(text.substr(0, 49));
    Check(!installed.empty() && installed.size() <= 8);
    return 0;
}
