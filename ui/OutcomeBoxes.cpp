/*
 * Turns results into the words the operator sees. The fixed texts come from WindowTexts, and
 * filled puts the values into their numbered places. showOutcomeBox chooses text, caption and icon
 * for a dialogue outcome and hands them to the MessageBoxes it is given, while refusalText only
 * returns its warning and leaves showing it to the caller.
 */
#include "OutcomeBoxes.h"

#include "VlanIds.h"

#include <initializer_list>
#include <string>

std::string filled(std::string_view format, std::initializer_list<std::string> args)
{
    const auto *const arg = args.begin();
    std::string text;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const int n = format[i + 1] - '0';
            // The digit must match an argument that was given: with two arguments, %2 is replaced
            // but %0 and %3 stay as written. Inserted values are not scanned again, so a % inside
            // one is kept.
            if (n >= 1 && n <= static_cast<int>(args.size())) {
                text += arg[n - 1];
                ++i;
                continue;
            }
        }
        text += format[i];
    }
    return text;
}

void showOutcomeBox(MessageBoxes &boxes, DialogueOutcome outcome, bool scriptReboots)
{
    using namespace WindowTexts;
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
        break;
    // With no default label, a compiler that checks switches over enums can report an outcome
    // added later but not handled here.
    case DialogueOutcome::CommitSent:
    case DialogueOutcome::CommitFailed:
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
}

std::string refusalText(const SettingsRefusal &refusal, const TWanSettings &settings)
{
    using namespace WindowTexts;
    switch (refusal.kind) {
    case SettingsRefusal::Kind::TooManyWans:
        return filled(kTooManyWansText, { std::to_string(refusal.total) });
    case SettingsRefusal::Kind::VlanIdsPastLast: {
        // refusal.row counts from 0 and indexes settings.vlan directly, so settings must be the
        // ones the refusal was made for.
        const VlanRow &row = settings.vlan[static_cast<std::size_t>(refusal.row)];
        // The first ID counts as one of the row's IDs, hence the - 1: firstId 4090 with count 10
        // ends at 4099.
        const std::string last = std::to_string(row.firstId + row.count - 1);
        const std::string ids = row.count == 1 ? last : filled(kVlanIdRange, { std::to_string(row.firstId), last });
        return filled(kVlanIdsPastLastText,
                      { std::to_string(kMaxVlanId), std::to_string(refusal.row + 1), std::to_string(row.eth), ids });
    }
    }
    return {};
}
