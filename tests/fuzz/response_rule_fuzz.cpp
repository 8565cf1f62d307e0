// libFuzzer target: an HTTP answer's status and headers are outside input. The rule never plans
// a write past the listed size or away from the file's end; a Location never leads to another
// scheme or a host that is not a plain name.
// Input: u16 status, i64 Content-Length, u32 listed size, i64 file size (little-endian), then
// the text used as Content-Range and as Location.
#include "logmode/response_rule.h"
#include "logmode/url.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <typename T> T TakeLe(const uint8_t*& data, size_t& size) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T) && size > 0; ++i, ++data, --size) {
        value = static_cast<T>(value | static_cast<T>(static_cast<T>(*data) << (8 * i)));
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logmode::ResponseFacts facts;
    facts.status = TakeLe<uint16_t>(data, size);
    facts.content_length = static_cast<int64_t>(TakeLe<uint64_t>(data, size));
    facts.listed_size = TakeLe<uint32_t>(data, size);
    facts.file_size = static_cast<int64_t>(TakeLe<uint64_t>(data, size));
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    facts.content_range = text;

    const logmode::BodyPlan plan = logmode::PlanBody(facts);
    const auto listed = static_cast<int64_t>(facts.listed_size);
    if (plan.action == logmode::BodyAction::Fail) {
        Check(!plan.reason.empty());
    } else {
        Check(facts.status >= 200 && facts.status <= 299);
        Check(0 <= plan.start && plan.start <= plan.end && plan.end <= listed);
        Check(plan.action != logmode::BodyAction::Append || plan.start == facts.file_size);
        Check(plan.action != logmode::BodyAction::Replace || plan.start == 0);
        Check(facts.content_length < 0 || plan.end - plan.start == facts.content_length);
    }

    logmode::HttpTarget base;
    base.host = "updates.example";
    base.path = "/d/x.exe";
    logmode::HttpTarget next;
    if (logmode::ResolveLocation(base, text, &next)) {
        Check(!next.host.empty() && next.port != 0);
        Check(next.host.find_first_of("/:@?#") == std::string::npos);
        Check(!next.path.empty() && next.path[0] == '/');
        Check(next.path.find_first_of(" \r\n\t") == std::string::npos);
    }
    return 0;
}
