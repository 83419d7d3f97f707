/*
 * Reduces a run of sets to the values it leaves, and lists where values read from a router depart
 * from the expected ones.
 */
#include "NvramValues.h"

#include <algorithm>

std::vector<NvramValue> finalValues(const std::vector<NvramValue> &sets)
{
    std::vector<NvramValue> values;
    for (const NvramValue &set : sets) {
        const auto it = std::find_if(values.begin(), values.end(),
                                     [&set](const NvramValue &value) { return value.key == set.key; });
        // A repeated key keeps its first place but takes the later value: a=1, b=2, a=3 leaves
        // a=3, b=2.
        if (it == values.end())
            values.push_back(set);
        else
            it->value = set.value;
    }
    return values;
}

std::vector<Difference> compare(const std::vector<NvramValue> &expected, const std::vector<ReadValue> &read)
{
    std::vector<Difference> differences;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const NvramValue &value = expected[i];
        // A read of these very keys holds them in the same order; anything else is looked up.
        auto it = i < read.size() && read[i].key == value.key
            ? read.begin() + std::ptrdiff_t(i)
            : std::find_if(read.begin(), read.end(), [&value](const ReadValue &r) { return r.key == value.key; });
        const std::optional<std::string> actual = it == read.end() ? std::nullopt : it->value;
        // An empty optional never equals a string, so an unanswered key is reported even when the
        // expected value is empty.
        if (actual != value.value)
            differences.push_back({ value.key, value.value, actual });
    }
    return differences;
}
