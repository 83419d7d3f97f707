#pragma once

#include "CommandScript.h"
#include "CommitAnswer.h"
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
    /// The router said "Login incorrect" after the user name, or the password holds a line break or another
    /// control character and was not typed; nothing more is answered.
    WrongPassword,
    /// The shell greeted and every script line was written to the open connection; with a commit, the commit answered
    /// status 0 before the lines after it (the reboot) were written.
    ScriptSent,
    /// The sets (and with verifyBeforeCommit their read-back, which matched) are done and the commit was written with
    /// its status marker (CommitAnswer); its status is awaited.
    CommitSent,
    /// The commit answered a status other than 0 (commitStatus()); nothing more was typed. With backupBeforeSet the
    /// backed-up values are typed back instead (RevertSent).
    CommitFailed,
    /// the shell greeted but the connection was gone before the whole script was written (or before the key-by-key
    /// reads a read needs after its show)
    Disconnected,
    /// With a read-back only (RouterDialogue::verifyBeforeCommit):
    ReadBackSent, ///< the lines before the script's commit and the read-back were written; reading back
    Verified, ///< every value read back was the value sent, the commit answered status 0 and the lines after it were
              ///< written
    NotVerified, ///< a value read back differs or is missing (the event's differences); nothing more was typed
    /// With RouterDialogue::readOnly() or RouterDialogue::backupBeforeSet():
    ReadSent, ///< the shell greeted and the read lines, and nothing else, were written; reading
    ReadDone, ///< (read-only) the read has ended; the event's values, a key without an answer without a value
    /// With RouterDialogue::backupBeforeSet():
    BackupRead, ///< every key the script sets was read; nothing more is typed until proceed() or stop()
    BackupUnusable, ///< the read ended without every key, or a value cannot be typed back (the event's error); done
    /// With a backup, after a value did not verify (with a read-back) or the commit failed:
    RevertSent, ///< the backed-up values and their read-back were typed (no commit); reading back
    Reverted, ///< every backed-up value read back as it was; the live nvram holds what it held before
    RevertFailed, ///< a backed-up value read back differs or is missing (the event's differences); nothing more typed
};

/// One outcome of the dialogue with what it found, so that a listener needs nothing else from the dialogue.
struct DialogueEvent
{
    DialogueOutcome outcome;
    /// ReadDone: every key of the read, in order; BackupRead: every key the script sets, each with its value.
    std::vector<ReadValue> values {};
    /// NotVerified and Reverted: the keys whose value read back was not the value sent; RevertFailed: the backed-up
    /// keys that still differ after the revert.
    std::vector<Difference> differences {};
    std::string error {}; ///< BackupUnusable: why the backup cannot be used
};

/// Hears the dialogue's outcomes, each after the delivery that brought it has been answered and has returned: a
/// listener may write files, run a modal loop or call back into the connection. Abstract so each program can word
/// them its own way.
class DialogueListener
{
public:
    virtual ~DialogueListener() = default;

    virtual void dialogueOutcome(const DialogueEvent &event) = 0;
};

/// What the dialogue makes of one delivery, or of proceed(): the lines to type, in order, each to be followed by CR and
/// all written at once, and at most one outcome, which is reported once they have been written. The dialogue calls
/// nothing of its owner's: the owner types the lines (typeStep()) and acts on the outcome.
struct DialogueStep
{
    std::vector<std::string> lines {};
    std::optional<DialogueEvent> event {};
    /// The lines start or go on with the script or a read: when they cannot all be written the dialogue is over and
    /// the outcome is Disconnected, whatever `event` says. The answers to the login prompts are not: a router gone
    /// during the login shows by its close.
    bool mustArrive = false;
    /// The lines hold the script's sets: once any of them is written, the router's live values may have changed.
    bool carriesSets = false;
};

/// Where the dialogue's answers go. Abstract so it can be faked in tests.
class DialogueOutput
{
public:
    virtual ~DialogueOutput() = default;

    /// Hands each character of `line`, then CR, to the connection. Does nothing and returns false when there is no
    /// open connection (or typing is held). The bytes may be held back until flush().
    virtual bool SendCmd(std::string_view line) = 0;

    /// Writes everything handed over so far. Returns false when the connection was gone before they could be
    /// written.
    virtual bool flush() = 0;
};

/// The router's side of the login: reads what the router says and says what to answer to the prompts, what to type
/// when the shell greets and how it went (DialogueStep). Links no Qt and no socket, and writes nothing itself.
///
/// What the greeting starts is chosen before it comes: the script (the default, typed once per login), the
/// script with a read-back before its commit (verifyBeforeCommit), a read of some keys and nothing else (readOnly),
/// or a read of the keys the script sets before any of it is typed (backupBeforeSet, alone or with
/// verifyBeforeCommit). Each read, read-back or revert is typed once per dialogue, and the key-by-key reads its show
/// asks for (ReadBack::takeDueLines) as soon as they are due; once it is typed, received text goes to it alone, and
/// once it has ended to nothing, so no prompt or greeting inside a value is answered. A router that stops answering is
/// the caller's to time out; what was read so far stays readable.
class RouterDialogue
{
public:
    /// `script` and `password` are read when the prompts arrive. `password` returns UTF-8; it goes out as GBK.
    RouterDialogue(Edition edition, const CommandScript &script, std::function<std::string()> password);

    /// Reacts to one delivery of received text, line by line (see splitDelivery), and returns what to type and what
    /// happened. Only the current line is carried over to the next delivery, and how far the login has come: "root"
    /// answers the first login prompt, the password the password prompt right after it, and the greeting counts once
    /// "root" was sent; "Login incorrect" after that reports WrongPassword and nothing more is answered. The rest of a
    /// delivery after an outcome is left unanswered: it came before the lines of that outcome were typed.
    DialogueStep tnGateDataAvailable(std::string_view received);

    /// Makes the shell's greeting type only the script's sets (setCommands), then the read-back of every key they
    /// set (ReadBackSent). The commit and the lines after it are typed once every value has been
    /// read back and matches (Verified), and never when one differs (NotVerified, or with a backup the revert). `run`
    /// is the number the read-back's markers carry. For one connection; call before it greets.
    void verifyBeforeCommit(std::uint32_t run);

    /// Makes the shell's greeting type the read of `keys` and nothing else (ReadSent), then report ReadDone when the
    /// read has ended. Never types a set, a commit or a reboot. `run` is the number the read's markers carry. For
    /// one connection; call before it greets.
    void readOnly(std::vector<std::string> keys, std::uint32_t run);

    /// Makes the shell's greeting type a read of every key the script sets (finalValues of its sets) and
    /// nothing else (ReadSent). When every key has been read and every value can be typed back, reports BackupRead
    /// and types nothing until the caller, now or later, calls proceed() (the script goes out as without a backup)
    /// or stop(); otherwise reports BackupUnusable and types nothing more. With verifyBeforeCommit too, a value that
    /// does not verify makes the dialogue type the backed-up values back (no commit) and read them back: RevertSent,
    /// then Reverted or RevertFailed. The read's markers carry `run`, the revert's `run` + 1; give a run that differs
    /// from verifyBeforeCommit's. For one connection; call before it greets.
    void backupBeforeSet(std::uint32_t run);

    /// After BackupRead: the script (ScriptSent, or CommitSent), or with verifyBeforeCommit its head and read-back
    /// (ReadBackSent), to be typed as any step. At any other time nothing: no lines and no outcome.
    DialogueStep proceed();

    /// The number the commit's status marker carries (CommitAnswer). Without it a fresh one is drawn when the commit
    /// is typed. For one connection; call before it greets.
    void setCommitRun(std::uint32_t run) { m_commitRun = run; }

    /// The commit's exit status, once the router has answered it; nothing before (or for a script without commit).
    std::optional<int> commitStatus() const;
    /// The router's boot identity as the commit's answer gave it; nothing before, or from a shell that gave none.
    std::optional<BootIdentity> bootAtCommit() const;

    /// Types nothing more on this connection, whatever arrives.
    void stop();

    /// A new connection: its login starts from the login prompt again. What the greeting starts stays as chosen.
    void newLogin();

    /// The read-back that the script's head started; nothing before that or without verifyBeforeCommit().
    const ReadBack *readBack() const { return m_readBack.get(); }

    /// The read that readOnly() or backupBeforeSet() started at the greeting; nothing before that.
    const ReadBack *reading() const { return m_reading.get(); }

    /// The backed-up values, in the order of the script's keys; complete once BackupRead was reported.
    std::vector<NvramValue> backup() const;

    /// Why the backup cannot be used, after BackupUnusable.
    const std::string &backupError() const { return m_backupError; }

    /// The read-back of the backed-up values typed back after a failed verify; nothing before RevertSent. Its
    /// differences() name the keys that still differ.
    const ReadBack *revertReadBack() const { return m_revert.get(); }

    /// The read typed last (read, backup, read-back or revert), under way or ended: what a router that stops answering
    /// left read when a limit passes. Nothing before the first.
    const ReadBack *lastRead() const { return m_lastRead; }

private:
    /// Whether the rest of a delivery is still looked at after a reaction.
    enum class Next { Continue, Stop };
    enum class Mode { Script, ReadOnly, BackupFirst };
    // The login goes in order, each step once: AwaitingLogin answers only a login prompt, UserSent a password prompt
    // or the greeting (a router that lets root in without a password), PasswordSent only the greeting; "Login
    // incorrect" after the user name ends the dialogue. LoggedIn: the greeting has come and what it starts is being
    // typed; once typed, the login is Done and a later greeting types nothing. Reading: the read of readOnly() or
    // backupBeforeSet(). AwaitingProceed: the backup has been read. ReadingBack: the read-back of the script's head.
    // Reverting: the read-back of the values typed back.
    enum class Phase {
        AwaitingLogin,
        UserSent,
        PasswordSent,
        LoggedIn,
        Reading,
        AwaitingProceed,
        ReadingBack,
        Committing,
        Reverting,
        Done
    };

    Next react(std::string_view line);
    Next report(DialogueEvent event);
    /// Adds `lines` to the step under way; `mustArrive` when they carry the script or a read.
    void type(const std::vector<std::string> &lines, bool mustArrive);
    Next typeScript();
    Next typeHeadAndReadBack();
    Next typeReading();
    Next typeAndRead(const std::vector<std::string> &lines, Phase reading, DialogueOutcome sentOutcome);
    /// Types `before` (sets, when `carriesSets`), then the commit with its marker; CommitSent.
    Next typeCommit(std::vector<std::string> before, bool carriesSets);
    void takeCommitAnswer(std::string_view received);
    void takeReading(std::string_view received);
    void takeReadBack(std::string_view received);
    void typeDue(ReadBack &read);
    void typeRevert();
    void takeRevert(std::string_view received);

    Edition m_edition;
    const CommandScript &m_script;
    std::function<std::string()> m_password;
    DialogueStep m_step; ///< what the delivery (or proceed()) being answered has made so far
    Mode m_mode = Mode::Script;
    std::optional<std::uint32_t> m_verifyRun;
    std::uint32_t m_readRun = 0;
    std::vector<std::string> m_readKeys; // for Mode::ReadOnly
    Phase m_phase = Phase::AwaitingLogin;
    std::unique_ptr<ReadBack> m_reading;
    std::unique_ptr<ReadBack> m_readBack;
    std::unique_ptr<ReadBack> m_revert;
    const ReadBack *m_lastRead = nullptr;
    std::string m_backupError;
    /// Before the shell greets: the current line as received so far, since its start or since the last part of it that
    /// matched a prompt; at most kLongestLineKept bytes, its end.
    std::string m_line;
    static constexpr std::size_t kLongestLineKept = 1024;
    bool m_afterLineEnd = false; ///< the last delivery ended with CR: an LF opening the next belongs to that line end
    std::vector<std::string> m_afterReadBack; // the commit and what follows it, as they stood at the greeting
    std::vector<std::string> m_afterCommit; // what follows the commit (the reboot), typed once it answered 0
    std::optional<std::uint32_t> m_commitRun;
    std::unique_ptr<CommitAnswer> m_commit;
};

/// Types `step`'s lines on `output` in one write and gives the outcome to report: the step's own, or Disconnected
/// (and `dialogue` stopped) when lines that had to arrive could not all be written. The first line the output refuses
/// ends the typing: what would follow could only reach no one.
std::optional<DialogueEvent> typeStep(RouterDialogue &dialogue, DialogueStep step, DialogueOutput &output);

/// Splits a delivery into the lines the dialogue examines: CR ends a line, one LF right after a CR is skipped, a
/// bare LF stays inside its line, the text after the last CR is a line of its own. Empty lines are kept; a delivery
/// ending in CR (or CR LF) yields no empty line after it.
std::vector<std::string> splitDelivery(std::string_view received);
