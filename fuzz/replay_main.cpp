// SPDX-License-Identifier: MIT
// replay_main.cpp - runs a fuzz target over every file of the folders (or files) it is given,
// so that CTest replays the seeds and every crash ever found without a fuzzing engine.
//
// Each file's name is printed before it runs, so that a crash names its input. An input that runs
// longer than kSlowInputSeconds fails the replay: a hang found by fuzzing stays a failure here.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr double kSlowInputSeconds = 30.0;

struct Replay {
    int inputs = 0;
    int slow = 0;
    double slowestSeconds = 0;
    std::string slowestInput;
};

void replayFile(const std::filesystem::path& path, Replay* replay) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s\n", path.string().c_str());
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    replay->inputs++;
    if (seconds > kSlowInputSeconds) {
        std::printf("  too slow: %.1f s\n", seconds);
        replay->slow++;
    }
    if (seconds > replay->slowestSeconds) {
        replay->slowestSeconds = seconds;
        replay->slowestInput = path.string();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Replay replay;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) replayFile(file, &replay);
        } else if (std::filesystem::is_regular_file(path, error)) {
            replayFile(path, &replay);
        }
    }
    // An empty input is always replayed too, so a target with no corpus yet still runs once.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("replayed %d inputs; slowest %.3f s (%s)\n", replay.inputs, replay.slowestSeconds,
                replay.slowestInput.c_str());
    if (replay.slow) {
        std::printf("%d inputs ran longer than %.0f s\n", replay.slow, kSlowInputSeconds);
        return 1;
    }
    return 0;
}
