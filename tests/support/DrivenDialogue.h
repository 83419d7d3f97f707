#pragma once

#include "RouterDialogue.h"

/// A dialogue driven as its connection drives it: each step's lines are typed on `output` (typeStep()), then its
/// outcome goes to `listener`. The listener may call proceed() or stop() here, as a connection's listener may once
/// the delivery has returned.
class DrivenDialogue
{
public:
    DrivenDialogue(Edition edition, const CommandScript &script, std::function<std::string()> password,
                   DialogueOutput &output, DialogueListener &listener)
        : m_dialogue(edition, script, std::move(password))
        , m_output(output)
        , m_listener(listener)
    {
    }

    void tnGateDataAvailable(std::string_view received) { answer(m_dialogue.tnGateDataAvailable(received)); }

    /// As RouterDialogue::proceed(): false when it had nothing to type.
    bool proceed()
    {
        DialogueStep step = m_dialogue.proceed();
        if (!step.event && step.lines.empty())
            return false;
        answer(std::move(step));
        return true;
    }

    void verifyBeforeCommit(std::uint32_t run) { m_dialogue.verifyBeforeCommit(run); }
    void readOnly(std::vector<std::string> keys, std::uint32_t run) { m_dialogue.readOnly(std::move(keys), run); }
    void backupBeforeSet(std::uint32_t run) { m_dialogue.backupBeforeSet(run); }
    void setCommitRun(std::uint32_t run) { m_dialogue.setCommitRun(run); }
    std::optional<int> commitStatus() const { return m_dialogue.commitStatus(); }
    void stop() { m_dialogue.stop(); }
    void newLogin() { m_dialogue.newLogin(); }
    const ReadBack *readBack() const { return m_dialogue.readBack(); }
    const ReadBack *reading() const { return m_dialogue.reading(); }
    std::vector<NvramValue> backup() const { return m_dialogue.backup(); }
    const std::string &backupError() const { return m_dialogue.backupError(); }
    const ReadBack *revertReadBack() const { return m_dialogue.revertReadBack(); }
    const ReadBack *lastRead() const { return m_dialogue.lastRead(); }

private:
    void answer(DialogueStep step)
    {
        if (std::optional<DialogueEvent> event = typeStep(m_dialogue, std::move(step), m_output))
            m_listener.dialogueOutcome(*event);
    }

    RouterDialogue m_dialogue;
    DialogueOutput &m_output;
    DialogueListener &m_listener;
};
