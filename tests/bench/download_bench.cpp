// The installer download with its digest check against its floor, measured side by side in the
// same run: a 100 MB installer from a local HTTP server, once by the update's download thread
// (download, flush of every block, SHA-1 of the file) and once by `curl -o` + `sha1sum` + `sync`
// of the same file from the same server. Prints each figure and their ratio.
// Usage: download_bench [megabytes, default 100] [rounds, default 3]
#include "logmode/download.h"
#include "logmode/sha1.h"
#include "tests/logmode/support/test_http_server.h"
#include "tests/logmode/support/test_root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Counts the run's outcome without drawing anything.
class QuietSink : public logmode::UpdateSink {
public:
    void InstallerPath(const std::string&) override {}
    void Progress(uint64_t, uint64_t) override {}
    void SetTimer(int id) override { timer = id; }
    int timer = 0;
};

} // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const size_t size = megabytes * 1000000;
    if (size == 0 || size > 0xFFFFFFFFu || rounds < 1) {
        std::fprintf(stderr, "usage: download_bench [megabytes 1-4294] [rounds]\n");
        return 2;
    }

    testnet::ScopedTestRoot root;
    std::string body(size, '\0');
    uint32_t x = 1;
    for (char& c : body) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    logmode::Sha1 sha;
    sha.update(body.data(), body.size());
    logmode::Sha1Digest digest{};
    sha.finish(&digest);
    const std::string hex = logmode::DigestHex(digest);

    testnet::TestHttpServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "no local server\n");
        return 1;
    }
    const std::string remote = "/d/J2534_20.05.13.01_" + hex + ".exe";
    server.Serve(remote, std::move(body));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + remote;

    QuietSink sink;
    logmode::UpdateJob job;
    job.server_host = "127.0.0.1";
    job.port = server.port();
    job.remote_path = remote;
    job.local_file_name = "20.05.13.01_" + hex + ".exe";
    job.expected_digest = hex;
    job.expected_size = static_cast<uint32_t>(size);
    job.sink = &sink;
    const std::string ours = logmode::InstallerPath(job);
    const std::string floor_file =
        testnet::ScopedTestRoot::Native("C:\\DEDERIZAVOD\\UpdateFile\\floor.bin");
    const std::string floor_command = "curl -s -o '" + floor_file + "' '" + url + "' && sha1sum '" +
                                      floor_file + "' >/dev/null && sync";

    std::vector<double> ours_s;
    std::vector<double> floor_s;
    for (int round = 0; round < rounds; ++round) {
        testnet::ScopedTestRoot::RemoveTree(ours);
        sink.timer = 0;
        Clock::time_point start = Clock::now();
        logmode::DownloadThread(job);
        ours_s.push_back(Seconds(start));
        if (sink.timer != logmode::kTimerDone) {
            std::fprintf(stderr, "the download did not end verified: %s\n", job.failure().c_str());
            return 1;
        }
        testnet::ScopedTestRoot::RemoveTree("C:\\DEDERIZAVOD\\UpdateFile\\floor.bin");
        start = Clock::now();
        if (std::system(floor_command.c_str()) != 0) {
            std::fprintf(stderr, "the floor command failed: %s\n", floor_command.c_str());
            return 1;
        }
        floor_s.push_back(Seconds(start));
        std::printf("round %d: download+digest %.3f s, curl -o + sha1sum + sync %.3f s\n",
                    round + 1, ours_s.back(), floor_s.back());
    }
    const double mb = static_cast<double>(size) / 1e6;
    const double o = Median(ours_s);
    const double f = Median(floor_s);
    std::printf("installer %zu MB, median of %d rounds:\n", megabytes, rounds);
    std::printf("  download+digest             %8.3f s %8.1f MB/s\n", o, mb / o);
    std::printf("  curl -o + sha1sum + sync    %8.3f s %8.1f MB/s  (floor)\n", f, mb / f);
    std::printf("  throughput ratio            %8.2f x of the floor\n", f / o);
    return 0;
}
