#include "CommitAnswer.h"

namespace {

// An exit status has at most three digits (0 to 255).
constexpr std::size_t kMostDigits = 3;
// The boot identity after the status: a boot_id and an uptime, far shorter than this.
constexpr std::size_t kLongestIdentity = 256;

} // namespace

CommitAnswer::CommitAnswer(std::uint32_t run)
    : m_prefix("PLC_" + std::to_string(run) + "_")
    , m_line("nvram commit; printf 'PLC_%d_%d_%s_%s_\\n' $((" + std::to_string(run) + "*1)) $? " + bootIdentityWords())
{
}

bool CommitAnswer::take(std::string_view received)
{
    if (m_status)
        return true;
    m_pending.append(received);
    for (;;) {
        const std::size_t at = m_pending.find(m_prefix);
        if (at == std::string::npos) {
            // Only what may start the marker is kept.
            if (m_pending.size() >= m_prefix.size())
                m_pending.erase(0, m_pending.size() - (m_prefix.size() - 1));
            return false;
        }
        m_pending.erase(0, at);
        std::size_t digits = 0;
        int status = 0;
        while (m_prefix.size() + digits < m_pending.size() && digits <= kMostDigits) {
            const char c = m_pending[m_prefix.size() + digits];
            if (c < '0' || c > '9')
                break;
            status = status * 10 + (c - '0');
            ++digits;
        }
        const std::size_t after = m_prefix.size() + digits;
        if (digits <= kMostDigits && after == m_pending.size())
            return false; // the status or its line end is still to come
        if (digits > 0 && digits <= kMostDigits) {
            const char next = m_pending[after];
            if (next == '\r' || next == '\n') {
                m_status = status;
                m_pending.clear();
                return true;
            }
            if (next == '_') {
                const std::size_t lineEnd = m_pending.find_first_of("\r\n", after + 1);
                if (lineEnd == std::string::npos && m_pending.size() - after <= kLongestIdentity)
                    return false; // the identity or its line end is still to come
                if (lineEnd != std::string::npos && lineEnd - after <= kLongestIdentity) {
                    if (auto boot = parseBootIdentity(std::string_view(m_pending).substr(after + 1, lineEnd - after - 1))) {
                        m_status = status;
                        m_boot = std::move(boot);
                        m_pending.clear();
                        return true;
                    }
                }
            }
        }
        // Not the marker: look past this prefix.
        m_pending.erase(0, 1);
    }
}
