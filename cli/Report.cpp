#include "Report.h"

#include "JsonWriter.h"

namespace {

std::string readBackText(const std::optional<std::string> &readBack)
{
    return readBack ? QuoteJson(*readBack) : "nothing";
}

} // namespace

std::string OutcomeKey(RouterReport::Outcome outcome)
{
    switch (outcome) {
    case RouterReport::Outcome::Succeeded:
        return "succeeded";
    case RouterReport::Outcome::WrongPassword:
        return "wrong-password";
    case RouterReport::Outcome::ConnectFailed:
        return "connection-failed";
    case RouterReport::Outcome::Disconnected:
        return "disconnected";
    case RouterReport::Outcome::NoGreeting:
        return "no-greeting";
    case RouterReport::Outcome::Verified:
        return "verified";
    case RouterReport::Outcome::NotVerified:
        return "not-verified";
    }
    return "unknown";
}

std::string TextLine(const RouterReport &report)
{
    std::string line = report.router + "  ";
    switch (report.outcome) {
    case RouterReport::Outcome::Succeeded:
        return line + "succeeded";
    case RouterReport::Outcome::WrongPassword:
        return line + "wrong password";
    case RouterReport::Outcome::ConnectFailed:
        line += "connection failed: " + report.reason;
        if (!report.detail.empty())
            line += " (" + report.detail + ")";
        return line;
    case RouterReport::Outcome::Disconnected:
        return line + "disconnected before the whole script was sent";
    case RouterReport::Outcome::NoGreeting:
        return line + "no greeting within " + std::to_string(report.timeoutSeconds) + " s";
    case RouterReport::Outcome::Verified:
        return line + "verified";
    case RouterReport::Outcome::NotVerified:
        if (report.differences.empty())
            return line + "not verified: no answer within " + std::to_string(report.timeoutSeconds) + " s";
        line += "not verified:";
        for (std::size_t i = 0; i < report.differences.size(); ++i) {
            const ReadBackDifference &d = report.differences[i];
            line += (i == 0 ? " " : "; ") + d.key + " sent " + QuoteJson(d.sent) + ", read back "
                + readBackText(d.readBack);
        }
        return line;
    }
    return line;
}

std::string JsonLine(const RouterReport &report)
{
    std::string line
        = "{\"router\":" + QuoteJson(report.router) + ",\"outcome\":" + QuoteJson(OutcomeKey(report.outcome));
    if (report.outcome == RouterReport::Outcome::ConnectFailed) {
        line += ",\"reason\":" + QuoteJson(report.reason);
        line += ",\"detail\":" + QuoteJson(report.detail);
    } else if (report.outcome == RouterReport::Outcome::NoGreeting) {
        line += ",\"timeout\":" + std::to_string(report.timeoutSeconds);
    } else if (report.outcome == RouterReport::Outcome::NotVerified && report.differences.empty()) {
        line += ",\"reason\":\"no answer\",\"timeout\":" + std::to_string(report.timeoutSeconds);
    } else if (report.outcome == RouterReport::Outcome::NotVerified) {
        line += ",\"differences\":[";
        for (std::size_t i = 0; i < report.differences.size(); ++i) {
            const ReadBackDifference &d = report.differences[i];
            line += std::string(i == 0 ? "" : ",") + "{\"key\":" + QuoteJson(d.key) + ",\"sent\":" + QuoteJson(d.sent)
                + ",\"readBack\":" + (d.readBack ? QuoteJson(*d.readBack) : "null") + "}";
        }
        line += "]";
    }
    return line + "}";
}

std::string ProgressLine(int done, int total, int failed)
{
    return std::to_string(done) + "/" + std::to_string(total) + " done, " + std::to_string(failed) + " failed";
}

std::string SummaryLine(int total, int failed, bool verified)
{
    return std::to_string(total) + (total == 1 ? " router: " : " routers: ") + std::to_string(total - failed)
        + (verified ? " verified, " : " succeeded, ") + std::to_string(failed) + " failed";
}
