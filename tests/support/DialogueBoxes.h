#pragma once

#include "MessageBoxes.h"
#include "RouterDialogue.h"

#include <string>

/// Shows a dialogue outcome as the window's box does, so tests below the window can assert on what the operator
/// would see. Returns what the window returns.
inline DialogueListener::Next ShowOutcome(MessageBoxes &boxes, DialogueOutcome outcome)
{
    using namespace RouterMessages;
    switch (outcome) {
    case DialogueOutcome::WrongPassword:
        boxes.show(std::string(kWrongPasswordText), std::string(kWrongPasswordCaption), MessageBoxes::Icon::Error);
        return DialogueListener::Next::Continue;
    case DialogueOutcome::ScriptSent:
        boxes.show(std::string(kSuccessText), std::string(kSuccessCaption), MessageBoxes::Icon::Information);
        return DialogueListener::Next::Continue;
    case DialogueOutcome::Disconnected:
        boxes.show(std::string(kDisconnectedText), std::string(kDisconnectedCaption), MessageBoxes::Icon::Error);
        return DialogueListener::Next::Stop;
    case DialogueOutcome::ReadBackSent:
    case DialogueOutcome::Verified:
    case DialogueOutcome::NotVerified:
        // The window shows nothing for a read-back; it never asks for one.
        break;
    }
    return DialogueListener::Next::Continue;
}

/// A dialogue listener that shows each outcome as a box and records it.
class DialogueBoxes : public DialogueListener
{
public:
    explicit DialogueBoxes(MessageBoxes &boxes)
        : m_boxes(boxes)
    {
    }

    std::vector<DialogueOutcome> outcomes;

    Next dialogueOutcome(DialogueOutcome outcome) override
    {
        outcomes.push_back(outcome);
        return ShowOutcome(m_boxes, outcome);
    }

private:
    MessageBoxes &m_boxes;
};
