#pragma once

#include "NvramValues.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Which boot of its kernel a router is in, as one read found it: the kernel's boot_id (a fresh random identity at
/// every boot) and its uptime, each when the router offers it.
struct BootIdentity
{
    std::string bootId; ///< empty: the router has no /proc/sys/kernel/random/boot_id
    std::optional<double> uptime; ///< seconds since the boot, from /proc/uptime

    /// The router offers at least one of the two.
    bool known() const { return !bootId.empty() || uptime.has_value(); }
};

/// The boot identity from its printed form "<boot_id>_<uptime> <idle>_" (either field may be empty): a field that does
/// not look like what the kernel prints is taken as not offered; nothing when the form itself is not there.
std::optional<BootIdentity> parseBootIdentity(std::string_view fields);

/// The shell words that print "<boot_id>_<uptime> <idle>", each field empty when the router lacks its file (the
/// complaint goes nowhere): to follow a printf format's "%s_%s".
std::string bootIdentityWords();

/// Reads the values of a script's keys back from the router's shell and compares them with the values sent.
///
/// One typed line prints a start marker, runs "nvram show" and prints an end marker; the keys are picked from the
/// show's "name=value" lines, taken as bytes. Only keys whose value the show cannot carry unambiguously (a line break
/// inside it, or a name that appears twice), or every key when the router's nvram has no "show", are then read one
/// by one with "nvram get", each value printed with printf's "%s" between two markers. No value ever passes through
/// "echo", so a shell whose echo reads backslashes changes nothing. The markers hold a number that the shell
/// computes from an arithmetic expansion, so the echo of a typed line shows the expression while the output shows
/// the number; and that number is new for every run, so no value stored on the router can pass for a marker.
/// The same line prints, right after the start marker, the kernel's boot identity (BootIdentity) between markers of
/// its own, so that a read tells which boot of the router it came from. Everything else the router sends (echo,
/// prompts, banners) is skipped, wherever the deliveries split it. A key the
/// router does not hold reads as an empty value, as "nvram get" prints nothing for it.
///
/// What cannot be told apart: a value holding a line break followed by text of the form "name=value" (or of the
/// show's closing "size: N bytes (M left)") whose name the show lists nowhere else reads, from the show, as two
/// entries; the value is cut at the line break and the name, if it is one of the keys read, reads as the text after
/// it.
class ReadBack
{
public:
    /// `run` is the number the markers carry (see randomRunNumber).
    ReadBack(std::vector<NvramValue> expected, std::uint32_t run);

    /// Reads the values of `keys` without comparing them with anything: the same lines as a read-back of these keys.
    static ReadBack reading(const std::vector<std::string> &keys, std::uint32_t run);

    /// The lines to type first, in order: the one that prints the layout between its markers.
    const std::vector<std::string> &lines() const { return m_lines; }

    /// Takes one delivery of received text. Returns true once the read has ended (its last closing marker has
    /// arrived); what follows it is ignored.
    bool take(std::string_view received);

    /// The lines that take() has made due and that have not been handed out yet: the key-by-key reads after a show
    /// that could not carry every value. To be typed as soon as take() returns; empty most of the time.
    std::vector<std::string> takeDueLines();

    bool finished() const { return m_stage == Stage::Finished; }

    /// The keys whose value read back differs from the value sent (compare of the values given with values()); a
    /// key that has not been answered (yet) is listed without an actual value.
    std::vector<Difference> differences() const;

    /// What was read for every key, in the order of the keys given.
    std::vector<ReadValue> values() const;

    /// The keys whose answer has not come (yet), in the order of the keys given; a key whose answer came too long is
    /// one of them.
    std::vector<std::string> missing() const;

    /// The router's boot identity, once its line has come (it comes before the first value); nothing before that or
    /// when the shell never printed it.
    const std::optional<BootIdentity> &boot() const { return m_boot; }

private:
    enum class Stage { AwaitingShow, Showing, ReadingKeys, Finished };
    enum class Scan { NeedMore, Consumed };

    void takeShow();
    void takeShowLine(std::string_view line, bool cut);
    void takeBootLine(std::string_view line);
    void endShow();
    Scan scanMarker();

    std::vector<NvramValue> m_expected;
    std::string m_prefix; // "PLV_<run>_"
    std::string m_number; // the run as typed: " $((<run>*1))"
    std::string m_endLine; // the line that prints the closing marker
    std::vector<std::string> m_lines;
    std::vector<std::string> m_due;
    Stage m_stage = Stage::AwaitingShow;
    std::vector<std::optional<std::string>> m_answers;
    std::vector<bool> m_tooLong; // answers dropped for their length
    std::string m_pending; // received text not yet decided on
    // The show, as far as it has come.
    // How the terminal sends each line feed the shell prints: as it is, as CR LF, or as a bare CR.
    enum class LineEnd { Lf, CrLf, Cr };
    LineEnd m_lineEnd = LineEnd::Lf;
    bool m_lineTooLong = false; // the rest of the current show line is dropped
    bool m_anyEntry = false;
    std::optional<std::size_t> m_entry; // the key whose entry the show is in, while it is one of ours
    // Every name the show listed, with the key whose entry came just before it, when that was one of ours.
    std::map<std::string, std::optional<std::size_t>, std::less<>> m_seen;
    std::vector<std::optional<std::string>> m_shown; // ours, as the show listed them
    std::vector<bool> m_unclear; // ours whose entry went on past a line break or was listed twice
    // The key-by-key reads.
    std::optional<std::size_t> m_inValue; // the key whose value m_pending starts with
    std::optional<BootIdentity> m_boot;
};

/// A fresh number for a run's markers, nine digits, from the system's random source.
std::uint32_t randomRunNumber();

/// A fresh number for a backup's markers that is neither `verifyRun` (a read-back's) nor the number of the revert
/// that follows a backup (its own plus one), nor next to them.
std::uint32_t randomRunNumberBeside(std::uint32_t verifyRun);
