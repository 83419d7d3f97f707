/*
 * Turns a finished router's report into a text line or a JSON object, and builds the help
 * paragraph that describes them, all from the one table kWordings. The outcome indexes its row;
 * the row's Details then selects which fields of the report textLine and jsonLine append, and its
 * Listed selects where outputHelp mentions it. The table must therefore stay in enum order, which
 * is checked at compile time. Text is shortened for reading, with long lists cut and factory WANs
 * left out, while JSON carries every entry.
 */
#include "Report.h"

#include "Backup.h"
#include "CommandScript.h"
#include "JsonWriter.h"
#include "LayoutKeys.h"

#include <algorithm>

namespace {

// "; and N more" after the first kKeysOnALine of `count` items, or nothing when all were shown.
std::string andMore(std::size_t count)
{
    // The subtraction is unsigned and would wrap for a short list, so it is reached only when
    // `count` is above the limit.
    return count > kKeysOnALine ? "; and " + std::to_string(count - kKeysOnALine) + " more" : std::string();
}

// The bare word cannot be confused with a held value: a router holding the text nothing shows it
// in quotes, and an empty value shows as a pair of quotes.
std::string valueText(const std::optional<std::string> &value)
{
    return value ? bytesJson(*value) : "nothing";
}

// Differs from valueText only for a missing value, which has to be a JSON literal here to keep the
// object valid.
std::string valueJson(const std::optional<std::string> &value)
{
    return value ? bytesJson(*value) : "null";
}

// A key that is not in the list and a key listed without a value both give nothing, so callers
// cannot tell the two apart. The first match wins.
std::optional<std::string> valueOf(const std::vector<ReadValue> &values, std::string_view key)
{
    for (const ReadValue &read : values) {
        if (read.key == key)
            return read.value;
    }
    return std::nullopt;
}

// Why a key of a read has no value.
std::string unreadReason(const ReadValue &value)
{
    return value.tooLong ? "too long (over 64 KiB)" : "not read";
}

// The VLAN map, then each WAN whose interface or MAC is not the factory assignment's, a line each.
std::string readLines(const std::vector<ReadValue> &values)
{
    std::string lines = "\n  jhl_vlan " + valueText(valueOf(values, "jhl_vlan"));
    for (int wan = 0; wan < kMaxWans; ++wan) {
        const std::string interface = interfaceKey(wan);
        const std::string mac = macKey(wan);
        const std::optional<std::string> interfaceValue = valueOf(values, interface);
        const std::optional<std::string> macValue = valueOf(values, mac);
        // Both values must match for the WAN to be left out; when one differs, both are printed,
        // so the line shows the WAN's whole assignment.
        if (interfaceValue == factoryValue(interface) && macValue == factoryValue(mac))
            continue;
        lines += "\n  " + interface + " " + valueText(interfaceValue) + ", " + mac + " " + valueText(macValue);
    }
    return lines;
}

std::string planLines(const Plan &plan)
{
    std::string lines;
    // Taking the smaller of the two keeps the loop inside the list and makes the remainder below
    // exact: with a limit of 5, 7 changes would print 5 lines and "and 2 more".
    const std::size_t shown = std::min(plan.changes.size(), kChangesShown);
    for (std::size_t i = 0; i < shown; ++i) {
        const Difference &change = plan.changes[i];
        lines += "\n  " + change.key + ": " + valueText(change.actual) + " -> " + bytesJson(change.expected);
    }
    if (shown < plan.changes.size())
        lines += "\n  and " + std::to_string(plan.changes.size() - shown) + " more";
    // Fresh addresses are only counted, not listed among the changes, so they get a line of their
    // own even when no change is shown.
    if (plan.freshMacs > 0)
        lines += "\n  " + std::to_string(plan.freshMacs)
            + (plan.freshMacs == 1 ? " MAC address drawn afresh" : " MAC addresses drawn afresh");
    return lines;
}

} // namespace

namespace {

using Outcome = RouterReport::Outcome;
using Details = OutcomeWording::Details;
using Listed = OutcomeWording::Listed;

// One row per outcome, in the order of Outcome, which is the order --help lists them.
constexpr OutcomeWording kWordings[] = {
    { Outcome::Succeeded, "succeeded", "succeeded", Details::None, true, Listed::Always, "succeeded" },
    { Outcome::WrongPassword, "wrong-password", "wrong password", Details::None, false, Listed::Always,
      "wrong password" },
    { Outcome::ConnectFailed, "connection-failed", "connection failed", Details::Reason, false, Listed::Always,
      "connection failed ({reasons})" },
    { Outcome::Disconnected, "disconnected", "disconnected before the whole script was sent", Details::None, false,
      Listed::Always, "disconnected before the whole script was sent" },
    { Outcome::NoGreeting, "no-greeting", "no greeting", Details::Within, false, Listed::Always,
      "no greeting in time" },
    { Outcome::Verified, "verified", "verified", Details::None, true, Listed::WithVerify, "verified" },
    { Outcome::NotVerified, "not-verified", "not verified", Details::ReadBack, false, Listed::WithVerify,
      "not verified (the keys that differ, with the values sent and read back, or no answer in time)" },
    { Outcome::Read, "read", "read", Details::Values, true, Listed::Reads,
      "read (the VLAN map and every WAN unlike the factory assignment)" },
    { Outcome::Planned, "planned", "planned", Details::Plan, true, Listed::Reads,
      "planned (every key the script would change, current -> planned, or up to date)" },
    { Outcome::NoAnswer, "no-answer", "no answer", Details::Within, false, Listed::Reads, "no answer in time" },
    // Read and plan change nothing: what ended them is worded by the read, under the keys apply uses.
    { Outcome::ReadDisconnected, "disconnected", "disconnected before the read was done", Details::None, false,
      Listed::Reads, "disconnected before the read was done" },
    { Outcome::ReadInterrupted, "interrupted", "interrupted before the read was done", Details::None, false,
      Listed::Reads, "interrupted before the read was done" },
    { Outcome::IncompleteRead, "incomplete-read", "incomplete read", Details::Unread, false, Listed::Reads,
      "incomplete read (the keys that were not read, or whose value passed 64 KiB)" },
    { Outcome::BackupFailed, "backup-failed", "backup failed", Details::Reason, false, Listed::WithBackup,
      "backup failed (nothing more typed)" },
    { Outcome::Reverted, "not-verified-reverted", "not verified, reverted", Details::ReadBack, false,
      Listed::WithBackup, "not verified, reverted (with --verify: the values before are live again)" },
    { Outcome::RevertFailed, "not-verified-revert-failed", "not verified, revert failed", Details::ReadBack, false,
      Listed::WithBackup, "not verified, revert failed (the keys still not as before)" },
    { Outcome::CommitFailed, "commit-failed", "commit failed, new values live but not committed", Details::Commit,
      false, Listed::Always, "commit failed (its exit status; the new values are live, the flash holds the old)" },
    { Outcome::CommitFailedReverted, "commit-failed-reverted", "commit failed, reverted to the values before",
      Details::Commit, false, Listed::WithBackup,
      "commit failed, reverted (with --verify: the values before are live again)" },
    { Outcome::CommitFailedRevertFailed, "commit-failed-revert-failed", "commit failed, revert failed",
      Details::Commit, false, Listed::WithBackup, "commit failed, revert failed (the keys still not as before)" },
    { Outcome::CommitUnknown, "commit-unknown", "commit result unknown", Details::Reason, false, Listed::Always,
      "commit result unknown (its status never came; no reboot typed)" },
    { Outcome::RolledBack, "rolled-back", "rolled back", Details::None, true, Listed::Rollback, "rolled back" },
    { Outcome::Confirmed, "confirmed", "confirmed after reboot", Details::None, true, Listed::WithWaitBack,
      "confirmed after reboot" },
    { Outcome::LostAtReboot, "lost-at-reboot", "lost at reboot", Details::Lost, false, Listed::WithWaitBack,
      "lost at reboot (the keys, with the values sent and held now)" },
    { Outcome::NotBack, "not-back", "did not come back", Details::Within, false, Listed::WithWaitBack,
      "did not come back in time" },
    { Outcome::NotRebooted, "not-rebooted", "did not reboot", Details::Within, false, Listed::WithWaitBack,
      "did not reboot in time (the router's boot identity still showed the boot from before)" },
    { Outcome::NoRebootSeen, "no-reboot-seen", "no reboot seen", Details::Within, false, Listed::WithWaitBack,
      "no reboot seen in time (no boot identity, and it never went away)" },
    { Outcome::DisconnectedBeforeReboot, "disconnected-before-reboot", "disconnected before the reboot", Details::None,
      false, Listed::WithWaitBack, "disconnected before the reboot" },
    { Outcome::InterruptedWaiting, "interrupted-waiting", "interrupted while waiting for the router to come back",
      Details::None, false, Listed::OnInterrupt, "interrupted while waiting for the router to come back" },
    { Outcome::Interrupted, "interrupted", "interrupted, left uncommitted", Details::None, false, Listed::OnInterrupt,
      "interrupted, left uncommitted (a set was typed) or interrupted before any set was typed" },
    { Outcome::NotStarted, "not-started", "not started", Details::None, false, Listed::OnInterrupt, "not started" },
};

// Every outcome has its row, at its own place: an outcome added without one does not build.
consteval bool everyOutcomeHasItsRow()
{
    // The row count is derived from NotStarted, so that must remain the last enumerator; a new
    // outcome goes before it, with its row at the same position.
    if (std::size(kWordings) != std::size_t(Outcome::NotStarted) + 1)
        return false;
    // A matching count alone would let two rows be swapped, and wordingOf would then describe one
    // outcome with the other's words.
    for (std::size_t i = 0; i < std::size(kWordings); ++i) {
        if (kWordings[i].outcome != Outcome(i))
            return false;
    }
    return true;
}
static_assert(everyOutcomeHasItsRow(), "every RouterReport::Outcome needs its row in kWordings, in enum order");

} // namespace

std::span<const OutcomeWording> outcomeWordings()
{
    // The table has static storage, so the span and the references taken from it stay valid for
    // the whole run.
    return kWordings;
}

const OutcomeWording &wordingOf(RouterReport::Outcome outcome)
{
    // Indexes without a range check. The compile-time check above makes this right for every named
    // enumerator, but a value cast from an outside number must be checked by the caller.
    return kWordings[std::size_t(outcome)];
}

bool RouterReport::succeeded() const
{
    // Success is a column of the table, not a reading of the key. Reverted counts as a failure
    // although the old values are live again, while RolledBack counts as a success.
    return wordingOf(outcome).succeeded;
}

std::string outcomeKey(RouterReport::Outcome outcome)
{
    // Keys are not unique: Disconnected and ReadDisconnected both give "disconnected", and
    // Interrupted and ReadInterrupted both give "interrupted". A key therefore cannot be mapped
    // back to a single outcome.
    return std::string(wordingOf(outcome).key);
}

// Interrupted is the one outcome whose wording depends on more than its row; the others take the
// table's text unchanged.
std::string outcomeText(const RouterReport &report)
{
    // Only a router that was typed a set can hold values it did not hold before.
    if (report.outcome == RouterReport::Outcome::Interrupted && !report.setTyped)
        return std::string(kInterruptedBeforeSet);
    return std::string(wordingOf(report.outcome).text);
}

// Builds the line from left to right: router, outcome text, the part chosen by Details, then the
// notes on reboot and backup. Values and Plan return from inside the switch, so their reports,
// which can run over several lines, never carry those closing notes.
std::string textLine(const RouterReport &report)
{
    const OutcomeWording &wording = wordingOf(report.outcome);
    std::string line = report.router + "  " + outcomeText(report);
    const std::string within = " within " + std::to_string(report.timeoutSeconds) + " s";
    switch (wording.details) {
    case OutcomeWording::Details::None:
        break;
    case OutcomeWording::Details::Reason:
        line += ": " + report.reason;
        if (!report.detail.empty())
            line += " (" + report.detail + ")";
        break;
    case OutcomeWording::Details::Within:
        line += within;
        break;
    case OutcomeWording::Details::ReadBack:
    case OutcomeWording::Details::Lost:
        // An outcome that compares values but has no differences means that no values came back to
        // compare, so the time limit is given instead.
        if (report.differences.empty()) {
            line += ": no answer" + within;
            break;
        }
        line += ":";
        // The first entry follows the colon with a space and later ones follow a semicolon, giving
        // the form `: K1 sent "a", read back "b"; K2 sent "c", read back nothing`.
        for (std::size_t i = 0; i < std::min(report.differences.size(), kKeysOnALine); ++i) {
            const Difference &d = report.differences[i];
            line += (i == 0 ? " " : "; ") + d.key + " sent " + bytesJson(d.expected)
                + (wording.details == OutcomeWording::Details::Lost ? ", now " : ", read back ") + valueText(d.actual);
        }
        line += andMore(report.differences.size());
        break;
    // Every entry of `values` is printed with a reason for being unread, so for this outcome the
    // list must hold just the keys that failed, not the whole read.
    case OutcomeWording::Details::Unread:
        line += ":";
        for (std::size_t i = 0; i < std::min(report.values.size(), kKeysOnALine); ++i)
            line += (i == 0 ? " " : "; ") + report.values[i].key + " " + unreadReason(report.values[i]);
        line += andMore(report.values.size());
        break;
    case OutcomeWording::Details::Commit:
        // A status that was never set prints as -1, which keeps the line's shape the same.
        line += " (exit status " + std::to_string(report.commitStatus.value_or(-1)) + ")";
        // Differences are optional after a failed commit. With none, the loop adds nothing, not
        // even the colon, because the colon belongs to the first entry.
        for (std::size_t i = 0; i < std::min(report.differences.size(), kKeysOnALine); ++i) {
            const Difference &d = report.differences[i];
            line += (i == 0 ? ": " : "; ") + d.key + " sent " + bytesJson(d.expected) + ", read back "
                + valueText(d.actual);
        }
        line += andMore(report.differences.size());
        break;
    case OutcomeWording::Details::Values:
        return line + readLines(report.values);
    case OutcomeWording::Details::Plan:
        // Replaces the whole line, so the word "planned" does not appear when there is nothing to
        // change.
        if (report.plan.upToDate())
            return report.router + "  up to date";
        return line + planLines(report.plan);
    }
    if (report.rebootUnproven)
        line += " (reboot not proven: the router offers no boot identity)";
    // Quoting marks where the path ends and escapes control characters in it, so a file name
    // cannot break the line.
    if (!report.backupFile.empty())
        line += " (backup " + quoteJson(report.backupFile) + ")";
    return line;
}

// Opens the object here and closes it in the last return. Each part in between begins with its own
// comma, so parts can be added or left out without touching their neighbours. Unlike textLine no
// case returns early, so the closing members can follow any outcome.
std::string jsonLine(const RouterReport &report)
{
    const OutcomeWording &wording = wordingOf(report.outcome);
    std::string line = "{\"router\":" + quoteJson(report.router) + ",\"outcome\":" + quoteJson(wording.key);
    const std::string timeout = ",\"timeout\":" + std::to_string(report.timeoutSeconds);
    switch (wording.details) {
    case OutcomeWording::Details::None:
        break;
    case OutcomeWording::Details::Reason:
        line += ",\"reason\":" + quoteJson(report.reason);
        line += ",\"detail\":" + quoteJson(report.detail);
        break;
    case OutcomeWording::Details::Within:
        line += timeout;
        break;
    case OutcomeWording::Details::ReadBack:
        // With nothing to compare, a reason and the time limit take the place of the differences
        // array; otherwise control falls through to the code shared with Lost.
        if (report.differences.empty()) {
            line += ",\"reason\":\"no answer\"" + timeout;
            break;
        }
        [[fallthrough]];
    case OutcomeWording::Details::Lost: {
        // The member name tells when the value was seen: "now" for what the router holds after its
        // reboot, "readBack" for what it answered after the sets.
        const std::string_view readAs = wording.details == OutcomeWording::Details::Lost ? "now" : "readBack";
        line += ",\"differences\":[";
        for (std::size_t i = 0; i < report.differences.size(); ++i) {
            const Difference &d = report.differences[i];
            line += std::string(i == 0 ? "" : ",") + "{\"key\":" + quoteJson(d.key) + ",\"sent\":"
                + bytesJson(d.expected) + ",\"" + std::string(readAs) + "\":" + valueJson(d.actual) + "}";
        }
        line += "]";
        break;
    }
    case OutcomeWording::Details::Commit:
        // As in the text line, -1 stands for a status that was never set, so the member is a
        // number in every case.
        line += ",\"commitStatus\":" + std::to_string(report.commitStatus.value_or(-1));
        // The array is left out when empty, so a consumer has to treat "differences" as optional
        // for commit outcomes.
        if (!report.differences.empty()) {
            line += ",\"differences\":[";
            for (std::size_t i = 0; i < report.differences.size(); ++i) {
                const Difference &d = report.differences[i];
                line += std::string(i == 0 ? "" : ",") + "{\"key\":" + quoteJson(d.key) + ",\"sent\":"
                    + bytesJson(d.expected) + ",\"readBack\":" + valueJson(d.actual) + "}";
            }
            line += "]";
        }
        break;
    case OutcomeWording::Details::Unread:
        line += ",\"unread\":[";
        for (std::size_t i = 0; i < report.values.size(); ++i) {
            line += std::string(i == 0 ? "" : ",") + "{\"key\":" + quoteJson(report.values[i].key)
                + ",\"reason\":" + quoteJson(unreadReason(report.values[i])) + "}";
        }
        line += "]";
        break;
    case OutcomeWording::Details::Values:
        // Written as one object keyed by the router's own keys, so `values` should name each key
        // once. Factory WANs are included here, and a key without a value becomes null.
        line += ",\"values\":{";
        for (std::size_t i = 0; i < report.values.size(); ++i) {
            const ReadValue &value = report.values[i];
            line += std::string(i == 0 ? "" : ",") + quoteJson(value.key) + ":" + valueJson(value.value);
        }
        line += "}";
        break;
    // There is no separate form for an up-to-date plan: the outcome key stays "planned", and an
    // empty list of changes is written as an empty array.
    case OutcomeWording::Details::Plan:
        line += ",\"changes\":[";
        for (std::size_t i = 0; i < report.plan.changes.size(); ++i) {
            const Difference &change = report.plan.changes[i];
            line += std::string(i == 0 ? "" : ",") + "{\"key\":" + quoteJson(change.key)
                + ",\"current\":" + valueJson(change.actual) + ",\"planned\":" + bytesJson(change.expected) + "}";
        }
        line += "],\"freshMacs\":" + std::to_string(report.plan.freshMacs);
        break;
    }
    // Present only for Interrupted, which shares its key with ReadInterrupted; the member tells a
    // consumer which of the two it has, and whether the router may hold new values.
    if (report.outcome == RouterReport::Outcome::Interrupted)
        line += std::string(",\"setTyped\":") + (report.setTyped ? "true" : "false");
    if (report.outcome == RouterReport::Outcome::InterruptedWaiting)
        line += std::string(",\"committed\":") + (report.committed ? "true" : "false");
    // Written only as false. When the member is absent, the report simply raised no doubt about a
    // reboot, which includes outcomes where none took place.
    if (report.rebootUnproven)
        line += ",\"rebootProven\":false";
    // The path is always a JSON string. Bytes in it that are not UTF-8 become the replacement
    // character rather than the hex form used for router values.
    if (!report.backupFile.empty())
        line += ",\"backup\":" + quoteJson(report.backupFile);
    return line + "}";
}

// Composes the help from the table's `help` column, so a new outcome appears in it once its row
// names a Listed group. The steps are: join the connection reasons, join each group into a list,
// set the lists into one paragraph, and wrap that to `width`.
std::string outputHelp(std::size_t width)
{
    std::string reasons;
    for (const std::string_view reason : ConnectReason::kListed) {
        // Puts " or " before kOther and a comma before the rest, which reads properly only while
        // kOther is the last entry of kListed. The phrase added after the loop completes that last
        // entry.
        if (!reasons.empty())
            reasons += reason == ConnectReason::kOther ? " or " : ", ";
        reasons += reason;
    }
    reasons += " for any other reason";
    // Joins the help texts of one group in table order. It captures `reasons` by reference, so
    // that string has to be complete before the first call.
    const auto list = [&reasons](OutcomeWording::Listed listed) {
        std::vector<std::string> items;
        for (const OutcomeWording &wording : outcomeWordings()) {
            if (wording.listed != listed)
                continue;
            std::string item(wording.help);
            // Only the ConnectFailed row carries this mark. The row is a compile-time constant, so
            // the reasons are filled into a copy at run time.
            if (const std::size_t mark = item.find("{reasons}"); mark != std::string::npos)
                item.replace(mark, std::string_view("{reasons}").size(), reasons);
            items.push_back(std::move(item));
        }
        // "a or b", "a, b, or c"
        std::string text;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The separator depends on the position and on the total: two items give "a or b",
            // three give "a, b, or c", and a single item, as in the Rollback group, gets none.
            if (i > 0)
                text += i + 1 < items.size() ? ", " : items.size() == 2 ? " or " : ", or ";
            text += items[i];
        }
        return text;
    };
    const std::string paragraph = "Output: one line (or JSON object) per router as it finishes: "
        + list(OutcomeWording::Listed::Always) + "; with --verify, " + list(OutcomeWording::Listed::WithVerify)
        + ", and a router that is not verified is left without \"nvram commit\" and \"reboot\". read and plan report "
        + list(OutcomeWording::Listed::Reads) + "; with --backup, " + list(OutcomeWording::Listed::WithBackup)
        + "; rollback reports " + list(OutcomeWording::Listed::Rollback) + " or not verified; with --wait-back, "
        + list(OutcomeWording::Listed::WithWaitBack)
        + ". After Ctrl+C a router whose script is not all typed yet is "
          "closed before its "
          "commit, and those not begun are not started: "
        + list(OutcomeWording::Listed::OnInterrupt) + "; a second Ctrl+C ends the program at once.";

    // Wrapped at spaces, each line as full as `width` allows.
    std::string wrapped;
    // Counts the bytes already on the current line; 0 means the line is empty, so the next word
    // needs neither a space nor a break before it.
    std::size_t lineLength = 0;
    std::size_t start = 0;
    while (start < paragraph.size()) {
        std::size_t end = paragraph.find(' ', start);
        if (end == std::string::npos)
            end = paragraph.size();
        const std::size_t wordLength = end - start;
        // The 1 is the space that would join the word to the line. With a width of 11, a 7-byte
        // word and a 3-byte word share a line (7 + 1 + 3 = 11); with 10 the second moves down. A
        // word longer than `width` is not split: it stands alone on a line that runs over.
        if (lineLength > 0 && lineLength + 1 + wordLength > width) {
            wrapped += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            wrapped += ' ';
            ++lineLength;
        }
        wrapped.append(paragraph, start, wordLength);
        lineLength += wordLength;
        // Steps over the space just found. After the last word `end` is the paragraph's size, so
        // `start` passes it and the loop ends.
        start = end + 1;
    }
    return wrapped + "\n";
}

// Gives, for example, "3/10 done, 1 failed", with no line end, so placing or overwriting the line
// is up to the caller.
std::string progressLine(int done, int total, int failed)
{
    return std::to_string(done) + "/" + std::to_string(total) + " done, " + std::to_string(failed) + " failed";
}

// The good count is whatever is not failed, so `failed` must not exceed `total`. With 1, 0 and
// "verified" the result is "1 router: 1 verified, 0 failed"; only a total of 1 takes the singular.
std::string summaryLine(int total, int failed, std::string_view good)
{
    return std::to_string(total) + (total == 1 ? " router: " : " routers: ") + std::to_string(total - failed) + " "
        + std::string(good) + ", " + std::to_string(failed) + " failed";
}
