#include "RouterDialogue.h"

#include <algorithm>

RouterSays classify(std::string_view line, Edition edition)
{
    const auto contains = [line](std::string_view marker) { return line.find(marker) != std::string_view::npos; };
    if (contains("Login incorrect"))
        return RouterSays::LoginIncorrect;
    if (contains("login"))
        return RouterSays::LoginPrompt;
    if (contains("Password"))
        return RouterSays::PasswordPrompt;
    if (contains("BusyBox") || (edition == Edition::V1_8 && contains("Vision")))
        return RouterSays::ShellGreeting;
    return RouterSays::Nothing;
}

RouterDialogue::RouterDialogue(Edition edition, const CommandScript &script, std::function<std::string()> password,
                               DialogueOutput &output, DialogueListener &listener)
    : m_edition(edition)
    , m_script(script)
    , m_password(std::move(password))
    , m_output(output)
    , m_listener(listener)
{
}

void RouterDialogue::verifyBeforeCommit(std::uint32_t run)
{
    m_verifyRun = run;
}

void RouterDialogue::tnGateDataAvailable(std::string_view received)
{
    if (m_phase == Phase::ReadingBack) {
        takeReadBack(received);
        return;
    }
    if (m_phase == Phase::Done)
        return;
    for (const std::string &line : splitDelivery(received)) {
        if (react(line) == Next::Stop)
            return;
    }
    // A failed write of "root" or the password is not reported: the router is gone and the user was never told
    // more than that a connection was made.
    m_output.flush();
}

RouterDialogue::Next RouterDialogue::react(std::string_view line)
{
    switch (classify(line, m_edition)) {
    case RouterSays::LoginIncorrect:
        // The answers to earlier lines of this delivery go out before the listener holds the handler up.
        m_output.flush();
        return m_listener.dialogueOutcome(DialogueOutcome::WrongPassword);
    case RouterSays::LoginPrompt:
        m_output.SendCmd("root");
        break;
    case RouterSays::PasswordPrompt:
        m_output.SendCmd(utf8ToGbk(m_password ? m_password() : std::string()));
        break;
    case RouterSays::ShellGreeting:
        return typeScript();
    case RouterSays::Nothing:
        break;
    }
    return Next::Continue;
}

RouterDialogue::Next RouterDialogue::typeScript()
{
    if (m_verifyRun)
        return typeHeadAndReadBack();
    // Only a script that reached an open connection is reported as sent; anything else would tell the operator
    // the router was configured when it was not.
    const bool sent = send(m_script.slCmd);
    const bool delivered = m_output.flush() && sent;
    if (!delivered) {
        m_listener.dialogueOutcome(DialogueOutcome::Disconnected);
        return Next::Stop;
    }
    return m_listener.dialogueOutcome(DialogueOutcome::ScriptSent);
}

RouterDialogue::Next RouterDialogue::typeHeadAndReadBack()
{
    const std::vector<std::string> &lines = m_script.slCmd;
    const auto commit = lines.begin() + static_cast<std::ptrdiff_t>(commitLine(lines));
    const std::vector<std::string> head(lines.begin(), commit);
    m_afterReadBack.assign(commit, lines.end());
    m_readBack = std::make_unique<ReadBack>(finalValues(head), *m_verifyRun);
    // Whatever happens now, this connection's script is not typed a second time.
    m_phase = Phase::Done;
    const bool sent = send(head) && send(m_readBack->lines());
    const bool delivered = m_output.flush() && sent;
    if (!delivered) {
        m_listener.dialogueOutcome(DialogueOutcome::Disconnected);
        return Next::Stop;
    }
    m_phase = Phase::ReadingBack;
    m_listener.dialogueOutcome(DialogueOutcome::ReadBackSent);
    // The rest of this delivery came before the read-back was typed, so none of it can be an answer.
    return Next::Stop;
}

bool RouterDialogue::send(const std::vector<std::string> &lines)
{
    // The first line the connection refuses ends it: what would follow could only reach no one.
    for (const std::string &line : lines) {
        if (!m_output.SendCmd(line))
            return false;
    }
    return true;
}

void RouterDialogue::takeReadBack(std::string_view received)
{
    if (!m_readBack->take(received))
        return;
    m_phase = Phase::Done;
    if (!m_readBack->differences().empty()) {
        m_listener.dialogueOutcome(DialogueOutcome::NotVerified);
        return;
    }
    const bool sent = send(m_afterReadBack);
    const bool delivered = m_output.flush() && sent;
    m_listener.dialogueOutcome(delivered ? DialogueOutcome::Verified : DialogueOutcome::Disconnected);
}

std::vector<std::string> splitDelivery(std::string_view received)
{
    // Positions here count from 0; the loop follows the dialogue's rule exactly, including that a delivery ending
    // in CR yields no empty line after it.
    std::vector<std::string> lines;
    const std::size_t len = received.size();
    std::size_t from = 0;
    std::size_t e = std::min(received.find('\r'), len);
    while (from < len) {
        lines.emplace_back(received.substr(from, e - from));
        if (e + 1 >= len)
            break;
        from = e + 1;
        if (received[from] == '\n')
            ++from;
        e = std::min(received.find('\r', from), len);
    }
    return lines;
}
