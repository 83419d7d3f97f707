#include "Report.h"

#include "JsonWriter.h"

namespace {

std::string readBackText(const std::optional<std::string> &readBack)
{
    return readBack ? quoteJson(*readBack) : "nothing";
}

} // namespace

std::span<const OutcomeWording> outcomeWordings()
{
    using Outcome = RouterReport::Outcome;
    using Details = OutcomeWording::Details;
    using Listed = OutcomeWording::Listed;
    static constexpr OutcomeWording kWordings[] = {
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
        { Outcome::Interrupted, "interrupted", "interrupted, left uncommitted", Details::None, false,
          Listed::OnInterrupt, "interrupted, left uncommitted" },
        { Outcome::NotStarted, "not-started", "not started", Details::None, false, Listed::OnInterrupt, "not started" },
    };
    return kWordings;
}

const OutcomeWording &wordingOf(RouterReport::Outcome outcome)
{
    for (const OutcomeWording &wording : outcomeWordings()) {
        if (wording.outcome == outcome)
            return wording;
    }
    return outcomeWordings().front();
}

bool RouterReport::succeeded() const
{
    return wordingOf(outcome).succeeded;
}

std::string outcomeKey(RouterReport::Outcome outcome)
{
    return std::string(wordingOf(outcome).key);
}

std::string textLine(const RouterReport &report)
{
    const OutcomeWording &wording = wordingOf(report.outcome);
    std::string line = report.router + "  " + std::string(wording.text);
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
        if (report.differences.empty())
            return line + ": no answer" + within;
        line += ":";
        for (std::size_t i = 0; i < report.differences.size(); ++i) {
            const ReadBackDifference &d = report.differences[i];
            line += (i == 0 ? " " : "; ") + d.key + " sent " + quoteJson(d.sent) + ", read back "
                + readBackText(d.readBack);
        }
        break;
    }
    return line;
}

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
        if (report.differences.empty()) {
            line += ",\"reason\":\"no answer\"" + timeout;
            break;
        }
        line += ",\"differences\":[";
        for (std::size_t i = 0; i < report.differences.size(); ++i) {
            const ReadBackDifference &d = report.differences[i];
            line += std::string(i == 0 ? "" : ",") + "{\"key\":" + quoteJson(d.key) + ",\"sent\":" + quoteJson(d.sent)
                + ",\"readBack\":" + (d.readBack ? quoteJson(*d.readBack) : "null") + "}";
        }
        line += "]";
        break;
    }
    return line + "}";
}

std::string outputHelp(std::size_t width)
{
    std::string reasons;
    for (const std::string_view reason : ConnectReason::kListed) {
        if (!reasons.empty())
            reasons += reason == ConnectReason::kOther ? " or " : ", ";
        reasons += reason;
    }
    reasons += " for any other reason";
    const auto list = [&reasons](OutcomeWording::Listed listed) {
        std::vector<std::string> items;
        for (const OutcomeWording &wording : outcomeWordings()) {
            if (wording.listed != listed)
                continue;
            std::string item(wording.help);
            if (const std::size_t mark = item.find("{reasons}"); mark != std::string::npos)
                item.replace(mark, std::string_view("{reasons}").size(), reasons);
            items.push_back(std::move(item));
        }
        // "a or b", "a, b, or c"
        std::string text;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0)
                text += i + 1 < items.size() ? ", " : items.size() == 2 ? " or " : ", or ";
            text += items[i];
        }
        return text;
    };
    const std::string paragraph = "Output: one line (or JSON object) per router as it finishes: "
        + list(OutcomeWording::Listed::Always) + "; with --verify, " + list(OutcomeWording::Listed::WithVerify)
        + ", and a router that is not verified is left without \"nvram commit\" and \"reboot\". After Ctrl+C a router "
          "whose "
          "script is not all typed yet is closed before its commit, and those not begun are not started: "
        + list(OutcomeWording::Listed::OnInterrupt) + "; a second Ctrl+C ends the program at once.";

    // Wrapped at spaces, each line as full as `width` allows.
    std::string wrapped;
    std::size_t lineLength = 0;
    std::size_t start = 0;
    while (start < paragraph.size()) {
        std::size_t end = paragraph.find(' ', start);
        if (end == std::string::npos)
            end = paragraph.size();
        const std::size_t wordLength = end - start;
        if (lineLength > 0 && lineLength + 1 + wordLength > width) {
            wrapped += '\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            wrapped += ' ';
            ++lineLength;
        }
        wrapped.append(paragraph, start, wordLength);
        lineLength += wordLength;
        start = end + 1;
    }
    return wrapped + "\n";
}

std::string progressLine(int done, int total, int failed)
{
    return std::to_string(done) + "/" + std::to_string(total) + " done, " + std::to_string(failed) + " failed";
}

std::string summaryLine(int total, int failed, bool verified)
{
    return std::to_string(total) + (total == 1 ? " router: " : " routers: ") + std::to_string(total - failed)
        + (verified ? " verified, " : " succeeded, ") + std::to_string(failed) + " failed";
}
