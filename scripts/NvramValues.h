#pragma once

#include <optional>
#include <string>
#include <vector>

/// A key with the value the router holds or should hold for it. Values are bytes: whatever the router's nvram holds,
/// UTF-8 or not.
struct NvramValue
{
    std::string key;
    std::string value;

    bool operator==(const NvramValue &) const = default;
};

/// What a read found for a key. No value means the router's answer for the key never came (yet), or came longer
/// than any nvram value and was dropped.
struct ReadValue
{
    std::string key;
    std::optional<std::string> value;
    /// No value because the answer came longer than any nvram value: the key was answered, not left unread.
    bool tooLong = false;

    bool operator==(const ReadValue &) const = default;
};

/// A key whose value read from the router is not the value expected: the value sent by a read-back, the value a
/// plan would set, the value a restarted router should still hold. No actual value means the router's answer for
/// the key never came.
struct Difference
{
    std::string key;
    std::string expected;
    std::optional<std::string> actual;

    bool operator==(const Difference &) const = default;
};

/// The values a run of `sets` leaves: each key once, in the order of its first set, with the value of its last.
std::vector<NvramValue> finalValues(const std::vector<NvramValue> &sets);

/// The keys of `expected` whose value in `read` differs, byte for byte (a MAC address's letter case included), in
/// the order of `expected`. A key missing from `read`, or read without an answer, differs with no actual value.
std::vector<Difference> compare(const std::vector<NvramValue> &expected, const std::vector<ReadValue> &read);
