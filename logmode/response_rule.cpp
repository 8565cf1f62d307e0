#include "logmode/response_rule.h"

namespace logmode {
namespace {

bool TakeNumber(std::string_view text, size_t* pos, int64_t* value) {
    const size_t begin = *pos;
    int64_t n = 0;
    while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
        if (n > (INT64_MAX - 9) / 10) {
            return false;
        }
        n = n * 10 + (text[*pos] - '0');
        ++*pos;
    }
    *value = n;
    return *pos > begin;
}

BodyPlan Fail(std::string reason) {
    BodyPlan plan;
    plan.reason = std::move(reason);
    return plan;
}

} // namespace

std::string StatusReason(int status) {
    return "HTTP status " + std::to_string(status);
}

bool ParseContentRange(std::string_view value, int64_t* first, int64_t* last, int64_t* total) {
    constexpr std::string_view kUnit = "bytes ";
    if (value.substr(0, kUnit.size()) != kUnit) {
        return false;
    }
    size_t pos = kUnit.size();
    if (!TakeNumber(value, &pos, first) || pos >= value.size() || value[pos++] != '-' ||
        !TakeNumber(value, &pos, last) || pos >= value.size() || value[pos++] != '/' ||
        !TakeNumber(value, &pos, total)) {
        return false;
    }
    return pos == value.size();
}

BodyPlan PlanBody(const ResponseFacts& facts) {
    if (facts.status < 200 || facts.status > 299) {
        return Fail(StatusReason(facts.status));
    }
    const auto listed = static_cast<int64_t>(facts.listed_size);
    if (facts.file_size < 0 || facts.file_size > listed) {
        return Fail("the installer file is larger than the listed size");
    }
    BodyPlan plan;
    if (facts.file_size > 0 && facts.status == 206) {
        int64_t first = 0;
        int64_t last = 0;
        int64_t total = 0;
        if (!ParseContentRange(facts.content_range, &first, &last, &total) ||
            first != facts.file_size || total != listed || last < first || last >= total) {
            return Fail("the server's partial answer does not continue the installer file");
        }
        if (facts.content_length >= 0 && facts.content_length != last - first + 1) {
            return Fail("the server's partial answer does not match its length");
        }
        plan.action = BodyAction::Append;
        plan.start = first;
        plan.end = last + 1;
    } else if (facts.status == 200) {
        // Also the whole file in answer to a range request: it starts again from byte 0.
        plan.action = BodyAction::Replace;
        plan.start = 0;
        plan.end = listed;
    } else {
        return Fail(StatusReason(facts.status));
    }
    if (facts.content_length >= 0) {
        if (facts.content_length > listed - plan.start) {
            return Fail(kMoreThanListed);
        }
        plan.end = plan.start + facts.content_length;
    }
    return plan;
}

} // namespace logmode
