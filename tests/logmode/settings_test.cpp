#include "logmode/settings.h"

#include "tests/logmode/support/test_root.h"

#include <gtest/gtest.h>

namespace {

using testnet::ScopedTestRoot;

constexpr char kIni[] = "C:\\DEDERIZAVOD\\RERUDU32.ini";
constexpr char kProxyIni[] = "C:\\DEDERIZAVOD\\NetCfgFroxy.ini";

class SettingsTest : public ::testing::Test {
protected:
    ScopedTestRoot root_;
};

TEST_F(SettingsTest, LogSwitchIsOnOnlyForOne) {
    struct Case {
        const char* file; // nullptr: no file
        int value;
        bool on;
    };
    const Case cases[] = {
        {"[LOG]\r\nSET=1\r\n", 1, true},     {"[LOG]\r\nSET=2\r\n", 2, false},
        {"[LOG]\r\nSET=0\r\n", 0, false},    {"[LOG]\r\nOTHER=1\r\n", 0, false},
        {"[UPDATE]\r\nSET=1\r\n", 0, false}, {nullptr, 0, false},
    };
    for (const Case& c : cases) {
        ScopedTestRoot::RemoveTree(kIni);
        if (c.file != nullptr) {
            ScopedTestRoot::WriteFile(kIni, c.file);
        }
        SCOPED_TRACE(c.file == nullptr ? "no file" : c.file);
        EXPECT_EQ(logmode::ReadLogSwitch(), c.value);
        EXPECT_EQ(logmode::LogSwitchIsOn(), c.on);
    }
}

TEST_F(SettingsTest, WriteLogSwitchWritesTextAndKeepsOtherKeys) {
    ScopedTestRoot::WriteFile(kIni, "[UPDATE]\r\nSERVER=updates.example\r\n[LOG]\r\nSET=0\r\n");
    ASSERT_TRUE(logmode::WriteLogSwitch(true));
    const std::string on = ScopedTestRoot::ReadFile(kIni);
    EXPECT_NE(on.find("SET=1"), std::string::npos) << on;
    EXPECT_EQ(on.find("SET=0"), std::string::npos) << on;
    EXPECT_NE(on.find("SERVER=updates.example"), std::string::npos) << on;

    ASSERT_TRUE(logmode::WriteLogSwitch(false));
    EXPECT_NE(ScopedTestRoot::ReadFile(kIni).find("SET=0"), std::string::npos);
    EXPECT_EQ(logmode::ReadLogSwitch(), 0);
}

TEST_F(SettingsTest, WriteLogSwitchFailsWithoutTheFolder) {
    ScopedTestRoot::RemoveTree("C:\\DEDERIZAVOD");
    EXPECT_FALSE(logmode::WriteLogSwitch(true));
    EXPECT_FALSE(ScopedTestRoot::Exists(kIni));
}

TEST_F(SettingsTest, ProxyIsEnabledOnlyByExactlyTRUE) {
    struct Case {
        const char* set_line;
        bool enabled;
    };
    const Case cases[] = {
        {"SET=TRUE", true},   {"SET=true", false}, {"SET=True", false}, {"SET=\"TRUE \"", false},
        {"SET=TRUE1", false}, {"SET=1", false},    {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set_line);
        ScopedTestRoot::WriteFile(kProxyIni,
                                  std::string("[PROXY]\r\n") + c.set_line +
                                      "\r\nIP=10.1.2.3\r\nPORT=8080\r\nID=user\r\nPW=pa$$\r\n");
        const logmode::ProxySettings proxy = logmode::ReadProxySettings();
        EXPECT_EQ(proxy.enabled, c.enabled);
        EXPECT_EQ(proxy.host, "10.1.2.3");
        EXPECT_EQ(proxy.port, "8080");
        EXPECT_EQ(proxy.user, "user");
        EXPECT_EQ(proxy.password, "pa$$");
    }
}

TEST_F(SettingsTest, ProxyWithoutItsFileIsOffAndEmpty) {
    // The same keys in the other file must not be taken for the proxy.
    ScopedTestRoot::WriteFile(kIni, "[PROXY]\r\nSET=TRUE\r\nIP=10.1.2.3\r\n");
    const logmode::ProxySettings proxy = logmode::ReadProxySettings();
    EXPECT_FALSE(proxy.enabled);
    EXPECT_TRUE(proxy.host.empty());
    EXPECT_TRUE(proxy.port.empty());
    EXPECT_TRUE(proxy.user.empty());
    EXPECT_TRUE(proxy.password.empty());
    EXPECT_EQ(logmode::ProxyFilePath(), kProxyIni);
}

TEST_F(SettingsTest, ProxyValuesAreCutAt1024Characters) {
    ScopedTestRoot::WriteFile(kProxyIni,
                              "[PROXY]\r\nSET=TRUE\r\nIP=" + std::string(1500, 'h') + "\r\n");
    EXPECT_EQ(logmode::ReadProxySettings().host, std::string(1024, 'h'));
}

TEST_F(SettingsTest, UpdateServerIsEmptyWhenNotSet) {
    EXPECT_EQ(logmode::ReadUpdateServer(), "");
    EXPECT_TRUE(logmode::ReadTrustedSigners().thumbprints.empty());
    testnet::WriteUpdateTrust(" updates.example ", "");
    EXPECT_EQ(logmode::ReadUpdateServer(), "updates.example");
}

// Windows: every user can write C:\DEDERIZAVOD, so what the update trusts comes only from the
// administrator's key; the INI's values change nothing. Linux keeps them in the INI.
TEST_F(SettingsTest, UpdateTrustComesOnlyFromItsPlace) {
    const std::string admin(40, 'A');
    const std::string user(40, 'B');
    testnet::WriteUpdateTrust("updates.example", admin + ", " + std::string(40, 'c'));
    const logmode::SignerList signers = logmode::ReadTrustedSigners();
    EXPECT_EQ(signers.thumbprints, (std::vector<std::string>{admin, std::string(40, 'C')}));
    EXPECT_EQ(logmode::ReadUpdateServer(), "updates.example");

    ScopedTestRoot::WriteFile(kIni, "[UPDATE]\r\nSERVER=evil.example\r\nSIGNERS=" + user + "\r\n");
    if (testnet::kUpdateTrustInIni) {
        EXPECT_EQ(logmode::ReadUpdateServer(), "evil.example");
        EXPECT_EQ(logmode::ReadTrustedSigners().thumbprints, std::vector<std::string>{user});
    } else {
        EXPECT_EQ(logmode::ReadUpdateServer(), "updates.example");
        EXPECT_EQ(logmode::ReadTrustedSigners().thumbprints, signers.thumbprints);
        testnet::ClearUpdateTrust();
        EXPECT_EQ(logmode::ReadUpdateServer(), "");
        EXPECT_TRUE(logmode::ReadTrustedSigners().thumbprints.empty());
        EXPECT_NE(logmode::NoUsableSignerText({}).find("HKLM\\SOFTWARE\\Velmo\\TAV J2534\\Update"),
                  std::string::npos);
    }
}

TEST(SignersTest, ThumbprintsAsPeopleCopyThem) {
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
    struct Case {
        const char* what;
        std::string item;
        bool valid;
    };
    const Case cases[] = {
        {"together, mixed case", "0123456789abcdef0123456789ABCDEF01234567", true},
        {"spaces", "01 23 45 67 89 ab cd ef 01 23 45 67 89 AB CD EF 01 23 45 67", true},
        {"colons", "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:ab:cd:ef:01:23:45:67", true},
        {"blanks around", "  0123456789ABCDEF0123456789ABCDEF01234567\t", true},
        {"19 bytes", "0123456789ABCDEF0123456789ABCDEF012345", false},
        {"21 bytes", "0123456789ABCDEF0123456789ABCDEF0123456789", false},
        {"not hex", "0123456789ABCDEF0123456789ABCDEF0123456G", false},
        {"two spaces", "01  23 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF 01 23 45 6", false},
        {"split nibbles", "0 123 45 67 89 AB CD EF 01 23 45 67 89 AB CD EF 01 23 45 67", false},
        {"dashes", "01-23-45-67-89-AB-CD-EF-01-23-45-67-89-AB-CD-EF-01-23-45-67", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const logmode::SignerList list =
            logmode::ParseSigners("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF," + c.item);
        ASSERT_EQ(list.thumbprints.size(), c.valid ? 2u : 1u);
        if (c.valid) {
            EXPECT_EQ(list.thumbprints[1], upper);
            EXPECT_TRUE(list.invalid.empty());
        } else {
            EXPECT_EQ(list.invalid, std::vector<std::string>{c.item});
        }
    }
}

TEST(SignersTest, NoUsableSignerIsSaidWithTheBadItemsByName) {
    EXPECT_TRUE(logmode::ParseSigners("").thumbprints.empty());
    EXPECT_TRUE(logmode::ParseSigners(" , ,").invalid.empty());
    EXPECT_NE(logmode::NoUsableSignerText(logmode::ParseSigners("")).find("No trusted"),
              std::string::npos);
    const logmode::SignerList bad = logmode::ParseSigners("XYZ, 0123");
    const std::string text = logmode::NoUsableSignerText(bad);
    EXPECT_NE(text.find("\"XYZ\", \"0123\""), std::string::npos) << text;
    EXPECT_NE(logmode::InvalidSignersText(bad).find("\"XYZ\""), std::string::npos);
    const logmode::SignerList good = logmode::ParseSigners(std::string(40, 'a'));
    EXPECT_EQ(logmode::NoUsableSignerText(good), "");
    EXPECT_EQ(logmode::InvalidSignersText(good), "");
}

TEST_F(SettingsTest, WaitLimitsComeFromTheUpdateSection) {
    struct Case {
        const char* ini;
        uint32_t connect;
        uint32_t stall;
    };
    const Case cases[] = {
        {"", 15000, 30000},
        {"[UPDATE]\r\nCONNECT_TIMEOUT_MS=500\r\nSTALL_TIMEOUT_MS=700\r\n", 500, 700},
        {"[UPDATE]\r\nCONNECT_TIMEOUT_MS=0\r\nSTALL_TIMEOUT_MS=abc\r\n", 15000, 30000},
        {"[UPDATE]\r\nCONNECT_TIMEOUT_MS=99\r\nSTALL_TIMEOUT_MS=600001\r\n", 15000, 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        ScopedTestRoot::WriteFile(kIni, c.ini);
        const logmode::HttpLimits limits = logmode::ReadHttpLimits();
        EXPECT_EQ(limits.connect_timeout_ms, c.connect);
        EXPECT_EQ(limits.stall_timeout_ms, c.stall);
    }
}

} // namespace
