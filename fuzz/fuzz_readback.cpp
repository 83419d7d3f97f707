// What a hostile router might print during a read-back, split into reads anywhere. Whatever the split, the read-back
// must come to the same result; it may finish only on the closing marker, and every value it took must stand in the
// text between that key's two markers.
#include "FuzzSplit.h"
#include "ReadBack.h"

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRun = 123456789;
const std::string kPrefix = "PLV_123456789_";

const std::vector<NvramValue> kExpected = {
    { "jhl_vlan", "eth1|1,2,3<" },
    { "wan_ifname", "eth1.1" },
    { "mac_wan", "00:3A:0F:C2:7E:19" },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const FuzzSplit input(data, size);
    ReadBack split(kExpected, kRun);
    std::string seen;
    for (std::string_view read : input.reads) {
        const bool finished = split.take(read);
        if (!split.finished())
            seen.append(read);
        FUZZ_CHECK(finished == split.finished());
    }
    if (split.finished())
        FUZZ_CHECK(input.stream.find(kPrefix + "END") != std::string_view::npos);
    else
        FUZZ_CHECK(seen.find(kPrefix + "END") == std::string::npos);

    ReadBack whole(kExpected, kRun);
    whole.take(input.stream);
    FUZZ_CHECK(whole.finished() == split.finished());
    const std::vector<Difference> differences = split.differences();
    FUZZ_CHECK(differences == whole.differences());

    for (const Difference &difference : differences) {
        if (!difference.actual)
            continue;
        FUZZ_CHECK(difference.actual->find(kPrefix) == std::string::npos);
        std::size_t index = 0;
        while (kExpected[index].key != difference.key)
            ++index;
        const std::string n = std::to_string(index + 1);
        FUZZ_CHECK(input.stream.find(kPrefix + n + "=" + *difference.actual + "=" + kPrefix + n + ".")
                   != std::string_view::npos);
    }
    return 0;
}
