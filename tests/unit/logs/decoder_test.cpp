#include "tests/unit/logs/logs_fixture.h"
#include "tools/logdecode/log_decode.h"

#include <regex>

namespace {

const std::regex
    kStartLine(R"(\[\d{2}\.\d{3}\] J2534 Start \d{4}\.\d{2}\.\d{2} \[\d{1,2}:\d{1,2}\]\n)");

struct DecodeRun {
    int status;
    std::string out;
    std::string err;
};

std::string Slurp(std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        s.append(buf, n);
    }
    return s;
}

// Runs the program in-process; standard output and error go to files read back after.
DecodeRun RunDecoder(std::vector<std::string> args, const fs::path& scratch) {
    std::vector<const char*> argv{"tav_logdecode"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    const fs::path out_path = scratch / "stdout.bin";
    const fs::path err_path = scratch / "stderr.txt";
    std::FILE* out = std::fopen(out_path.string().c_str(), "w+b");
    std::FILE* err = std::fopen(err_path.string().c_str(), "w+b");
    EXPECT_NE(out, nullptr);
    EXPECT_NE(err, nullptr);
    DecodeRun r{RunLogDecode(static_cast<int>(argv.size()), argv.data(), out, err), "", ""};
    r.out = Slurp(out);
    r.err = Slurp(err);
    std::fclose(out);
    std::fclose(err);
    fs::remove(out_path);
    fs::remove(err_path);
    return r;
}

class DecoderTest : public LogsTest {
protected:
    fs::path Scratch() const { return NativeOf("C:\\TEMP"); }
};

// Two loads of the same day, the second starting in the middle of the key, and a line far
// longer than any buffer: the decoder gives back every line exactly.
TEST_F(DecoderTest, LogWrittenOverTwoLoadsDecodesToTheExactLines) {
    std::string dump = "[07.001] Read[1]:";
    for (int i = 0; i < 4128; ++i) {
        dump += "A5 ";
    }
    dump += "\n";
    const std::vector<std::string> first{"[01.002] Write[1]:02 10 03 \n",
                                         "[01.010] PassThruDisconnect ChannelID[1]\n"};
    const std::vector<std::string> second{dump, "[09.999] StopPeriodic[3]\n"};

    const std::string path = TodayLogPath();
    ASSERT_EQ(OpenDailyLog(), 1);
    for (const std::string& l : first) {
        WriteDailyLogLine(l.c_str());
    }
    CloseDailyLog();
    ASSERT_NE(ReadAll(NativeOf(path)).size() % 64, 0u) << "the second load must start mid-key";
    ASSERT_EQ(OpenDailyLog(), 1);
    for (const std::string& l : second) {
        WriteDailyLogLine(l.c_str());
    }
    CloseDailyLog();

    const std::string decoded_path = (Scratch() / "decoded.txt").string();
    const DecodeRun r = RunDecoder({"-o", decoded_path, NativeOf(path).string()}, Scratch());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const auto lines = SplitLines(ReadAll(decoded_path));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(std::regex_match(lines[0], kStartLine)) << lines[0];
    EXPECT_EQ(lines[1], first[0]);
    EXPECT_EQ(lines[2], first[1]);
    EXPECT_TRUE(std::regex_match(lines[3], kStartLine)) << lines[3];
    EXPECT_EQ(lines[4], second[0]);
    EXPECT_EQ(lines[5], second[1]);
}

TEST_F(DecoderTest, PrintsTheTextOnStandardOutput) {
    const fs::path log = Scratch() / "Log_20261101.txt";
    WriteAll(log, Descramble("[00.000] J2534 Start 2026.11.01 [8:5]\nWrite\n", 0));
    const DecodeRun r = RunDecoder({log.string()}, Scratch());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[00.000] J2534 Start 2026.11.01 [8:5]\nWrite\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(DecoderTest, OutputNamingTheLogItselfLosesNothing) {
    const fs::path log = Scratch() / "Log_20261102.txt";
    const std::string text(300, 'q');
    WriteAll(log, Descramble(text, 0));
    const DecodeRun r = RunDecoder({"-o", log.string(), log.string()}, Scratch());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadAll(log), text);
}

TEST_F(DecoderTest, UsageAndErrors) {
    const std::string missing = (Scratch() / "no-such-log.txt").string();
    const std::string good = (Scratch() / "Log_20261103.txt").string();
    WriteAll(good, "x");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string in_out; // expected in standard output
        std::string in_err; // expected in standard error
    };
    const std::vector<Case> cases{
        {{}, 2, "", "Usage: tav_logdecode"},
        {{"--help"}, 0, "two processes at the same time may not decode", ""},
        {{"-h"}, 0, "Usage: tav_logdecode", ""},
        {{missing}, 1, "", "cannot open " + missing},
        {{"-o"}, 2, "", "-o needs a file name"},
        {{"-x", missing}, 2, "", "unexpected argument \"-x\""},
        {{missing, missing}, 2, "", "unexpected argument"},
        {{"-o", (Scratch() / "no-dir" / "out.txt").string(), good}, 1, "", "cannot create"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) {
            joined += a + " ";
        }
        SCOPED_TRACE("args: " + joined);
        const DecodeRun r = RunDecoder(c.args, Scratch());
        EXPECT_EQ(r.status, c.status);
        if (c.in_out.empty()) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_NE(r.out.find(c.in_out), std::string::npos) << r.out;
        }
        if (c.in_err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(c.in_err), std::string::npos) << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(Scratch() / "no-dir"));
}

} // namespace
