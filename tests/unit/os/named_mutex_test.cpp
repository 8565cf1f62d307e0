// The machine-wide named mutex inside one process: it exists while someone holds it, and a
// second creator learns that it existed. Other processes: posix/ and win32/.
#include "os/clock.h"
#include "os/mutex.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        // Names are machine-wide on Windows: one of its own per test run.
        name_ = "Global\\TAV os test " + std::to_string(os::unix_time_ms());
    }
    ostest::Scratch scratch_;
    std::string name_;
};

TEST_F(NamedMutexTest, ExistsWhileHeldAndNotAfterClose) {
    EXPECT_FALSE(os::NamedMutex::exists(name_.c_str()));
    bool existed = true;
    os::NamedMutex* m = os::NamedMutex::create(name_.c_str(), &existed);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_TRUE(os::NamedMutex::exists(name_.c_str()));
    EXPECT_TRUE(os::NamedMutex::exists(name_.c_str())); // looking does not take it away
    m->close();
    EXPECT_FALSE(os::NamedMutex::exists(name_.c_str()));
}

TEST_F(NamedMutexTest, SecondCreatorLearnsItExistedAndTheLastCloseEndsIt) {
    bool first_existed = true;
    os::NamedMutex* first = os::NamedMutex::create(name_.c_str(), &first_existed);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first_existed);
    bool second_existed = false;
    os::NamedMutex* second = os::NamedMutex::create(name_.c_str(), &second_existed);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second_existed);

    first->close();
    EXPECT_TRUE(os::NamedMutex::exists(name_.c_str())); // the second still holds it
    second->close();
    EXPECT_FALSE(os::NamedMutex::exists(name_.c_str()));

    // Gone for good: a new creator is the first again.
    bool again = true;
    os::NamedMutex* third = os::NamedMutex::create(name_.c_str(), &again);
    ASSERT_NE(third, nullptr);
    EXPECT_FALSE(again);
    third->close();
}

} // namespace
