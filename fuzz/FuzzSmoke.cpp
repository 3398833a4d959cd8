// A short fuzzing run for the test suite, without libFuzzer: every file of the corpus
// directories goes through the target, then inputs mutated from them until a count or a time
// is reached. Same target source as `make fuzz`; the sanitizers are those of the build. When the
// target crashes, the input that did it is left in fuzz-smoke-crash-<target> in the working
// directory.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                                                unsigned int seed);

#if !defined(__SANITIZE_ADDRESS__)
// The targets point sanitizer reports at a descriptor of their own; without the runtime there is
// nothing to point.
extern "C" void __sanitizer_set_report_fd(void*) {}
#endif

namespace {

std::mt19937 generator(20261216);
std::vector<std::vector<uint8_t>> corpus;

// What the crash handler writes: the input being run, and where.
const uint8_t* running = nullptr;
size_t runningSize = 0;
char crashPath[256] = "fuzz-smoke-crash";

size_t below(size_t bound)
{
    return bound == 0 ? 0 : std::uniform_int_distribution<size_t>(0, bound - 1)(generator);
}

void keepCrashingInput(int signal)
{
    const int fd = ::open(crashPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0 && running) {
        size_t done = 0;
        while (done < runningSize) {
            const ssize_t n = ::write(fd, running + done, runningSize - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
    }
    if (fd >= 0)
        ::close(fd);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(const std::vector<uint8_t>& input)
{
    // A copy of exactly the input's size, so that a read past its end is caught.
    std::vector<uint8_t> exact(input);
    running = exact.data();
    runningSize = exact.size();
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
    running = nullptr;
}

} // namespace

// libFuzzer's mutator, in a small form: the targets' own mutators call it.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize)
{
    static const uint8_t interesting[] = {0,   1,   0x7f, 0x80, 0xff, ',', '.',
                                          '-', 'e', 'n',  'i',  '/',  '~', '\0'};
    switch (below(7)) {
    case 0: // flip a bit
        if (size > 0)
            data[below(size)] ^= uint8_t(1u << below(8));
        break;
    case 1: // set a byte to a value that tends to matter
        if (size > 0)
            data[below(size)] = interesting[below(sizeof interesting)];
        break;
    case 2: // insert a random byte
        if (size < maxSize) {
            const size_t at = below(size + 1);
            std::memmove(data + at + 1, data + at, size - at);
            data[at] = uint8_t(below(256));
            ++size;
        }
        break;
    case 3: // erase a run
        if (size > 0) {
            const size_t at = below(size);
            const size_t count = 1 + below(std::min<size_t>(size - at, 16));
            std::memmove(data + at, data + at + count, size - at - count);
            size -= count;
        }
        break;
    case 4: // cut the tail
        size = below(size + 1);
        break;
    case 5: // copy a run of the input over another place
        if (size > 1) {
            const size_t from = below(size), to = below(size);
            const size_t count = 1 + below(std::min(size - from, size - to));
            std::memmove(data + to, data + from, count);
        }
        break;
    default: // splice in a piece of another corpus entry
        if (!corpus.empty()) {
            const auto& other = corpus[below(corpus.size())];
            if (!other.empty()) {
                const size_t from = below(other.size());
                const size_t count =
                    std::min({other.size() - from, maxSize - std::min(maxSize, size), size_t(64)});
                const size_t at = below(size + 1);
                std::memmove(data + at + count, data + at, size - at);
                std::memcpy(data + at, other.data() + from, count);
                size += count;
            }
        }
        break;
    }
    return size;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <name> <inputs> <seconds> <corpus directory>...\n", argv[0]);
        return 2;
    }
    std::snprintf(crashPath, sizeof crashPath, "fuzz-smoke-crash-%s", argv[1]);
    const long inputs = std::atol(argv[2]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atol(argv[3]));
    for (int i = 4; i < argc; ++i) {
        std::error_code failed;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], failed)) {
            std::ifstream file(entry.path(), std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    std::sort(corpus.begin(), corpus.end());
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, keepCrashingInput);
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    for (const auto& input : corpus)
        run(input);
    long done = 0;
    const size_t maxSize = 1 << 16;
    std::vector<uint8_t> buffer;
    while (done < inputs && std::chrono::steady_clock::now() < deadline) {
        buffer = corpus.empty() ? std::vector<uint8_t>{} : corpus[below(corpus.size())];
        const size_t size = std::min(buffer.size(), maxSize);
        buffer.resize(maxSize);
        size_t mutated = size;
        for (size_t rounds = 1 + below(4); rounds > 0; --rounds)
            mutated = LLVMFuzzerCustomMutator
                          ? LLVMFuzzerCustomMutator(buffer.data(), mutated, maxSize, unsigned(generator()))
                          : LLVMFuzzerMutate(buffer.data(), mutated, maxSize);
        buffer.resize(mutated);
        run(buffer);
        ++done;
    }
    std::printf("%s: %zu corpus inputs and %ld mutated ones, no crash\n", argv[1], corpus.size(), done);
    return 0;
}
