// What a hostile router might print during a read-back or after a commit, split into reads anywhere. Whatever the
// split, the read-back must come to the same result, boot identity included, and ask for the same key-by-key reads;
// it may finish only once a closing marker has come, and no value it took may hold one or pass the limit of any nvram
// value. The commit's answer likewise: the same status and identity however split, and only from its own marker.
#include "CommitAnswer.h"
#include "FuzzSplit.h"
#include "ReadBack.h"

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRun = 123456789;
const std::string kEnd = "PLV_123456789_END";
const std::string kCommitMarker = "PLC_123456789_";

bool sameBoot(const std::optional<BootIdentity> &a, const std::optional<BootIdentity> &b)
{
    return a.has_value() == b.has_value() && (!a || (a->bootId == b->bootId && a->uptime == b->uptime));
}

const std::vector<NvramValue> kExpected = {
    { "jhl_vlan", "eth1|1,2,3<" },
    { "wan_ifname", "eth1.1" },
    { "mac_wan", "00:3A:0F:C2:7E:19" },
};

std::vector<std::string> dueLines(ReadBack &read)
{
    return read.takeDueLines();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const FuzzSplit input(data, size);
    ReadBack split(kExpected, kRun);
    std::vector<std::string> splitAsked;
    for (std::string_view read : input.reads) {
        const bool finished = split.take(read);
        FUZZ_CHECK(finished == split.finished());
        for (std::string &line : dueLines(split))
            splitAsked.push_back(std::move(line));
    }
    if (split.finished())
        FUZZ_CHECK(input.stream.find(kEnd) != std::string_view::npos);

    ReadBack whole(kExpected, kRun);
    whole.take(input.stream);
    FUZZ_CHECK(whole.finished() == split.finished());
    FUZZ_CHECK(dueLines(whole) == splitAsked);
    const std::vector<Difference> differences = split.differences();
    FUZZ_CHECK(differences == whole.differences());
    FUZZ_CHECK(split.values() == whole.values());

    FUZZ_CHECK(sameBoot(split.boot(), whole.boot()));
    for (const ReadValue &value : split.values()) {
        if (!value.value)
            continue;
        FUZZ_CHECK(value.value->find(kEnd) == std::string::npos);
        FUZZ_CHECK(value.value->size() <= 0x10000);
    }

    CommitAnswer commitSplit(kRun);
    for (std::string_view read : input.reads)
        FUZZ_CHECK(commitSplit.take(read) == commitSplit.status().has_value());
    CommitAnswer commitWhole(kRun);
    commitWhole.take(input.stream);
    FUZZ_CHECK(commitSplit.status() == commitWhole.status());
    FUZZ_CHECK(sameBoot(commitSplit.boot(), commitWhole.boot()));
    if (commitSplit.status()) {
        FUZZ_CHECK(*commitSplit.status() >= 0 && *commitSplit.status() <= 999);
        FUZZ_CHECK(input.stream.find(kCommitMarker) != std::string_view::npos);
    }
    return 0;
}
