#pragma once

#include "OutcomeBoxes.h"

#include <vector>

/// A dialogue listener that shows each outcome as a box and records it.
class DialogueBoxes : public DialogueListener
{
public:
    explicit DialogueBoxes(MessageBoxes &boxes)
        : m_boxes(boxes)
    {
    }

    std::vector<DialogueOutcome> outcomes;

    void dialogueOutcome(const DialogueEvent &event) override
    {
        outcomes.push_back(event.outcome);
        // The dialogue tests' scripts end with a reboot; the window words the other case (its own tests show it).
        showOutcomeBox(m_boxes, event.outcome, true);
    }

private:
    MessageBoxes &m_boxes;
};
