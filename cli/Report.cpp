#include "Report.h"

#include "JsonReader.h"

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
        return line + "disconnected before the script was sent";
    case RouterReport::Outcome::NoGreeting:
        return line + "no greeting within " + std::to_string(report.timeoutSeconds) + " s";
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
    }
    return line + "}";
}

std::string ProgressLine(int done, int total, int failed)
{
    return std::to_string(done) + "/" + std::to_string(total) + " done, " + std::to_string(failed) + " failed";
}

std::string SummaryLine(int total, int failed)
{
    return std::to_string(total) + (total == 1 ? " router: " : " routers: ") + std::to_string(total - failed)
        + " succeeded, " + std::to_string(failed) + " failed";
}
