#pragma once

#include "MessageBoxes.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

/// MessageBoxes for tests: records every box and answers questions from a queue, without any modal loop.
class ScriptedMessageBoxes : public MessageBoxes
{
public:
    struct Box
    {
        std::string text;
        std::string caption;
        Icon icon = Icon::Information;
        bool question = false;
        bool yesIsDefault = false; ///< only for questions
    };

    /// Every box shown or question asked, in order.
    std::vector<Box> boxes;
    /// Answers for the coming questions, first first; a question with none left is answered No.
    std::deque<bool> answers;
    /// Runs while a box is "open", before it returns: lets a test act while the caller waits (e.g. spin an event
    /// loop the way a modal box would).
    std::function<void(const Box &)> whileOpen;

    void show(const std::string &text, const std::string &caption, Icon icon) override
    {
        boxes.push_back({ text, caption, icon, false, false });
        if (whileOpen)
            whileOpen(Box(boxes.back()));
    }

    bool ask(const std::string &text, const std::string &caption, bool yesIsDefault) override
    {
        boxes.push_back({ text, caption, Icon::Question, true, yesIsDefault });
        if (whileOpen)
            whileOpen(Box(boxes.back()));
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }

    /// The captions of the boxes shown so far, in order; handy for one-line expectations.
    std::vector<std::string> captions() const
    {
        std::vector<std::string> result;
        for (const Box &box : boxes)
            result.push_back(box.caption);
        return result;
    }
};
