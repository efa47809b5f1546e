// What the fuzz targets share: a failed invariant reports itself and aborts, which libFuzzer
// records as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// FUZZ_CHECK(condition, "printf format", arguments...)
#define FUZZ_CHECK(condition, format, ...)                                              \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "invariant failed at %s:%d: %s\n", __FILE__, __LINE__, \
                         #condition);                                                   \
            std::fprintf(stderr, format "\n" __VA_OPT__(, ) __VA_ARGS__);               \
            std::abort();                                                               \
        }                                                                               \
    } while (false)

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
