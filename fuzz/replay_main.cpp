// A stand-in for libFuzzer's driver in ordinary test builds: runs the target
// on every seed file of the folders named on the command line, then on a
// fixed number of mutations of them (bytes flipped, inserted, dropped and
// spliced by a seeded generator), so the test suite replays each target
// briefly and the same way every time. Real fuzzing is `make fuzz`.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Enough to reach past the seeds' first bytes in every target, few enough
// that the whole replay takes a second or two in a debug build.
static constexpr int MUTATIONS = 3000;
static constexpr size_t MAX_MUTATED_BYTES = 4096;

static void run(const std::string& input)
{
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

static std::string mutated(const std::vector<std::string>& seeds, std::mt19937& random)
{
    std::string text = seeds[random() % seeds.size()];
    int edits = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < edits; ++i) {
        size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 5) {
        case 0:
            if (at < text.size())
                text[at] = static_cast<char>(random());
            break;
        case 1:
            text.insert(at, 1, static_cast<char>(random()));
            break;
        case 2:
            if (at < text.size())
                text.erase(at, 1 + random() % 4);
            break;
        case 3: {
            const std::string& other = seeds[random() % seeds.size()];
            if (!other.empty()) {
                size_t from = random() % other.size();
                text.insert(at, other.substr(from, 1 + random() % 16));
            }
            break;
        }
        case 4:
            if (at < text.size())
                text.insert(at, text.substr(at, 1 + random() % 8));
            break;
        }
    }
    if (text.size() > MAX_MUTATED_BYTES)
        text.resize(MAX_MUTATED_BYTES);
    return text;
}

int main(int argc, char** argv)
{
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
            std::ifstream in(entry.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        if (error) {
            std::fprintf(stderr, "cannot list %s: %s\n", argv[i], error.message().c_str());
            return 2;
        }
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "no seed files\n");
        return 2;
    }
    run({});
    for (const auto& seed : seeds)
        run(seed);
    std::mt19937 random(20251217);
    for (int i = 0; i < MUTATIONS; ++i)
        run(mutated(seeds, random));
    std::printf("%zu seeds and %d mutations ran\n", seeds.size(), MUTATIONS);
    return 0;
}
