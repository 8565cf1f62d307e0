#include "logmode/update_list.h"

#include "tests/logmode/support/test_root.h"
#include "tests/support/hostile_file.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using logmode::UpdateEntry;

constexpr char kDigestA[] = "0123456789ABCDEF0123456789ABCDEF01234567";

std::string Entry(const std::string& location, const std::string& name, const std::string& size) {
    return "<filelist location=\"" + location + "\" name=\"" + name + "\" size_bytes=\"" + size +
           "\" />\r\n";
}

TEST(UpdateListTest, ParsesAnEntry) {
    const std::string list =
        "<?xml version=\"1.0\"?><files>\r\n" +
        Entry("http://updates.example/VELMO_UPDATE/Download/",
              std::string("J2534_20.05.13.01_") + kDigestA + ".exe", "3000000") +
        "</files>";
    const auto entries = logmode::ParseUpdateList(list);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].host, "updates.example");
    EXPECT_EQ(entries[0].remote_path,
              std::string("/VELMO_UPDATE/Download/J2534_20.05.13.01_") + kDigestA + ".exe");
    EXPECT_EQ(entries[0].version, "20051301");
    EXPECT_EQ(entries[0].size, 3000000u);
}

TEST(UpdateListTest, LocationRules) {
    struct Case {
        const char* location;
        const char* host;
        const char* path; // remote path with name "a_20.05.13.01.exe"
    };
    const Case cases[] = {
        {"http://h.example/d/", "h.example", "/d/a_20.05.13.01.exe"},
        {"h.example/d/", "h.example", "/d/a_20.05.13.01.exe"},
        // "http://" goes wherever it occurs, also inside the path.
        {"http://h.example/http://d/", "h.example", "/d/a_20.05.13.01.exe"},
        {"http://h.example", "h.example", "a_20.05.13.01.exe"},
        {"http:///d/", "", "/d/a_20.05.13.01.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        const auto entries = logmode::ParseUpdateList(Entry(c.location, "a_20.05.13.01.exe", "5"));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].host, c.host);
        EXPECT_EQ(entries[0].remote_path, c.path);
    }
}

TEST(UpdateListTest, VersionRule) {
    struct Case {
        const char* name;
        const char* version;
    };
    const Case cases[] = {
        {"TAV_J2534_20.05.13.01_X.exe", "J2534_2005"}, // the first "_" counts
        {"J2534_20.05.13.01_X.exe", "20051301"},
        {"V_20.05.13.01.exe", "20051301"},
        {"V_2005130199999.exe", "20051301999"}, // 11 characters, no dots to remove
        {"V_1.2", "12"},                        // fewer than 11 are there
        {"V_", ""},
        {"nounderscore.exe", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logmode::VersionOfFileName(c.name), c.version) << c.name;
    }
}

// A malformed entry (a version that is not NN.NN.NN.NN, a size that is not a plain decimal of
// 1 to 4294967295) is skipped; the entries after it still count.
TEST(UpdateListTest, MalformedEntriesAreSkipped) {
    struct Case {
        const char* name;
        const char* size;
        bool kept;
    };
    const Case cases[] = {
        {"a_20.05.13.01.exe", "3000000", true},
        {"a_20.05.13.01.exe", "4294967295", true},
        {"a_20.05.13.01_D.exe", "1", true},
        {"a_20.05.13.01.exe", "4294967296", false},
        {"a_20.05.13.01.exe", "12abc", false},
        {"a_20.05.13.01.exe", "abc", false},
        {"a_20.05.13.01.exe", "", false},
        {"a_20.05.13.01.exe", "0", false},
        {"a_20.05.13.01.exe", "-5", false},
        {"a_20.05.13.01.exe", "+5", false},
        {"a_20.05.13.01.exe", " 5", false},
        {"a_zz.05.13.01.exe", "1", false}, // would be newer than every version
        {"a_20.05.13.1.exe", "1", false},
        {"a_20-05-13-01.exe", "1", false},
        {"a_2005130199.exe", "1", false},
        {"a_20.05.13.0", "1", false},
        {"a_.20.05.13.01", "1", false},
        {"no_underscore", "1", false},
        {"nounderscore20.05.13.01", "1", false},
    };
    const std::string good = Entry("h/d/", "b_20.05.13.02.exe", "7");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.size);
        const auto entries = logmode::ParseUpdateList(Entry("h/d/", c.name, c.size) + good);
        ASSERT_EQ(entries.size(), c.kept ? 2u : 1u);
        EXPECT_EQ(entries.back().file_name, "b_20.05.13.02.exe");
        if (c.kept) {
            EXPECT_EQ(entries[0].size, std::stoul(c.size));
        }
    }
}

TEST(UpdateListTest, AnIncompleteEntryEndsTheList) {
    const std::string good = Entry("h/d/", "a_20.05.13.01.exe", "1");
    struct Case {
        std::string text;
        size_t count;
    };
    const Case cases[] = {
        {good + good, 2},
        {good + "<filelist location=\"h/d/\" size_bytes=\"1\" />", 1},           // no name
        {good + "<filelist location=\"h/d/\" name=\"b_20.05.13.02.exe\" />", 1}, // no size
        {good + "<filelist location=\"h/d/ name=", 1},                           // no closing quote
        {good + "<filelist location=\"h/d/\" name=\"b_20.05.13.02.exe\" size_bytes=\"7", 1},
        {"<filelist location=h/d/ name=\"a_20.05.13.01.exe\" size_bytes=\"1\">" + good,
         1}, // no quote mark
        {"<html><body>500 Internal Server Error</body></html>", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logmode::ParseUpdateList(c.text).size(), c.count) << c.text;
    }
}

TEST(UpdateListTest, AtMostTwentyEntries) {
    std::string list;
    for (int i = 0; i < 25; ++i) {
        list +=
            Entry("h/d/", "a_20.05.13." + std::to_string(10 + i) + ".exe", std::to_string(i + 1));
    }
    const auto entries = logmode::ParseUpdateList(list);
    ASSERT_EQ(entries.size(), 20u);
    EXPECT_EQ(entries[19].size, 20u);
}

std::vector<UpdateEntry> Entries(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<UpdateEntry> entries;
    for (const auto& [version, path] : list) {
        UpdateEntry e;
        e.version = version;
        e.remote_path = path;
        entries.push_back(e);
    }
    return entries;
}

TEST(ChooseNewestTest, OrdinalComparisonTiesGoToTheLaterEntry) {
    struct Case {
        std::vector<UpdateEntry> entries;
        size_t chosen;
        size_t installer;
    };
    const Case cases[] = {
        {Entries({{"20051301", "/a.exe"}, {"20051301", "/b.exe"}}), 1, 1},
        {Entries({{"20051301", "/a.exe"}, {"20040101", "/b.exe"}}), 0, 0},
        {Entries({{"1", "/a.zip"}, {"3", "/b.zip"}, {"2", "/c.exe"}}), 1, 0},
        {Entries({{"1", "/a.exe"}, {"2", "/b.EXE"}}), 1, 0}, // "exe" is case-sensitive
        {Entries({{"1", "/a.exe"}, {"2", "/b.exe"}, {"3", "/c.msi"}}), 2, 1},
        {Entries({{"9", "/a.exe"}, {"10", "/b.exe"}}), 0, 0}, // texts, not numbers
        {Entries({{"", "/a.exe"}, {"", "/b.exe"}}), 1, 1},
    };
    for (const Case& c : cases) {
        const auto choice = logmode::ChooseNewest(c.entries);
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(choice->chosen, c.chosen) << c.entries.back().remote_path;
        EXPECT_EQ(choice->installer, c.installer) << c.entries.back().remote_path;
    }
    EXPECT_FALSE(logmode::ChooseNewest({}).has_value());
}

TEST(InstalledVersionTest, BuiltFromCharactersTwoToEight) {
    struct Case {
        const char* content;
        const char* version;
    };
    const Case cases[] = {
        {"202005131", "20051301"},
        {"202005131\r\n", "20051301"},
        {"2020051319999", "20051301"},
        {"2020", "200"},
        {"", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logmode::InstalledVersionFromText(c.content), c.version) << c.content;
    }
}

TEST(InstalledVersionTest, ReadsTheFileAndIsEmptyWithoutIt) {
    testnet::ScopedTestRoot root;
    EXPECT_EQ(logmode::ReadInstalledVersion(), "");
    testnet::ScopedTestRoot::WriteFile(logmode::kInstalledVersionFile, "202005131\r\n");
    EXPECT_EQ(logmode::ReadInstalledVersion(), "20051301");
    // Only the first 49 bytes are read; a long file does not matter beyond them.
    testnet::ScopedTestRoot::WriteFile(logmode::kInstalledVersionFile,
                                       "201912312" + std::string(100000, 'x'));
    EXPECT_EQ(logmode::ReadInstalledVersion(), "19123102");
}

// A FIFO nobody writes or a link to /dev/zero is no installed version, and tells so at once.
TEST(InstalledVersionTest, AFileThatIsNoFileIsNoVersion) {
    testnet::ScopedTestRoot root;
    testnet::ScopedTestRoot::WriteFile(logmode::kInstalledVersionFile, "");
    for (const testsupport::Hostile kind :
         {testsupport::Hostile::Fifo, testsupport::Hostile::ZeroLink}) {
        SCOPED_TRACE(testsupport::HostileName(kind));
        ASSERT_TRUE(testsupport::MakeHostileFile(logmode::kInstalledVersionFile, kind));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(logmode::ReadInstalledVersion(), "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        testsupport::RemoveHostileFile(logmode::kInstalledVersionFile);
    }
}

TEST(LocalFileNameTest, AfterTheFirstJ2534Marker) {
    struct Case {
        const char* remote_path;
        const char* name;
    };
    const Case cases[] = {
        {"/VELMO_UPDATE/Download/TAV_J2534_20.05.13.01_D.exe", "20.05.13.01_D.exe"},
        {"/d/J2534_a/J2534_b.exe", "a/J2534_b.exe"},
        {"/abcdefgh.exe", "efgh.exe"}, // no marker: from the sixth character on
        {"/ab", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logmode::LocalFileName(c.remote_path), c.name) << c.remote_path;
    }
}

TEST(LocalFileNameTest, NamesThatWouldLeaveTheFolderAreRefused) {
    const char* safe[] = {"20.05.13.01_D.exe", "setup.exe", "a..b.exe",
                          "CONFIG.exe",        "COM10.exe", "nul_.exe"};
    for (const char* name : safe) {
        EXPECT_TRUE(logmode::IsSafeLocalFileName(name)) << name;
    }
    const char* unsafe[] = {"",
                            ".",
                            "..",
                            "..\\..\\evil.exe",
                            "../evil.exe",
                            "a/b.exe",
                            "a\\b.exe",
                            "C:evil.exe",
                            "x.exe:ads",
                            "CON",
                            "con.exe",
                            "NUL.exe",
                            "Aux .exe",
                            "COM1.exe",
                            "lpt9",
                            "CONOUT$.exe",
                            "a.exe.",
                            "a.exe ",
                            "a\tb.exe",
                            "a|b.exe",
                            "a*.exe",
                            "a?.exe",
                            "a<b.exe",
                            "a\".exe"};
    for (const char* name : unsafe) {
        EXPECT_FALSE(logmode::IsSafeLocalFileName(name)) << name;
    }
    EXPECT_FALSE(logmode::IsSafeLocalFileName(std::string(201, 'a')));
}

TEST(ExpectedDigestTest, FortyCharactersBeforeTheExtension) {
    EXPECT_EQ(logmode::ExpectedDigest(std::string("/d/TAV_J2534_20.05.13.01_") + kDigestA + ".exe"),
              kDigestA);
    EXPECT_EQ(logmode::ExpectedDigest(std::string(kDigestA) + ".exe"), kDigestA);
    EXPECT_EQ(logmode::ExpectedDigest(std::string(kDigestA) + "exe"), "");
    EXPECT_TRUE(logmode::IsDigestText(kDigestA));
    EXPECT_FALSE(logmode::IsDigestText("0123456789abcdef0123456789ABCDEF01234567"));
    EXPECT_FALSE(logmode::IsDigestText(std::string(kDigestA).substr(1)));
}

} // namespace
