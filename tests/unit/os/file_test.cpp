// Files: share modes, reading and writing, existence, names looked up without regard to case,
// and folder enumeration with patterns and creation times. Run on both backends.
#include "os/clock.h"
#include "os/file.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test gets its own fixture object and so its own Scratch. A fatal failure in SetUp keeps the
// test body from running. path() returns a string by value, so path("x").c_str() is valid only
// within the full expression that uses it; tests that need a name for longer keep the string in a
// variable.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    std::string path(const char* name) const { return scratch_.path(name); }
    ostest::Scratch scratch_;
};

// The traces print these as numbers, counted from 0: AppendShared is 0 and TruncateAlone is 4.
enum class Open { AppendShared, AppendAlone, Read, Truncate, TruncateAlone };

// Turns a table entry into the matching open call. Read and Truncate pass no share mode and so run
// with the defaults of os::File. The handle stays in the caller's f, so the caller decides how
// long the file is held.
bool open_as(os::File& f, const std::string& p, Open how) {
    switch (how) {
    case Open::AppendShared:
        return f.open_append(p.c_str(), os::FileShare::ReadWrite);
    case Open::AppendAlone:
        return f.open_append(p.c_str(), os::FileShare::None);
    case Open::Read:
        return f.open_read(p.c_str());
    case Open::Truncate:
        return f.open_truncate(p.c_str());
    case Open::TruncateAlone:
        return f.open_truncate(p.c_str(), os::FileShare::None);
    }
    // Reached only by a value outside the enumerators, because each case above returns.
    return false;
}

// The first open is still held while the second is tried. The rule works in both directions: a
// holder that shares nothing keeps others out, and a newcomer that wants the file alone is refused
// while someone has it open, as in Read followed by AppendAlone.
TEST_F(FileTest, ShareModeDecidesWhetherASecondOpenSucceeds) {
    struct Case {
        Open first;
        Open second;
        bool second_opens;
    };
    const Case cases[] = {
        {Open::AppendAlone, Open::AppendAlone, false}, // two trace-line writers collide
        {Open::AppendAlone, Open::AppendShared, false},
        {Open::AppendAlone, Open::Read, false},
        {Open::AppendAlone, Open::Truncate, false},
        {Open::AppendShared, Open::AppendShared, true}, // processes sharing the daily log
        {Open::AppendShared, Open::Read, true},
        {Open::AppendShared, Open::AppendAlone, false},
        {Open::Read, Open::AppendAlone, false},
        {Open::TruncateAlone, Open::Read, false}, // a new download is not shared
        {Open::TruncateAlone, Open::AppendShared, false},
        {Open::Read, Open::TruncateAlone, false},
    };
    const std::string p = path("shared.log");
    // The file has to exist beforehand, since some rows begin with a read, which does not create
    // it.
    ASSERT_TRUE(os::write_file(p.c_str(), "keep"));
    // Every row runs with the second open on the same thread and on another one, so the outcome
    // must not depend on which thread asks.
    for (bool other_thread : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "first=" << static_cast<int>(c.first)
                         << " second=" << static_cast<int>(c.second) << " thread=" << other_thread);
            os::File first;
            ASSERT_TRUE(open_as(first, p, c.first));
            bool opened = false;
            // The second File lives only inside the lambda. It is gone before first.close() and
            // the reopening below, which leaves the first holder as the only one that matters.
            auto try_second = [&] {
                os::File second;
                opened = open_as(second, p, c.second);
            };
            if (other_thread) {
                // Joining at once means that opened is written before it is read, so the plain
                // bool needs no lock.
                std::thread(try_second).join();
            } else {
                try_second();
            }
            EXPECT_EQ(opened, c.second_opens);
            first.close();
            // Once the first holder is gone, anyone may open it.
            os::File again;
            // The same mode as the second open is used, so for a refused row this shows that the
            // holder was the reason and not the mode or the file.
            EXPECT_TRUE(open_as(again, p, c.second));
            again.close();
            // A truncating open empties the file. Even where the second open was refused, the
            // reopening has truncated it by now, so the content is put back for the next row.
            if (c.second == Open::Truncate || c.first == Open::Truncate ||
                c.second == Open::TruncateAlone || c.first == Open::TruncateAlone) {
                ASSERT_TRUE(os::write_file(p.c_str(), "keep"));
            }
        }
    }
}

TEST_F(FileTest, RefusedTruncateKeepsTheContent) {
    const std::string p = path("held.txt");
    ASSERT_TRUE(os::write_file(p.c_str(), "precious"));
    os::File holder;
    ASSERT_TRUE(holder.open_append(p.c_str(), os::FileShare::None));
    os::File other;
    // The refusal has to come before the file is emptied. An implementation that truncates first
    // and checks sharing afterwards would return false here and still lose the content.
    EXPECT_FALSE(other.open_truncate(p.c_str()));
    // The holder shares nothing, so it must let go before read_file can open the file.
    holder.close();
    std::string content;
    ASSERT_TRUE(os::read_file(p.c_str(), &content));
    EXPECT_EQ(content, "precious");
}

TEST_F(FileTest, AppendKeepsContentAndWritesAtTheEnd) {
    const std::string p = path("a.log");
    ASSERT_TRUE(os::write_file(p.c_str(), "one\r\n"));
    {
        os::File f;
        ASSERT_TRUE(f.open_append(p.c_str(), os::FileShare::ReadWrite));
        // "one\r\n" is 5 bytes, with CR and LF counted separately. After the second line the size
        // must be 10, so no line end was translated or dropped.
        EXPECT_EQ(f.size(), 5);
        ASSERT_TRUE(f.write("two\r\n", 5));
        ASSERT_TRUE(f.flush());
        EXPECT_EQ(f.size(), 10);
    }
    std::string content;
    ASSERT_TRUE(os::read_file(p.c_str(), &content));
    EXPECT_EQ(content, "one\r\ntwo\r\n");
}

TEST_F(FileTest, BytesComeBackUnchanged) {
    const std::string p = path("bin.dat");
    std::string bytes;
    // 768 bytes, each value from 0 to 255 three times over.
    for (int i = 0; i < 256 * 3; ++i) {
        bytes.push_back(static_cast<char>(i & 0xFF)); // NUL, CR, LF, 0x1A and the rest
    }
    ASSERT_TRUE(os::write_file(p.c_str(), bytes));
    std::string back;
    ASSERT_TRUE(os::read_file(p.c_str(), &back));
    EXPECT_EQ(back, bytes);

    os::File f;
    ASSERT_TRUE(f.open_read(p.c_str()));
    char buf[1000];
    // The buffer is larger than the file, so one call returns the short count 768 and the next
    // returns 0. A short count is not an error.
    EXPECT_EQ(f.read(buf, sizeof buf), static_cast<long>(bytes.size()));
    EXPECT_EQ(f.read(buf, sizeof buf), 0); // end of file
    // f is still open for reading here, so this also needs the default share mode of open_read to
    // let others write.
    ASSERT_TRUE(os::write_file(p.c_str(), "x"));
    ASSERT_TRUE(os::read_file(p.c_str(), &back));
    EXPECT_EQ(back, "x"); // replaced, not overwritten in place
}

TEST_F(FileTest, OpensFailWhereWindowsFails) {
    os::File f;
    EXPECT_FALSE(f.open_read(path("missing.txt").c_str()));
    EXPECT_FALSE(f.open_append(path("nofolder\\x.log").c_str(), os::FileShare::ReadWrite));
    EXPECT_FALSE(f.open_truncate(path("nofolder\\x.log").c_str()));
    EXPECT_FALSE(f.open_read(scratch_.dir().c_str())); // a folder is not a file
    // The four refused opens must leave f closed, since the calls below check what a closed File
    // answers.
    EXPECT_FALSE(f.is_open());
    EXPECT_FALSE(f.write("x", 1));
    // Even a request for no bytes gives -1 on a closed File. A result of 0 would look like the end
    // of a file.
    EXPECT_EQ(f.read(nullptr, 0), -1);
    EXPECT_EQ(f.size(), -1);
    std::string content;
    EXPECT_FALSE(os::read_file(path("missing.txt").c_str(), &content));
    EXPECT_FALSE(os::write_file(path("nofolder\\x.txt").c_str(), "x"));
}

TEST_F(FileTest, ExistenceFoldersAndDeletion) {
    const std::string file = path("f.txt");
    const std::string folder = path("sub");
    ASSERT_TRUE(os::write_file(file.c_str(), "x"));
    ASSERT_TRUE(os::create_directory(folder.c_str()));
    EXPECT_TRUE(os::create_directory(folder.c_str())); // already there counts as success
    // Only the last folder of a path is created. "no" does not exist, so the call fails and does
    // not build the whole chain.
    EXPECT_FALSE(os::create_directory(path("no\\deeper").c_str()));
    EXPECT_FALSE(os::create_directory(file.c_str())); // a file of that name is in the way

    // The two queries exclude each other: a file is no directory, and a folder does not count as
    // an existing file.
    EXPECT_TRUE(os::file_exists(file.c_str()));
    EXPECT_FALSE(os::directory_exists(file.c_str()));
    EXPECT_TRUE(os::directory_exists(folder.c_str()));
    EXPECT_FALSE(os::file_exists(folder.c_str()));
    EXPECT_FALSE(os::file_exists(path("missing").c_str()));

    EXPECT_TRUE(os::delete_file(file.c_str()));
    EXPECT_FALSE(os::file_exists(file.c_str()));
    // Deleting a name that is already gone is reported as a failure, unlike creating a folder that
    // is already there.
    EXPECT_FALSE(os::delete_file(file.c_str()));
}

// Windows file names are found whatever their case: the old-log clean-up deletes the
// upper-cased name of "Log_....txt", the trace marker is looked for as "TAV_J2534.log".
TEST_F(FileTest, NamesAreFoundWithoutRegardToCase) {
    ASSERT_TRUE(os::create_directory(path("DEDERIZAVOD").c_str()));
    const std::string real = path("DEDERIZAVOD\\Log_20261101.txt");
    ASSERT_TRUE(os::write_file(real.c_str(), "old"));
    const std::string other_case = path("dederizavod\\LOG_20261101.TXT");
    EXPECT_TRUE(os::file_exists(other_case.c_str()));
    EXPECT_TRUE(os::directory_exists(path("DederiZavod").c_str()));
    std::string content;
    ASSERT_TRUE(os::read_file(other_case.c_str(), &content));
    EXPECT_EQ(content, "old");

    // A new file in a folder named in another case lands in the existing folder.
    os::File f;
    ASSERT_TRUE(f.open_append(path("dederizavod\\new.txt").c_str(), os::FileShare::ReadWrite));
    f.close();
    // A pattern without wildcards finds the one file of that name. The listing goes through the
    // original spelling of the folder, so a second folder created under the lower-case name would
    // not satisfy it.
    const auto listed = os::find_files(path("DEDERIZAVOD\\new.txt").c_str());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "new.txt");

    // Deletes through the other spelling, then checks the real name, so it is the same file that
    // went away.
    EXPECT_TRUE(os::delete_file(other_case.c_str()));
    EXPECT_FALSE(os::file_exists(real.c_str()));
}

// Sorting makes the comparison independent of the order in which find_files lists entries.
// std::sort compares by character code, so capitals come first: "README" stands before
// "log_20261210.TXT" in the expected lists, which must follow the same order.
std::vector<std::string> names_of(const std::vector<os::DirEntry>& entries) {
    std::vector<std::string> names;
    for (const os::DirEntry& e : entries) {
        names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FileTest, FindFilesHonoursThePatternWithoutRegardToCase) {
    for (const char* name :
         {"Log_20261101.txt", "log_20261210.TXT", "notes.txt", "other.dat", "README"}) {
        ASSERT_TRUE(os::write_file(path(name).c_str(), "x"));
    }
    // A folder whose name ends like a text file shows that patterns match folders as well as
    // files.
    ASSERT_TRUE(os::create_directory(path("sub.txt").c_str()));
    struct Case {
        const char* pattern;
        std::vector<std::string> names; // sorted
    };
    // The pattern has to cover the whole name, so "notes.tx" does not find "notes.txt".
    // "log_2026121?.txt" takes 20261210 but not 20261101. "*.*" also finds "README", which has no
    // dot, as Windows does. The entries "." and ".." are not expected in any list.
    const Case cases[] = {
        {"*.txt", {"Log_20261101.txt", "log_20261210.TXT", "notes.txt", "sub.txt"}},
        {"LOG_*.TXT", {"Log_20261101.txt", "log_20261210.TXT"}},
        {"log_2026121?.txt", {"log_20261210.TXT"}},
        {"?otes.*", {"notes.txt"}},
        {"*",
         {"Log_20261101.txt", "README", "log_20261210.TXT", "notes.txt", "other.dat", "sub.txt"}},
        {"*.*",
         {"Log_20261101.txt", "README", "log_20261210.TXT", "notes.txt", "other.dat", "sub.txt"}},
        {"NOTES.TXT", {"notes.txt"}},
        {"notes.tx", {}},
        {"TAV_J2534.log", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(names_of(os::find_files(path(c.pattern).c_str())), c.names);
    }
    // A missing folder gives an empty list, just like a pattern without matches, so a caller
    // cannot tell the two apart from the result.
    EXPECT_TRUE(os::find_files(path("nofolder\\*.txt").c_str()).empty());

    for (const os::DirEntry& e : os::find_files(path("*").c_str())) {
        EXPECT_EQ(e.is_directory, e.name == "sub.txt") << e.name;
    }
}

TEST_F(FileTest, FindFilesGivesCreationTimesNearNow) {
    // The clock is read before and after the write, so the creation time must fall between the two
    // readings, apart from the tolerance below.
    const int64_t before = os::unix_time_ms();
    ASSERT_TRUE(os::write_file(path("Log_new.txt").c_str(), "x"));
    const int64_t after = os::unix_time_ms();
    const auto entries = os::find_files(path("*.txt").c_str());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Log_new.txt");
    EXPECT_FALSE(entries[0].is_directory);
    // File systems keep times coarser than the clock: allow two seconds either way.
    EXPECT_GE(entries[0].creation_unix_ms, before - 2000);
    EXPECT_LE(entries[0].creation_unix_ms, after + 2000);
}

// What last_error() says for the same real conditions, on both backends.
TEST_F(FileTest, FailedOpensTellWhy) {
    ASSERT_TRUE(os::create_directory(path("folder").c_str()));
    struct Case {
        const char* name;
        Open how;
        os::FileError error;
    };
    // PathNotFound means that a folder on the way to the file is missing, at whatever depth and
    // for whichever way of opening. A missing file in an existing folder, or a folder in place of
    // a file, is Other.
    const Case cases[] = {
        {"gone\\new.bin", Open::AppendAlone, os::FileError::PathNotFound},
        {"gone\\new.bin", Open::Truncate, os::FileError::PathNotFound},
        {"gone\\old.bin", Open::Read, os::FileError::PathNotFound},
        {"gone\\deeper\\old.bin", Open::Read, os::FileError::PathNotFound},
        // The folder is there, only the file is not: not a missing path.
        {"missing.bin", Open::Read, os::FileError::Other},
        {"folder", Open::Read, os::FileError::Other},
        {"folder", Open::AppendAlone, os::FileError::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " how=" << static_cast<int>(c.how));
        os::File f;
        EXPECT_FALSE(open_as(f, path(c.name), c.how));
        EXPECT_EQ(f.last_error(), c.error);
    }
}

TEST_F(FileTest, ASharingRefusalIsOther) {
    ASSERT_TRUE(os::write_file(path("present.bin").c_str(), "data"));
    os::File first;
    ASSERT_TRUE(first.open_append(path("present.bin").c_str(), os::FileShare::None));
    os::File second;
    // Asks for reading with the default share mode. The first holder shares nothing, which is
    // enough for the refusal, and the reason is stored in the File that was refused.
    EXPECT_FALSE(second.open_read(path("present.bin").c_str()));
    EXPECT_EQ(second.last_error(), os::FileError::Other);
}

// One File goes through failures and successes in turn. The expected error changes between most
// steps, so a value left over from an earlier operation would show up.
TEST_F(FileTest, EachOperationReplacesTheLastError) {
    ASSERT_TRUE(os::write_file(path("present.bin").c_str(), "data"));
    os::File f;
    char buf[4];
    // Nothing open: every operation fails as Other.
    EXPECT_FALSE(f.write("x", 1));
    EXPECT_EQ(f.last_error(), os::FileError::Other);
    EXPECT_EQ(f.read(buf, sizeof buf), -1);
    EXPECT_EQ(f.last_error(), os::FileError::Other);
    EXPECT_FALSE(f.flush());
    EXPECT_EQ(f.last_error(), os::FileError::Other);

    EXPECT_FALSE(f.open_append(path("gone\\a.bin").c_str(), os::FileShare::None));
    EXPECT_EQ(f.last_error(), os::FileError::PathNotFound);
    EXPECT_EQ(f.size(), -1); // asking the size changes nothing
    EXPECT_EQ(f.last_error(), os::FileError::PathNotFound);

    // Success has to clear the PathNotFound left by the open before it.
    ASSERT_TRUE(f.open_append(path("present.bin").c_str(), os::FileShare::None));
    EXPECT_EQ(f.last_error(), os::FileError::None);
    EXPECT_FALSE(f.open_read(path("missing.bin").c_str()));
    EXPECT_EQ(f.last_error(), os::FileError::Other);
    // This asks for the file alone, so f must no longer hold its own earlier exclusive open when
    // the new one is made.
    ASSERT_TRUE(f.open_append(path("present.bin").c_str(), os::FileShare::None));
    EXPECT_TRUE(f.write("more", 4));
    EXPECT_EQ(f.last_error(), os::FileError::None);
    EXPECT_TRUE(f.flush());
    EXPECT_EQ(f.last_error(), os::FileError::None);

    // A moved File keeps what its last operation said.
    os::File failed;
    EXPECT_FALSE(failed.open_read(path("gone\\b.bin").c_str()));
    os::File moved(std::move(failed));
    EXPECT_EQ(moved.last_error(), os::FileError::PathNotFound);
    // Both ways of moving are covered, construction above and assignment here. f last reported
    // None, so PathNotFound can only have come from the moved object.
    f = std::move(moved);
    EXPECT_EQ(f.last_error(), os::FileError::PathNotFound);
}

} // namespace
