// The codec must parse a stream the same whatever the reads it arrives in, answer only what its option table
// allows, never answer a request twice, and keep its buffers bounded.
#include "FuzzSplit.h"
#include "TelnetCodec.h"

#include <set>
#include <string>
#include <utility>

namespace {

using C = TelnetCodec;

// Walks the replies: every one must be an option answer the table allows, or the terminal-type report.
void checkReplies(std::string_view replies)
{
    std::set<std::pair<std::uint8_t, std::uint8_t>> answered;
    std::size_t i = 0;
    while (i < replies.size()) {
        FUZZ_CHECK(static_cast<std::uint8_t>(replies[i]) == C::IAC && i + 2 < replies.size());
        const auto verb = static_cast<std::uint8_t>(replies[i + 1]);
        const auto option = static_cast<std::uint8_t>(replies[i + 2]);
        if (verb == C::SB) {
            const std::string report = std::string("\xFF\xFA\x18\x00", 4) + std::string(C::kTerminalType) + "\xFF\xF0";
            FUZZ_CHECK(replies.substr(i, report.size()) == report);
            i += report.size();
            continue;
        }
        switch (verb) {
        case C::WILL:
            FUZZ_CHECK(option == C::OptTerminalType);
            break;
        case C::DO:
            FUZZ_CHECK(option == C::OptEcho || option == C::OptSuppressGoAhead);
            break;
        case C::WONT:
        case C::DONT:
            break;
        default:
            FUZZ_CHECK(false);
        }
        // The same answer twice without the opposite one in between answers a repeated request.
        FUZZ_CHECK(answered.insert({ verb, option }).second);
        if (verb == C::WILL || verb == C::WONT)
            answered.erase({ static_cast<std::uint8_t>(verb == C::WILL ? C::WONT : C::WILL), option });
        else
            answered.erase({ static_cast<std::uint8_t>(verb == C::DO ? C::DONT : C::DO), option });
        i += 3;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const FuzzSplit input(data, size);

    TelnetCodec whole;
    std::string wholeText, wholeReplies;
    whole.receive(input.stream, wholeText, wholeReplies);

    TelnetCodec split;
    std::string splitText, splitReplies;
    for (std::string_view read : input.reads) {
        const std::size_t before = splitText.size();
        split.receive(read, splitText, splitReplies);
        FUZZ_CHECK(splitText.size() - before <= read.size());
        FUZZ_CHECK(split.bufferedBytes() <= TelnetCodec::kMaxSubnegotiation);
    }

    FUZZ_CHECK(wholeText == splitText);
    FUZZ_CHECK(wholeReplies == splitReplies);
    FUZZ_CHECK(whole.commandSeen() == split.commandSeen());
    FUZZ_CHECK(whole.bufferedBytes() <= TelnetCodec::kMaxSubnegotiation);
    checkReplies(wholeReplies);
    return 0;
}
