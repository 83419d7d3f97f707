#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

/// Splits a fuzzer input into the stream of bytes a server sends and the read boundaries it arrives in.
/// The first byte says how many cut points follow (0..15), each one byte long; the rest is the stream. So the fuzzer
/// chooses both what is sent and where the reads end.
struct FuzzSplit
{
    std::string_view stream;
    std::vector<std::string_view> reads;

    FuzzSplit(const std::uint8_t *data, std::size_t size)
    {
        std::size_t cuts = size > 0 ? data[0] % 16 : 0;
        std::size_t header = 1 + cuts;
        if (size < header) {
            cuts = 0;
            header = size;
        }
        stream = std::string_view(reinterpret_cast<const char *>(data) + header, size - header);

        std::size_t from = 0;
        for (std::size_t i = 0; i < cuts && from < stream.size(); ++i) {
            const std::size_t length = 1 + data[1 + i] % (stream.size() - from);
            reads.push_back(stream.substr(from, length));
            from += length;
        }
        if (from < stream.size())
            reads.push_back(stream.substr(from));
    }
};

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            __builtin_trap();                                                                                          \
    } while (false)
