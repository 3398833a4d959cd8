// fuzz_args: the command-line parser on arbitrary arguments (NUL separates them).
#include "apps/shot/Args.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos)
            end = input.size();
        arguments.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    (void)Args::parse(arguments);
    (void)Args::parseRect(input);
    (void)Args::parsePoint(input);
    (void)Args::parseNumber(input);
    return 0;
}
