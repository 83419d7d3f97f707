#include "OutcomeBoxes.h"

#include <string>

DialogueListener::Next showOutcomeBox(MessageBoxes &boxes, DialogueOutcome outcome, bool scriptReboots)
{
    using namespace RouterMessages;
    switch (outcome) {
    case DialogueOutcome::WrongPassword:
        // The login is over and the connection closed: the operator corrects the password and presses again.
        boxes.show(std::string(kWrongPasswordText), std::string(kWrongPasswordCaption), MessageBoxes::Icon::Error);
        break;
    case DialogueOutcome::ScriptSent:
        boxes.show(std::string(scriptReboots ? kSuccessText : kSuccessNoRebootText), std::string(kSuccessCaption),
                   MessageBoxes::Icon::Information);
        break;
    case DialogueOutcome::Disconnected:
        boxes.show(std::string(kDisconnectedText), std::string(kDisconnectedCaption), MessageBoxes::Icon::Error);
        return DialogueListener::Next::Stop;
    case DialogueOutcome::ReadBackSent:
    case DialogueOutcome::Verified:
    case DialogueOutcome::NotVerified:
    case DialogueOutcome::ReadSent:
    case DialogueOutcome::ReadDone:
    case DialogueOutcome::BackupRead:
    case DialogueOutcome::BackupUnusable:
    case DialogueOutcome::RevertSent:
    case DialogueOutcome::Reverted:
    case DialogueOutcome::RevertFailed:
        break;
    }
    return DialogueListener::Next::Continue;
}
