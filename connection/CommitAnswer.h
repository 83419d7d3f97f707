#pragma once

#include "ReadBack.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The commit, typed so that the router says how it went: "nvram commit" followed on the same line by a printf of a
/// marker with the commit's exit status and the router's boot identity, "PLC_<run>_<status>_<boot_id>_<uptime>_". The
/// marker's number comes from an arithmetic expansion, so the echo of the typed line shows the expression, never the
/// marker; only the shell that ran the commit prints it. The status is expanded before the identity is read, so it is
/// the commit's.
class CommitAnswer
{
public:
    /// `run` is the number the marker carries (see randomRunNumber).
    explicit CommitAnswer(std::uint32_t run);

    /// The line to type in place of "nvram commit".
    const std::string &line() const { return m_line; }

    /// Takes one delivery of received text. Returns true once the marker and its status have arrived; what follows
    /// is ignored.
    bool take(std::string_view received);

    /// The commit's exit status, once it has arrived.
    std::optional<int> status() const { return m_status; }
    /// The router's boot identity as the commit's line found it, once its status has arrived; nothing from a shell
    /// that printed the status alone.
    const std::optional<BootIdentity> &boot() const { return m_boot; }

private:
    std::string m_prefix; // "PLC_<run>_"
    std::string m_line;
    std::string m_pending; // received text that may still hold the start of the marker
    std::optional<int> m_status;
    std::optional<BootIdentity> m_boot;
};
