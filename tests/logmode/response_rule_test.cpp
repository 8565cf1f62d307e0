#include "logmode/response_rule.h"
#include "logmode/url.h"

#include <gtest/gtest.h>

namespace {

using logmode::BodyAction;

constexpr uint32_t kListed = 3000000;

TEST(ResponseRuleTest, WhatAnAnswerMayDoToTheFile) {
    struct Case {
        const char* what;
        int status;
        int64_t length;
        const char* range;
        int64_t on_disk;
        BodyAction action;
        int64_t start;
        int64_t end;
        const char* reason; // with Fail
    };
    const Case cases[] = {
        {"fresh 200", 200, 3000000, "", 0, BodyAction::Replace, 0, 3000000, ""},
        {"fresh 200 without length", 200, -1, "", 0, BodyAction::Replace, 0, 3000000, ""},
        {"fresh 200, short length", 200, 1000, "", 0, BodyAction::Replace, 0, 1000, ""},
        {"resume 206", 206, 1951424, "bytes 1048576-2999999/3000000", 1048576, BodyAction::Append,
         1048576, 3000000, ""},
        {"resume 206 without length", 206, -1, "bytes 1048576-2999999/3000000", 1048576,
         BodyAction::Append, 1048576, 3000000, ""},
        {"resume 206 of a part", 206, 10, "bytes 1048576-1048585/3000000", 1048576,
         BodyAction::Append, 1048576, 1048586, ""},
        {"200 to a range: from the start", 200, 3000000, "", 1048576, BodyAction::Replace, 0,
         3000000, ""},
        {"206 from elsewhere", 206, 3000000, "bytes 0-2999999/3000000", 1048576, BodyAction::Fail,
         0, 0, "does not continue"},
        {"206 of another total", 206, 100, "bytes 2999900-2999999/3000001", 2999900,
         BodyAction::Fail, 0, 0, "does not continue"},
        {"206 past the total", 206, 101, "bytes 2999900-3000000/3000000", 2999900, BodyAction::Fail,
         0, 0, "does not continue"},
        {"206 without Content-Range", 206, 100, "", 2999900, BodyAction::Fail, 0, 0,
         "does not continue"},
        {"206 with a garbled range", 206, 100, "bytes=2999900-2999999/3000000", 2999900,
         BodyAction::Fail, 0, 0, "does not continue"},
        {"206 whose length disagrees", 206, 99, "bytes 2999900-2999999/3000000", 2999900,
         BodyAction::Fail, 0, 0, "does not match its length"},
        {"206 nobody asked for", 206, 3000000, "bytes 0-2999999/3000000", 0, BodyAction::Fail, 0, 0,
         "HTTP status 206"},
        {"204", 204, 0, "", 0, BodyAction::Fail, 0, 0, "HTTP status 204"},
        {"404", 404, 120, "", 1048576, BodyAction::Fail, 0, 0, "HTTP status 404"},
        {"500", 500, 120, "", 0, BodyAction::Fail, 0, 0, "HTTP status 500"},
        {"407 of a proxy", 407, 50, "", 0, BodyAction::Fail, 0, 0, "HTTP status 407"},
        {"302 left over", 302, 0, "", 0, BodyAction::Fail, 0, 0, "HTTP status 302"},
        {"length past the list", 200, 3000001, "", 0, BodyAction::Fail, 0, 0,
         "more bytes than the listed size"},
        {"file larger than the list", 200, 3000000, "", 3000001, BodyAction::Fail, 0, 0,
         "larger than the listed size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logmode::ResponseFacts facts;
        facts.status = c.status;
        facts.content_length = c.length;
        facts.content_range = c.range;
        facts.listed_size = kListed;
        facts.file_size = c.on_disk;
        const logmode::BodyPlan plan = logmode::PlanBody(facts);
        EXPECT_EQ(plan.action, c.action);
        if (c.action == BodyAction::Fail) {
            EXPECT_NE(plan.reason.find(c.reason), std::string::npos) << plan.reason;
        } else {
            EXPECT_EQ(plan.start, c.start);
            EXPECT_EQ(plan.end, c.end);
        }
    }
}

TEST(ResponseRuleTest, ContentRangeIsReadStrictly) {
    int64_t first = 0;
    int64_t last = 0;
    int64_t total = 0;
    EXPECT_TRUE(logmode::ParseContentRange("bytes 5-9/10", &first, &last, &total));
    EXPECT_EQ(first, 5);
    EXPECT_EQ(last, 9);
    EXPECT_EQ(total, 10);
    for (const char* bad : {"bytes 5-9/*", "bytes */10", "bytes 5-9/10 ", "bytes -9/10",
                            "Bytes 5-9/10", "bytes 5-9", "bytes 99999999999999999999-1/2"}) {
        EXPECT_FALSE(logmode::ParseContentRange(bad, &first, &last, &total)) << bad;
    }
}

TEST(RedirectTargetTest, LocationsResolveAgainstTheCurrentRequest) {
    logmode::HttpTarget base;
    base.host = "updates.example";
    base.port = 80;
    base.path = "/VELMO_UPDATE/Download/J2534_x.exe";
    struct Case {
        const char* location;
        bool ok;
        bool secure;
        const char* host;
        uint16_t port;
        const char* path;
    };
    const Case cases[] = {
        {"http://mirror.example/d/x.exe", true, false, "mirror.example", 80, "/d/x.exe"},
        {"HTTPS://mirror.example/d/x.exe", true, true, "mirror.example", 443, "/d/x.exe"},
        {"http://127.0.0.1:8080/x.exe?t=1#part", true, false, "127.0.0.1", 8080, "/x.exe?t=1"},
        {"https://mirror.example:8443", true, true, "mirror.example", 8443, "/"},
        {"//cdn.example/x.exe", true, false, "cdn.example", 80, "/x.exe"},
        {"/elsewhere/x.exe", true, false, "updates.example", 80, "/elsewhere/x.exe"},
        {"y.exe", true, false, "updates.example", 80, "/VELMO_UPDATE/Download/y.exe"},
        {"ftp://mirror.example/x.exe", false, false, "", 0, ""},
        {"file:///etc/passwd", false, false, "", 0, ""},
        {"javascript:alert(1)", false, false, "", 0, ""},
        {"http://user:pw@mirror.example/x.exe", false, false, "", 0, ""},
        {"http://mirror.example:0/x.exe", false, false, "", 0, ""},
        {"http://mirror.example:65536/x.exe", false, false, "", 0, ""},
        {"http:///x.exe", false, false, "", 0, ""},
        {"http://[::1]/x.exe", false, false, "", 0, ""},
        {"/a b.exe", false, false, "", 0, ""},
        {"", false, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        logmode::HttpTarget next;
        ASSERT_EQ(logmode::ResolveLocation(base, c.location, &next), c.ok);
        if (c.ok) {
            EXPECT_EQ(next.secure, c.secure);
            EXPECT_EQ(next.host, c.host);
            EXPECT_EQ(next.port, c.port);
            EXPECT_EQ(next.path, c.path);
        }
    }
}

} // namespace
