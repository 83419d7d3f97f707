#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A key that a script sets, with the value the router should hold once every line has run.
struct NvramValue
{
    std::string key;
    std::string value;

    bool operator==(const NvramValue &) const = default;
};

/// The keys that `lines` set with "nvram set KEY=VALUE" (several pairs on one line too), each once, in the order of
/// its first set, with the value of its last set, or empty after an "nvram unset KEY". Quotes and backslashes are
/// removed as the router's shell removes them; `$` and backquotes are taken as they stand.
std::vector<NvramValue> finalValues(const std::vector<std::string> &lines);

/// The index of the first "nvram commit" line of `lines`, or lines.size() when there is none: the lines before it
/// only change the live nvram, which a reboot without a commit throws away.
std::size_t commitLine(const std::vector<std::string> &lines);

/// A key whose value read back is not the value sent. No read-back value means the router's answer for the key never
/// came.
struct ReadBackDifference
{
    std::string key;
    std::string sent;
    std::optional<std::string> readBack;

    bool operator==(const ReadBackDifference &) const = default;
};

/// What a read found for a key. No value means the router's answer for the key never came (yet).
struct ReadValue
{
    std::string key;
    std::optional<std::string> value;

    bool operator==(const ReadValue &) const = default;
};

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

    /// The keys whose value read back differs from the value sent, in the order of the keys given; a key that has
    /// not been answered (yet) is listed without a read-back value. Values are compared byte for byte, a MAC
    /// address's letter case included.
    std::vector<ReadBackDifference> differences() const;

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
    std::string m_pending; // received text not yet decided on
    std::optional<std::size_t> m_inValue; // the key whose value m_pending starts with
    bool m_finished = false;
};

/// A fresh number for a run's markers, nine digits, from the system's random source.
std::uint32_t randomRunNumber();
