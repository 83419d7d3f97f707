// What a run ends with, from reports made by hand (outcomes a router cannot produce here yet among them): the count
// of each outcome, the lines that name the routers of each failed one, the rollback command, plan's change lists
// shown once, lines cut short in text but whole in JSON, and the routers file --retry writes.

#include "Closing.h"

#include "Arguments.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using Outcome = RouterReport::Outcome;

RouterReport report(std::string router, Outcome outcome)
{
    RouterReport made;
    made.router = std::move(router);
    made.outcome = outcome;
    return made;
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A Ctrl+C in the middle of a fleet with backups: each way a router can end is counted, each failed one has its
// line naming its routers, those committed and rebooting have theirs, and the rollback command takes exactly the
// routers whose values may have changed and that have a backup.
TEST(Closing, AnInterruptedFleetSaysWhatToDoNext)
{
    std::vector<RouterReport> fleet;
    const auto add = [&fleet](std::string router, Outcome outcome, std::string backup = {}) -> RouterReport & {
        fleet.push_back(report(std::move(router), outcome));
        fleet.back().backupFile = std::move(backup);
        return fleet.back();
    };
    add("r1", Outcome::Confirmed, "b k/r1.json").committed = true;
    add("r2", Outcome::Disconnected, "b k/r2.json").setTyped = true;
    add("r3", Outcome::Disconnected, "b k/r3.json"); // gone before its first set: nothing to roll back
    add("r4", Outcome::InterruptedWaiting, "b k/it's r4.json").committed = true;
    add("r5", Outcome::InterruptedWaiting, "b k/r5.json");
    add("r6", Outcome::Interrupted, "b k/r6.json").setTyped = true;
    add("r7", Outcome::Interrupted);
    add("r8", Outcome::CommitFailed, "b k/r8.json").commitStatus = 1;
    add("r9", Outcome::NotStarted);
    add("r10", Outcome::NotStarted);
    add("r11", Outcome::Confirmed, "b k/r11.json").committed = true;
    RunFacts facts;
    facts.good = "confirmed after reboot";
    facts.backupDirectory = "b k";

    EXPECT_EQ("11 routers: 2 confirmed after reboot, 9 failed (2 disconnected before the whole script was sent; "
              "1 commit failed, new values live but not committed; 1 committed, then interrupted while waiting for "
              "the router to come back; 1 interrupted while waiting for the router to come back; 1 interrupted, left "
              "uncommitted; 1 interrupted before any set was typed; 2 not started)",
              fleetSummary(fleet, facts));
    EXPECT_EQ("disconnected before the whole script was sent: r2, r3\n"
              "commit failed, new values live but not committed: r8\n"
              "committed, then interrupted while waiting for the router to come back: r4\n"
              "interrupted while waiting for the router to come back: r5\n"
              "interrupted, left uncommitted: r6\n"
              "interrupted before any set was typed: r7\n"
              "not started: r9, r10\n"
              "backups: b k\n"
              "to roll back the 7 routers that committed or were typed a set:\n"
              "  portloom-cli rollback --backup 'b k/r1.json' 'b k/r2.json' 'b k/it'\\''s r4.json' 'b k/r5.json' "
              "'b k/r6.json' 'b k/r8.json' 'b k/r11.json'\n",
              closingLines(fleet, facts));

    // Without failures: the count alone, and no line for any outcome.
    const std::vector<RouterReport> good(fleet.begin(), fleet.begin() + 1);
    EXPECT_EQ("1 router: 1 confirmed after reboot, 0 failed", fleetSummary(good, facts));
    facts.backupDirectory.reset();
    EXPECT_EQ("", closingLines(good, facts));
}

// A rollback that failed on some routers offers the command that rolls back just those again.
TEST(Closing, AFailedRollbackCanBeRunAgain)
{
    const std::vector<RouterReport> fleet
        = { report("r1", Outcome::RolledBack), report("r2", Outcome::NotVerified), report("r3", Outcome::NotStarted) };
    RunFacts facts;
    facts.good = "rolled back";
    facts.rollback = true;
    facts.rollbackFiles = { { "r1", "b/r1.json" }, { "r2", "-b/r2 $HOME.json" }, { "r3", "b/r3.json" } };
    EXPECT_EQ("not verified: r2\n"
              "not started: r3\n"
              "to roll back the 2 routers that failed again:\n"
              "  portloom-cli rollback --backup './-b/r2 $HOME.json' b/r3.json\n",
              closingLines(fleet, facts));
}

// plan counts the routers that would change apart from those up to date.
TEST(Closing, PlanCountsWhatWouldChange)
{
    RouterReport changes = report("r1", Outcome::Planned);
    changes.plan.changes = { { "jhl_vlan", "eth1|1<", "" } };
    RouterReport macs = report("r2", Outcome::Planned);
    macs.plan.freshMacs = 2;
    const std::vector<RouterReport> fleet
        = { changes, macs, report("r3", Outcome::Planned), report("r4", Outcome::WrongPassword) };
    RunFacts facts;
    facts.plan = true;
    EXPECT_EQ("4 routers: 2 would change, 1 up to date, 1 failed (1 wrong password)", fleetSummary(fleet, facts));
}

// However many routers a line names and however long their names, every one is named, once, in order, and no line is
// wider than asked unless a single name is.
TEST(Closing, ListsWrapAndNameEveryRouter)
{
    std::vector<std::string> routers;
    for (int i = 0; i < 150; ++i)
        routers.push_back("10.0." + std::to_string(i / 7) + "." + std::to_string(i * 13 % 250) + ":23");
    routers.insert(routers.begin() + 40, std::string(100, 'h'));
    for (const std::size_t width : { std::size_t(40), std::size_t(80), std::size_t(200) }) {
        SCOPED_TRACE(width);
        const std::string text = wrappedList("not started:", routers, width);
        std::vector<std::string> named;
        for (const std::string &line : linesOf(text)) {
            EXPECT_TRUE(line.size() <= width || line == "  " + std::string(100, 'h') + ",") << line;
            std::string rest = line.rfind("not started:", 0) == 0 ? line.substr(12) : line;
            std::istringstream words(rest);
            for (std::string word; words >> word;) {
                if (word.back() == ',')
                    word.pop_back();
                named.push_back(word);
            }
        }
        EXPECT_EQ(routers, named);
        EXPECT_EQ(text.back(), '3');
    }
}

// An interrupted router is said to be left uncommitted only when a set reached it; JSON says which, under its one
// key.
TEST(Closing, InterruptedSaysWhetherASetWasTyped)
{
    RouterReport typed = report("r1", Outcome::Interrupted);
    typed.setTyped = true;
    EXPECT_EQ("r1  interrupted, left uncommitted", textLine(typed));
    EXPECT_EQ(R"({"router":"r1","outcome":"interrupted","setTyped":true})", jsonLine(typed));
    const RouterReport untyped = report("r1", Outcome::Interrupted);
    EXPECT_EQ("r1  interrupted before any set was typed", textLine(untyped));
    EXPECT_EQ(R"({"router":"r1","outcome":"interrupted","setTyped":false})", jsonLine(untyped));
    RouterReport waiting = report("r1", Outcome::InterruptedWaiting);
    waiting.committed = true;
    EXPECT_EQ(R"({"router":"r1","outcome":"interrupted-waiting","committed":true})", jsonLine(waiting));
}

// A line with every layout key in it (a firmware that lost all 64 WANs at the reboot, say) names the first few keys
// and how many more; JSON names them all.
TEST(Closing, LongLinesAreCutInTextOnly)
{
    struct Case
    {
        Outcome outcome;
        std::string shown; ///< how the last key shown reads
    };
    const Case cases[] = {
        { Outcome::NotVerified, "wan4_ifname sent \"eth1.5\", read back \"\"" },
        { Outcome::LostAtReboot, "wan4_ifname sent \"eth1.5\", now \"\"" },
        { Outcome::CommitFailedRevertFailed, "wan4_ifname sent \"eth1.5\", read back \"\"" },
        { Outcome::IncompleteRead, "wan4_ifname not read" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(outcomeKey(c.outcome));
        RouterReport lost = report("r1", c.outcome);
        lost.commitStatus = 1;
        for (int wan = 0; wan < 64; ++wan) {
            const std::string key = wan == 0 ? "wan_ifname" : "wan" + std::to_string(wan) + "_ifname";
            lost.differences.push_back({ key, "eth1." + std::to_string(wan + 1), "" });
            lost.values.push_back({ key, std::nullopt });
        }
        const std::string text = textLine(lost);
        EXPECT_NE(text.find(c.shown + "; and 59 more"), std::string::npos) << text;
        EXPECT_EQ(text.find("wan5_ifname"), std::string::npos) << text;
        EXPECT_LT(text.size(), 400u) << text;
        const std::string json = jsonLine(lost);
        EXPECT_NE(json.find("\"wan63_ifname\""), std::string::npos) << json;
        EXPECT_EQ(json.find("more"), std::string::npos) << json;
    }
}

// plan in text shows a list of changes once for all the routers it is for, cut after ten changes; lists alike only in
// the changes the text shows stay apart.
TEST(Closing, PlanShowsEachListOfChangesOnce)
{
    Plan wide;
    for (int wan = 0; wan < 12; ++wan)
        wide.changes.push_back({ wan == 0 ? "wan_ifname" : "wan" + std::to_string(wan) + "_ifname",
                                 "eth2." + std::to_string(wan + 1), "eth1." + std::to_string(wan + 1) });
    Plan otherTail = wide;
    otherTail.changes.back().actual = "eth9";
    Plan small;
    small.changes = { { "jhl_vlan", "eth1|1<", "" } };
    std::vector<RouterReport> planned;
    for (const auto &[router, plan] : std::vector<std::pair<std::string, Plan>> { { "r1", wide },
                                                                                  { "r2", small },
                                                                                  { "r3", wide },
                                                                                  { "r4", {} },
                                                                                  { "r5", otherTail },
                                                                                  { "r6", {} },
                                                                                  { "r7", wide } }) {
        planned.push_back(report(router, Outcome::Planned));
        planned.back().plan = plan;
    }
    std::string changes;
    for (int wan = 0; wan < 10; ++wan)
        changes += "  " + wide.changes[std::size_t(wan)].key + ": \"eth1." + std::to_string(wan + 1) + "\" -> \"eth2."
            + std::to_string(wan + 1) + "\"\n";
    EXPECT_EQ("3 routers  planned\n" + changes + "  and 2 more\n  on r1, r3, r7\n"
                  + "r2  planned\n  jhl_vlan: \"\" -> \"eth1|1<\"\n" + "2 routers  up to date\n  on r4, r6\n"
                  + "r5  planned\n" + changes + "  and 2 more\n",
              planGroups(planned, 80));
    EXPECT_EQ("", planGroups({}, 80));
}

// The routers file --retry writes reads back as exactly the routers it names, in order, whatever the notes after
// them hold.
TEST(Closing, RetryFileReadsBackAsItsRouters)
{
    const std::vector<std::string> routers
        = { "10.0.0.1", "10.0.0.2:2323", "gw.example.:23", "router-7.example", "Router-7.example:24" };
    const std::string text
        = routersFileText(routers, "the routers\nthat failed # here",
                          { { "10.0.0.2:2323", "b/10.0.0.2-2323 #1.json" }, { "gw.example.:23", "a\r\nb.json" } });
    EXPECT_EQ(text.rfind("# the routers that failed # here\n", 0), 0u) << text;
    std::vector<RouterTarget> read;
    std::string error;
    ASSERT_TRUE(parseRouterList(text, "retry.txt", read, error)) << error;
    std::vector<std::string> named;
    for (const RouterTarget &target : read)
        named.push_back(target.text);
    EXPECT_EQ(routers, named);
    EXPECT_NE(text.find("10.0.0.2:2323  # b/10.0.0.2-2323 #1.json\n"), std::string::npos) << text;

    std::vector<RouterTarget> none;
    ASSERT_TRUE(parseRouterList(routersFileText({}, "nothing"), "retry.txt", none, error)) << error;
    EXPECT_TRUE(none.empty());
}

// A file is replaced whole; where it cannot be written, nothing is left behind and the reason is given.
TEST(Closing, ReplaceFileIsWholeOrNothing)
{
    const fs::path directory
        = fs::temp_directory_path() / ("portloom-closing-" + std::to_string(std::random_device()()));
    fs::create_directories(directory);
    const std::string file = (directory / "retry.txt").string();
    std::string error;
    ASSERT_TRUE(replaceFile(file, "first\n", error)) << error;
    ASSERT_TRUE(replaceFile(file, "second\n", error)) << error;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "second\n");
    in.close();

    for (const std::string &refused : { directory.string(), (directory / "missing" / "retry.txt").string() }) {
        SCOPED_TRACE(refused);
        error.clear();
        EXPECT_FALSE(replaceFile(refused, "x\n", error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);
    fs::remove_all(directory);
}

#ifndef _WIN32
// What shellWord makes of a file name, a POSIX shell reads back as that name, one word.
TEST(Closing, ShellWordsPasteIntoAShell)
{
    const std::string names[] = { "b/10.0.0.1-23-20261215T221500Z.json",
                                  "back ups/it's.json",
                                  "$(touch x) `id` \"q\" \\ ; & | * ? ~ # !",
                                  "caf\xc3\xa9\ttab",
                                  "-dash.json",
                                  "" };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string command = "printf '%s|' " + shellWord(name) + " " + shellWord(name, true);
        FILE *shell = ::popen(command.c_str(), "r");
        ASSERT_NE(shell, nullptr);
        std::string out;
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;)
            out.append(buffer, n);
        EXPECT_EQ(::pclose(shell), 0);
        const std::string asPath = !name.empty() && name.front() == '-' ? "./" + name : name;
        EXPECT_EQ(name + "|" + asPath + "|", out);
    }
    EXPECT_EQ("b/r1.json", shellWord("b/r1.json"));
}
#endif

} // namespace
