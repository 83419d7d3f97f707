#pragma once

#include <string>

/// The modal message boxes the program shows. Abstract so it can be scripted in tests.
/// Texts and captions are UTF-8.
class MessageBoxes
{
public:
    enum class Icon { Information, Warning, Error, Question };

    virtual ~MessageBoxes() = default;

    /// Shows a modal box with an OK button and returns when the user has closed it.
    virtual void show(const std::string &text, const std::string &caption, Icon icon) = 0;

    /// Asks a modal Yes/No question with the question icon; returns true for Yes.
    virtual bool ask(const std::string &text, const std::string &caption, bool yesIsDefault) = 0;
};
