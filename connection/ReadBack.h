#pragma once

#include "NvramValues.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Reads the values of a script's keys back from the router's shell and compares them with the values sent.
///
/// Every key gets one typed line that makes the shell print the value between two markers, and a last line prints a
/// closing marker. The markers hold a number that the shell computes from an arithmetic expansion, so the echo of
/// the typed line shows the expression while the output shows the number; and that number is new for every run, so
/// no value stored on the router can pass for a marker. Everything else the router sends (echo, prompts, banners)
/// is skipped, wherever the deliveries split it. A key the router does not hold reads as an empty value, as "nvram
/// get" prints nothing for it.
class ReadBack
{
public:
    /// `run` is the number the markers carry (see randomRunNumber).
    ReadBack(std::vector<NvramValue> expected, std::uint32_t run);

    /// Reads the values of `keys` without comparing them with anything: the same lines as a read-back of these keys.
    static ReadBack reading(const std::vector<std::string> &keys, std::uint32_t run);

    /// The lines to type, in order: one per key, then the one that prints the closing marker.
    const std::vector<std::string> &lines() const { return m_lines; }

    /// Takes one delivery of received text. Returns true once the closing marker has arrived; what follows it is
    /// ignored.
    bool take(std::string_view received);

    bool finished() const { return m_finished; }

    /// The keys whose value read back differs from the value sent (compare of the values given with values()); a
    /// key that has not been answered (yet) is listed without an actual value.
    std::vector<Difference> differences() const;

    /// What was read for every key, in the order of the keys given.
    std::vector<ReadValue> values() const;

    /// The keys whose answer has not come (yet), in the order of the keys given.
    std::vector<std::string> missing() const;

private:
    enum class Scan { NeedMore, Consumed };
    Scan scanMarker();

    std::vector<NvramValue> m_expected;
    std::string m_prefix; // "PLV_<run>_"
    std::vector<std::string> m_lines;
    std::vector<std::optional<std::string>> m_answers;
    std::vector<bool> m_tooLong; // answers dropped for their length
    std::string m_pending; // received text not yet decided on
    std::optional<std::size_t> m_inValue; // the key whose value m_pending starts with
    bool m_finished = false;
};

/// A fresh number for a run's markers, nine digits, from the system's random source.
std::uint32_t randomRunNumber();

/// A fresh number for a backup's markers that is neither `verifyRun` (a read-back's) nor the number of the revert
/// that follows a backup (its own plus one), nor next to them.
std::uint32_t randomRunNumberBeside(std::uint32_t verifyRun);
