#include "RouterDialogue.h"

#include "TypedValues.h"

#include <algorithm>
#include <utility>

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

RouterDialogue::RouterDialogue(Edition edition, const CommandScript &script, std::function<std::string()> password)
    : m_edition(edition)
    , m_script(script)
    , m_password(std::move(password))
{
}

void RouterDialogue::verifyBeforeCommit(std::uint32_t run)
{
    m_verifyRun = run;
}

void RouterDialogue::readOnly(std::vector<std::string> keys, std::uint32_t run)
{
    m_mode = Mode::ReadOnly;
    m_readKeys = std::move(keys);
    m_readRun = run;
}

void RouterDialogue::backupBeforeSet(std::uint32_t run)
{
    m_mode = Mode::BackupFirst;
    m_readRun = run;
}

DialogueStep RouterDialogue::tnGateDataAvailable(std::string_view received)
{
    m_step = {};
    switch (m_phase) {
    case Phase::AwaitingLogin:
    case Phase::UserSent:
    case Phase::PasswordSent:
    case Phase::LoggedIn:
        break;
    case Phase::Reading:
        takeReading(received);
        return std::exchange(m_step, {});
    case Phase::ReadingBack:
        takeReadBack(received);
        return std::exchange(m_step, {});
    case Phase::Committing:
        takeCommitAnswer(received);
        return std::exchange(m_step, {});
    case Phase::Reverting:
        takeRevert(received);
        return std::exchange(m_step, {});
    case Phase::AwaitingProceed:
    case Phase::Done:
        return {};
    }
    // A prompt may come in pieces (a slow or re-segmenting link): each is matched against the current line as
    // received so far, across deliveries. What has matched is not matched again as more of its line arrives; a
    // router that sends whole lines in one delivery is answered exactly as line by line.
    std::size_t from = 0;
    if (m_afterLineEnd && !received.empty() && received.front() == '\n')
        from = 1;
    m_afterLineEnd = false;
    while (from < received.size()) {
        const std::size_t end = std::min(received.find('\r', from), received.size());
        m_line.append(received.substr(from, end - from));
        const bool ended = end < received.size();
        if (ended) {
            from = end + 1;
            if (from < received.size() && received[from] == '\n')
                ++from;
            m_afterLineEnd = from == received.size();
        } else {
            from = received.size();
        }
        // The whole line so far is matched before it is cut, so a prompt at the start of a long line is answered.
        if (classify(m_line, m_edition) == RouterSays::Nothing) {
            if (ended)
                m_line.clear();
            // Prompts and greetings are short: a line that never ends keeps only its end, where a prompt split
            // across deliveries may be starting.
            else if (m_line.size() > kLongestLineKept)
                m_line.erase(0, m_line.size() - kLongestLineKept);
            continue;
        }
        const std::string line = std::exchange(m_line, {});
        if (react(line) == Next::Stop)
            break;
    }
    return std::exchange(m_step, {});
}

RouterDialogue::Next RouterDialogue::react(std::string_view line)
{
    // Each line is answered only where the login has got to: a banner before the login prompt, a message after the
    // greeting or the shell's echo never gets "root", the password or the script.
    const bool userSent = m_phase == Phase::UserSent || m_phase == Phase::PasswordSent;
    switch (classify(line, m_edition)) {
    case RouterSays::LoginIncorrect:
        if (!userSent)
            break;
        // The same password would only be refused again and use up the router's tries: this login is over. The
        // answers to earlier lines of this delivery still go out with the step.
        m_phase = Phase::Done;
        report({ DialogueOutcome::WrongPassword });
        return Next::Stop;
    case RouterSays::LoginPrompt:
        if (m_phase != Phase::AwaitingLogin)
            break;
        // A failed write of "root" or the password is not reported: the router is gone, and its close says so.
        type({ "root" }, false);
        m_phase = Phase::UserSent;
        break;
    case RouterSays::PasswordPrompt:
        if (m_phase != Phase::UserSent)
            break;
        {
            const std::string password = m_password ? m_password() : std::string();
            // The password is read when its prompt comes, so it is checked here: a line break in it would end the
            // password and type the rest at the root shell. It is not typed at all, and the login is over.
            if (!whyNotTypable(password).empty()) {
                m_phase = Phase::Done;
                report({ DialogueOutcome::WrongPassword });
                return Next::Stop;
            }
            type({ utf8ToGbk(password) }, false);
            m_phase = Phase::PasswordSent;
            break;
        }
    case RouterSays::ShellGreeting:
        if (!userSent)
            break;
        m_phase = Phase::LoggedIn;
        return m_mode == Mode::Script ? typeScript() : typeReading();
    case RouterSays::Nothing:
        break;
    }
    return Next::Continue;
}

RouterDialogue::Next RouterDialogue::typeScript()
{
    if (m_verifyRun)
        return typeHeadAndReadBack();
    // Once per login: a later line that holds a shell marker (a banner, a message of the day) must not type the
    // script and its commit a second time.
    m_phase = Phase::Done;
    if (m_script.commit)
        return typeCommit(setCommands(m_script), true);
    // Only a script that reached an open connection is reported as sent (typeStep() makes anything else a
    // disconnect); anything else would tell the operator the router was configured when it was not.
    type(m_script.slCmd, true);
    m_step.carriesSets = true;
    return report({ DialogueOutcome::ScriptSent });
}

RouterDialogue::Next RouterDialogue::typeCommit(std::vector<std::string> before, bool carriesSets)
{
    // The commit is the script's first closing line; what follows it (the reboot) waits for its status, so that a
    // router whose commit failed is not restarted into the layout it held before.
    m_commit = std::make_unique<CommitAnswer>(m_commitRun ? *m_commitRun : randomRunNumber());
    const std::vector<std::string> closing = closingCommands(m_script);
    m_afterCommit.assign(closing.begin() + 1, closing.end());
    before.push_back(m_commit->line());
    type(before, true);
    m_step.carriesSets = m_step.carriesSets || carriesSets;
    m_phase = Phase::Committing;
    report({ DialogueOutcome::CommitSent });
    // The rest of this delivery came before the commit was typed, so none of it can be its answer.
    return Next::Stop;
}

void RouterDialogue::takeCommitAnswer(std::string_view received)
{
    if (!m_commit->take(received))
        return;
    m_phase = Phase::Done;
    if (m_commit->status() == 0) {
        type(m_afterCommit, true);
        report({ m_verifyRun ? DialogueOutcome::Verified : DialogueOutcome::ScriptSent });
        return;
    }
    // The live values hold the new layout and the flash the old: with a backup, the live values are put back as
    // for a value that did not verify.
    if (m_mode == Mode::BackupFirst) {
        typeRevert();
        return;
    }
    report({ DialogueOutcome::CommitFailed });
}

std::optional<int> RouterDialogue::commitStatus() const
{
    return m_commit ? m_commit->status() : std::nullopt;
}

std::optional<BootIdentity> RouterDialogue::bootAtCommit() const
{
    return m_commit ? m_commit->boot() : std::nullopt;
}

RouterDialogue::Next RouterDialogue::typeHeadAndReadBack()
{
    std::vector<std::string> typed = setCommands(m_script);
    m_afterReadBack = closingCommands(m_script);
    m_readBack = std::make_unique<ReadBack>(finalValues(m_script.sets), *m_verifyRun);
    m_lastRead = m_readBack.get();
    typed.insert(typed.end(), m_readBack->lines().begin(), m_readBack->lines().end());
    m_step.carriesSets = true;
    return typeAndRead(typed, Phase::ReadingBack, DialogueOutcome::ReadBackSent);
}

RouterDialogue::Next RouterDialogue::typeReading()
{
    std::vector<std::string> keys = m_readKeys;
    if (m_mode == Mode::BackupFirst) {
        keys.clear();
        for (const NvramValue &value : finalValues(m_script.sets))
            keys.push_back(value.key);
    }
    m_reading = std::make_unique<ReadBack>(ReadBack::reading(keys, m_readRun));
    m_lastRead = m_reading.get();
    return typeAndRead(m_reading->lines(), Phase::Reading, DialogueOutcome::ReadSent);
}

RouterDialogue::Next RouterDialogue::typeAndRead(const std::vector<std::string> &lines, Phase reading,
                                                 DialogueOutcome sentOutcome)
{
    // These lines are typed once on this connection; if they cannot be, typeStep() stops the dialogue.
    type(lines, true);
    m_phase = reading;
    report({ sentOutcome });
    // The rest of this delivery came before the lines were typed, so none of it can be an answer.
    return Next::Stop;
}

void RouterDialogue::type(const std::vector<std::string> &lines, bool mustArrive)
{
    m_step.lines.insert(m_step.lines.end(), lines.begin(), lines.end());
    m_step.mustArrive = m_step.mustArrive || mustArrive;
}

void RouterDialogue::takeReading(std::string_view received)
{
    if (!m_reading->take(received)) {
        typeDue(*m_reading);
        return;
    }
    m_phase = Phase::Done;
    if (m_mode == Mode::ReadOnly) {
        report({ DialogueOutcome::ReadDone, m_reading->values() });
        return;
    }
    const std::vector<std::string> missing = m_reading->missing();
    if (!missing.empty()) {
        m_backupError = "no answer for";
        for (const std::string &key : missing)
            m_backupError += " " + key;
    } else {
        setLines(backup(), m_backupError);
    }
    if (!m_backupError.empty()) {
        report({ DialogueOutcome::BackupUnusable, {}, {}, m_backupError });
        return;
    }
    m_phase = Phase::AwaitingProceed;
    report({ DialogueOutcome::BackupRead, m_reading->values() });
}

DialogueStep RouterDialogue::proceed()
{
    if (m_phase != Phase::AwaitingProceed)
        return {};
    m_step = {};
    typeScript();
    return std::exchange(m_step, {});
}

void RouterDialogue::stop()
{
    m_phase = Phase::Done;
}

void RouterDialogue::newLogin()
{
    m_phase = Phase::AwaitingLogin;
    m_backupError.clear();
    m_line.clear();
    m_afterLineEnd = false;
}

std::vector<NvramValue> RouterDialogue::backup() const
{
    std::vector<NvramValue> values;
    if (m_mode != Mode::BackupFirst || !m_reading)
        return values;
    for (const ReadValue &read : m_reading->values())
        values.push_back({ read.key, read.value.value_or(std::string()) });
    return values;
}

void RouterDialogue::takeReadBack(std::string_view received)
{
    if (!m_readBack->take(received)) {
        typeDue(*m_readBack);
        return;
    }
    m_phase = Phase::Done;
    if (std::vector<Difference> differences = m_readBack->differences(); !differences.empty()) {
        if (m_mode == Mode::BackupFirst)
            typeRevert();
        else
            report({ DialogueOutcome::NotVerified, {}, std::move(differences) });
        return;
    }
    if (m_script.commit) {
        typeCommit({}, false);
        return;
    }
    type(m_afterReadBack, true);
    report({ DialogueOutcome::Verified });
}

void RouterDialogue::typeRevert()
{
    const std::vector<NvramValue> values = backup();
    std::string error;
    // Every value was checked when the backup was read, so the lines can be built.
    std::vector<std::string> typed = setLines(values, error).value_or(std::vector<std::string>());
    m_revert = std::make_unique<ReadBack>(values, m_readRun + 1);
    m_lastRead = m_revert.get();
    typed.insert(typed.end(), m_revert->lines().begin(), m_revert->lines().end());
    typeAndRead(typed, Phase::Reverting, DialogueOutcome::RevertSent);
}

void RouterDialogue::takeRevert(std::string_view received)
{
    if (!m_revert->take(received)) {
        typeDue(*m_revert);
        return;
    }
    m_phase = Phase::Done;
    // Reverted names what did not verify and is now undone; RevertFailed what still differs from the backup.
    std::vector<Difference> stillDiffer = m_revert->differences();
    if (stillDiffer.empty())
        report({ DialogueOutcome::Reverted, {}, m_readBack ? m_readBack->differences() : std::vector<Difference>() });
    else
        report({ DialogueOutcome::RevertFailed, {}, std::move(stillDiffer) });
}

void RouterDialogue::typeDue(ReadBack &read)
{
    const std::vector<std::string> due = read.takeDueLines();
    if (due.empty())
        return;
    // A read that cannot type what it still needs never ends: the connection is as good as gone (typeStep()).
    type(due, true);
}

RouterDialogue::Next RouterDialogue::report(DialogueEvent event)
{
    // One outcome a step: each ends the reaction to its delivery.
    m_step.event = std::move(event);
    return Next::Stop;
}

std::optional<DialogueEvent> typeStep(RouterDialogue &dialogue, DialogueStep step, DialogueOutput &output)
{
    bool sent = true;
    for (const std::string &line : step.lines) {
        if (!output.SendCmd(line)) {
            sent = false;
            break;
        }
    }
    const bool written = output.flush() && sent;
    if (step.mustArrive && !written) {
        dialogue.stop();
        return DialogueEvent { DialogueOutcome::Disconnected };
    }
    return std::move(step.event);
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
