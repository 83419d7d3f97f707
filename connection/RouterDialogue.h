#pragma once

#include "CommandScript.h"
#include "Edition.h"
#include "ReadBack.h"
#include "TextEncoding.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What one line from the router says, as far as the dialogue is concerned.
enum class RouterSays { Nothing, LoginIncorrect, LoginPrompt, PasswordPrompt, ShellGreeting };

/// The one place that recognises the router's lines. Case-sensitive substring tests, first match wins:
/// "Login incorrect", "login", "Password", then "BusyBox" or (edition 1.8 only) "Vision".
RouterSays classify(std::string_view line, Edition edition);

/// How a login ended, as the dialogue saw it.
enum class DialogueOutcome {
    WrongPassword, ///< the router said "Login incorrect"
    ScriptSent, ///< the shell greeted and every script line was written to the open connection
    Disconnected, ///< the shell greeted but the connection was gone before the whole script was written
    /// With a read-back only (RouterDialogue::verifyBeforeCommit):
    ReadBackSent, ///< the lines before the script's commit and the read-back were written; reading back
    Verified, ///< every value read back was the value sent, and the commit and the lines after it were written
    NotVerified, ///< a value read back differs or is missing (see RouterDialogue::readBack()); nothing more was typed
};

/// Hears the dialogue's outcomes. Abstract so each program can word them its own way.
class DialogueListener
{
public:
    enum class Next { Continue, Stop };

    virtual ~DialogueListener() = default;

    /// Called from inside the delivery, once every byte the reactions so far produced has been written and before
    /// the rest of the delivery is looked at; may run a modal loop. Stop leaves the rest of the delivery unanswered
    /// (after Disconnected it is left unanswered whatever is returned).
    virtual Next dialogueOutcome(DialogueOutcome outcome) = 0;
};

/// Where the dialogue's answers go. Abstract so it can be faked in tests.
class DialogueOutput
{
public:
    virtual ~DialogueOutput() = default;

    /// Hands each character of `line`, then CR, to the connection. Does nothing and returns false when there is no
    /// open connection. The bytes may be held back until flush().
    virtual bool SendCmd(std::string_view line) = 0;

    /// Writes everything handed over so far. Returns false when the connection was gone before they could be
    /// written.
    virtual bool flush() = 0;
};

/// The router's side of the login: reads what the router says, answers the prompts, types the script when the
/// shell greets and reports how it went. Links no Qt and no socket.
class RouterDialogue
{
public:
    /// `script` and `password` are read when the prompts arrive. `password` returns UTF-8; it goes out as GBK.
    RouterDialogue(Edition edition, const CommandScript &script, std::function<std::string()> password,
                   DialogueOutput &output, DialogueListener &listener);

    /// Reacts to one delivery of received text, line by line (see splitDelivery). Nothing is carried over to the
    /// next delivery. Everything the reactions send has been written before an outcome is reported and before this
    /// returns.
    void tnGateDataAvailable(std::string_view received);

    /// Makes the shell's greeting type only the lines before the script's first "nvram commit", then the read-back
    /// of every key they set (ReadBackSent). The commit and the lines after it are typed once every value has been
    /// read back and matches (Verified), and never when one differs (NotVerified). From the greeting on, received
    /// text goes to the read-back alone, and once it has ended to nothing: no prompt or greeting inside a value is
    /// answered, and the script is typed once. `run` is the number the read-back's markers carry. For one
    /// connection; call before it greets.
    void verifyBeforeCommit(std::uint32_t run);

    /// The read-back that the greeting started; nothing before that or without verifyBeforeCommit().
    const ReadBack *readBack() const { return m_readBack.get(); }

private:
    using Next = DialogueListener::Next;
    // Without a read-back the dialogue stays in Login for ever, reacting to every line as it always has.
    enum class Phase { Login, ReadingBack, Done };

    Next react(std::string_view line);
    Next typeScript();
    Next typeHeadAndReadBack();
    bool send(const std::vector<std::string> &lines);
    void takeReadBack(std::string_view received);

    Edition m_edition;
    const CommandScript &m_script;
    std::function<std::string()> m_password;
    DialogueOutput &m_output;
    DialogueListener &m_listener;
    std::optional<std::uint32_t> m_verifyRun;
    Phase m_phase = Phase::Login;
    std::unique_ptr<ReadBack> m_readBack;
    std::vector<std::string> m_afterReadBack; // the commit and what follows it, as they stood at the greeting
};

/// Splits a delivery into the lines the dialogue examines: CR ends a line, one LF right after a CR is skipped, a
/// bare LF stays inside its line, the text after the last CR is a line of its own. Empty lines are kept; a delivery
/// ending in CR (or CR LF) yields no empty line after it.
std::vector<std::string> splitDelivery(std::string_view received);
