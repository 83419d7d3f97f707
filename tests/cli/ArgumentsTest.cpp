/*
 * Checks how the words of a portloom-cli command line, the text of a router list and the text
 * holding a password become the values the program works with. parseArguments gives back options,
 * or nothing and an error text; parseRouterList fills a vector of RouterTarget, or returns false
 * with an error text. dropRepeatedRouters then shortens such a vector in place and returns its
 * warnings. The text is passed in directly, so the tests create no files. Errors and warnings are
 * compared whole, so a change of wording in the program has to be made here too.
 */
#include "Arguments.h"

#include "Password.h"

#include <gtest/gtest.h>

namespace {

// One row of the table below: a command line that must be refused, and the exact text the user
// gets for it.
struct BadArguments
{
    // The words after the program's own name, already split as a shell would split them; an empty
    // vector stands for a bare call.
    std::vector<std::string> args;
    const char *message;
};

// Each row is wrong in one respect the message must name, with the rest of the line kept as short
// as that allows. A router is often just "a", since a bare host name is enough for an address.
TEST(Arguments, UsageErrorsSayWhatIsWrong)
{
    // The rows also settle which complaint is given. Option names are judged against the command:
    // --no-reboot is refused with apply but accepted with restore and rollback. The two password
    // rows cover "--password x" and "--password=x", and the reply does not repeat the value.
    // "--no-reboot=" with nothing after the sign still counts as giving a value to a flag. Numbers
    // are tried just outside their range or form, such as 0 jobs where 1 to 1024 is allowed, or a
    // timeout of 1.5 where whole seconds are wanted.
    const BadArguments cases[] = {
        { {},
          "no command given; the commands are apply, restore, script, read, plan and rollback (see portloom-cli "
          "--help)" },
        { { "push" },
          "unknown command \"push\"; the commands are apply, restore, script, read, plan and rollback (see "
          "portloom-cli --help)" },
        { { "apply", "--router", "10.0.0.1" }, "apply needs --settings FILE (see portloom-cli --help)" },
        { { "apply", "--settings", "s.json" },
          "no router named; give --router HOST[:PORT] or --routers FILE (see portloom-cli --help)" },
        { { "apply", "--settings", "s.json", "--router", "10.0.0.1:0" },
          "--router \"10.0.0.1:0\" is not a router address; allowed: HOST or HOST:PORT, port 1..65535 (see "
          "portloom-cli --help)" },
        { { "apply", "--settings", "s.json", "--router", "a", "--password", "x" },
          "the password is never taken from the command line, where other users can read it; set PORTLOOM_PASSWORD, "
          "use --password-file FILE, or answer the prompt on a terminal (see portloom-cli --help)" },
        { { "apply", "--settings", "s.json", "--router", "a", "--password=x" },
          "the password is never taken from the command line, where other users can read it; set PORTLOOM_PASSWORD, "
          "use --password-file FILE, or answer the prompt on a terminal (see portloom-cli --help)" },
        { { "apply", "--settings", "s.json", "--router", "a", "--jobs", "0" },
          "--jobs must be a whole number from 1 to 1024 (see portloom-cli --help)" },
        { { "apply", "--settings", "s.json", "--router", "a", "--timeout", "1.5" },
          "--timeout must be a whole number of seconds from 1 to 86400 (see portloom-cli --help)" },
        { { "apply", "--settings", "s.json", "--router", "a", "--edition", "1.7" },
          "--edition must be 1.8 or 1.6 (see portloom-cli --help)" },
        { { "apply", "--settings", "s.json", "--router", "a", "--no-reboot" },
          "--no-reboot does not go with apply; say \"reboot\": false in the settings file (see portloom-cli --help)" },
        { { "apply", "--settings", "s.json", "--settings", "t.json", "--router", "a" },
          "--settings given twice (see portloom-cli --help)" },
        { { "restore", "--settings", "s.json", "--router", "a" },
          "--settings does not go with restore, which writes the factory assignment (see portloom-cli --help)" },
        { { "script" }, "script needs either --settings FILE or --restore (see portloom-cli --help)" },
        { { "script", "--settings", "s.json", "--restore" },
          "script needs either --settings FILE or --restore (see portloom-cli --help)" },
        { { "script", "--restore", "--router", "a" },
          "--router does not go with script, which contacts no router (see portloom-cli --help)" },
        { { "script", "--settings", "s.json", "--json" },
          "--json does not go with script, which contacts no router (see portloom-cli --help)" },
        { { "script", "--restore", "--json=yes" }, "--json takes no value (see portloom-cli --help)" },
        { { "script", "--restore", "extra" }, "unexpected argument \"extra\" (see portloom-cli --help)" },
        { { "script", "--restore", "--verify" },
          "--verify does not go with script, which contacts no router (see portloom-cli --help)" },
        { { "apply", "--settings", "s.json", "--router", "a", "--verify-timeout", "5" },
          "--verify-timeout limits the read-back of --verify; give --verify too (see portloom-cli --help)" },
        { { "restore", "--router", "a", "--verify", "--verify-timeout", "0" },
          "--verify-timeout must be a whole number of seconds from 1 to 86400 (see portloom-cli --help)" },
        { { "restore", "--router", "a", "--verify=1" }, "--verify takes no value (see portloom-cli --help)" },
        { { "restore", "--router", "a", "--no-reboot=" }, "--no-reboot takes no value (see portloom-cli --help)" },
        { { "restore", "--router", "a", "--jsn=1" }, "unknown option \"--jsn\" (see portloom-cli --help)" },
        { { "script", "--restore", "--allow-public" },
          "--allow-public does not go with script, which contacts no router (see portloom-cli --help)" },
        { { "read", "--router", "a", "--settings", "s.json" },
          "--settings does not go with read, which changes nothing (see portloom-cli --help)" },
        { { "read", "--router", "a", "--wait-back", "60" },
          "--wait-back does not go with read, which changes nothing (see portloom-cli --help)" },
        { { "read" }, "no router named; give --router HOST[:PORT] or --routers FILE (see portloom-cli --help)" },
        { { "plan", "--router", "a" }, "plan needs either --settings FILE or --restore (see portloom-cli --help)" },
        { { "plan", "--restore", "--router", "a", "--backup", "b" },
          "--backup does not go with plan, which changes nothing (see portloom-cli --help)" },
        { { "plan", "--settings", "s.json", "--router", "a", "--verify" },
          "--verify does not go with plan, which changes nothing (see portloom-cli --help)" },
        { { "apply", "--settings", "s.json", "--router", "a", "--backup", "b", "--backup", "c" },
          "apply and restore write to one backup directory; --backup names 2 (see portloom-cli --help)" },
        { { "restore", "--backup", "b", "c", "d", "--router", "a" },
          "apply and restore write to one backup directory; --backup names 3 (see portloom-cli --help)" },
        { { "rollback", "--backup", "a.json", "b.json", "--no-reboot", "c.json" },
          "unexpected argument \"c.json\" (see portloom-cli --help)" },
        { { "apply", "--settings", "s.json", "--router", "a", "--backup=" },
          "--backup needs a file name (see portloom-cli --help)" },
        { { "restore", "--router", "a", "--no-reboot", "--wait-back", "60" },
          "--wait-back waits for the router's return from the reboot; it does not go with --no-reboot (see "
          "portloom-cli --help)" },
        { { "restore", "--router", "a", "--keep-macs" },
          "--keep-macs does not go with restore, which writes no MAC addresses (see portloom-cli --help)" },
        { { "script", "--settings", "s.json", "--keep-macs" },
          "--keep-macs does not go with script, which contacts no router (see portloom-cli --help)" },
        { { "rollback", "--password-file", "pw" },
          "rollback needs --backup FILE, the backup an apply or restore wrote; may repeat (see portloom-cli --help)" },
        { { "rollback", "--backup", "f", "--router", "a" },
          "--router does not go with rollback, which takes the routers from its backup files (see portloom-cli "
          "--help)" },
        { { "rollback", "--backup", "f", "--verify" },
          "--verify does not go with rollback, which always reads the values back before the commit (see "
          "portloom-cli --help)" },
        { { "rollback", "--backup", "f", "--wait-back", "0" },
          "--wait-back must be a whole number of seconds from 1 to 86400 (see portloom-cli --help)" },
        { { "rollback", "--backup", "f", "--oldest", "--newest" },
          "--oldest and --newest each pick one backup of a router; give one of them (see portloom-cli --help)" },
        { { "apply", "--settings", "s.json", "--router", "a", "--oldest" },
          "--oldest does not go with apply (see portloom-cli --help)" },
        { { "script", "--restore", "--retry", "again.txt" },
          "--retry does not go with script, which contacts no router (see portloom-cli --help)" },
        { { "read", "--router", "a", "--retry" }, "--retry needs a file name (see portloom-cli --help)" },
    };
    for (const BadArguments &bad : cases) {
        // Names the failing row in the test output; without it a mismatch would show the same
        // source line for whichever row failed.
        std::string joined;
        for (const auto &arg : bad.args)
            joined += arg + " ";
        SCOPED_TRACE(joined);
        // Declared inside the loop so that a message left by an earlier row cannot pass for this
        // one's.
        std::string error;
        EXPECT_FALSE(parseArguments(bad.args, error).has_value());
        // Compares contents, not pointers, because one side is a std::string.
        EXPECT_EQ(bad.message, error);
    }
}

// Accepted command lines, one group per feature. Each result is checked with ASSERT before it is
// used, as reading an empty optional is undefined behaviour.
TEST(Arguments, ApplyToAFleet)
{
    std::string error;
    // Mixes "--name=value" with "--name value", and repeats --router, which adds a router each
    // time, whereas a second --settings is an error in the table above.
    const auto options
        = parseArguments({ "apply", "--settings=s.json", "--router", " 10.0.0.1 ", "--router", "r2.example:2323",
                           "--jobs", "50", "--json", "--timeout", "5", "--edition", "1.6", "--password-file", "pw" },
                         error);
    ASSERT_TRUE(options.has_value()) << error;
    EXPECT_EQ(CliOptions::Command::Apply, options->command);
    EXPECT_EQ("s.json", options->settingsFile);
    ASSERT_EQ(2u, options->routers.size());
    EXPECT_EQ("10.0.0.1", options->routers[0].text);
    // No port was written, so 23 is filled in; the next router shows that a written port, 2323,
    // takes its place.
    EXPECT_EQ((RouterAddress { "10.0.0.1", 23 }), options->routers[0].address);
    EXPECT_EQ((RouterAddress { "r2.example", 2323 }), options->routers[1].address);
    EXPECT_EQ(50, options->jobs);
    EXPECT_TRUE(options->json);
    EXPECT_EQ(5, options->timeoutSeconds);
    EXPECT_EQ(Edition::V1_6, options->edition);
    EXPECT_EQ("pw", options->passwordFile);
    // Neither flag was on this command line, so both must be off unless asked for.
    EXPECT_FALSE(options->verify);
    EXPECT_FALSE(options->allowPublic);

    const auto verified = parseArguments({ "restore", "--router", "a", "--verify", "--allow-public" }, error);
    ASSERT_TRUE(verified.has_value()) << error;
    EXPECT_TRUE(verified->verify);
    EXPECT_TRUE(verified->allowPublic);
    // The limit that applies when --verify comes without --verify-timeout.
    EXPECT_EQ(30, verified->verifyTimeoutSeconds);
    // The limit stands before the --verify it depends on. The check that the two go together
    // therefore has to wait until the whole line is read; done at the option itself, it would
    // refuse this valid order.
    const auto limited
        = parseArguments({ "apply", "--settings", "s", "--router", "a", "--verify-timeout=5", "--verify" }, error);
    ASSERT_TRUE(limited.has_value()) << error;
    EXPECT_EQ(5, limited->verifyTimeoutSeconds);

    // Although --backup can take several names, the list ends at the next word that is an option:
    // "dir" is the one directory, and --verify is read as a flag.
    const auto backedUp = parseArguments(
        { "apply", "--settings", "s", "--router", "a", "--backup", "dir", "--verify", "--wait-back", "120" }, error);
    ASSERT_TRUE(backedUp.has_value()) << error;
    EXPECT_EQ(std::vector<std::string> { "dir" }, backedUp->backups);
    EXPECT_EQ(120, backedUp->waitBackSeconds);

    // Several files after one --backup (a shell's backups/*.json), and --backup again.
    const auto rollback = parseArguments(
        { "rollback", "--backup", "a.json", "--backup=b.json", "c.json", "d.json", "--no-reboot" }, error);
    // Four files come from two --backup options, the second of which begins with the "=" form and
    // runs on over the following words.
    ASSERT_TRUE(rollback.has_value()) << error;
    EXPECT_EQ(CliOptions::Command::Rollback, rollback->command);
    // The names keep the order of the command line, across both options.
    EXPECT_EQ((std::vector<std::string> { "a.json", "b.json", "c.json", "d.json" }), rollback->backups);
    EXPECT_FALSE(rollback->reboot);
    // Rollback is complete without --router, which the other router commands need; the table above
    // shows it refusing the option, since its backup files name the routers.
    EXPECT_TRUE(rollback->routers.empty());
    EXPECT_FALSE(rollback->oldest || rollback->newest);
    EXPECT_TRUE(rollback->retryFile.empty());
    // The file list ends at --oldest here, so "again.txt" can only go to --retry and is not taken
    // for a third backup.
    const auto oldest
        = parseArguments({ "rollback", "--backup", "a.json", "b.json", "--oldest", "--retry", "again.txt" }, error);
    ASSERT_TRUE(oldest.has_value()) << error;
    EXPECT_TRUE(oldest->oldest && !oldest->newest);
    EXPECT_EQ("again.txt", oldest->retryFile);

    const auto plan = parseArguments({ "plan", "--restore", "--router", "a" }, error);
    ASSERT_TRUE(plan.has_value()) << error;
    EXPECT_EQ(CliOptions::Command::Plan, plan->command);
    // For plan, --restore is a flag that picks the factory assignment in place of a settings file;
    // it does not change the command to restore.
    EXPECT_TRUE(plan->restoreScript);

    // Help wins over everything else wrong with the line: --bogus is unknown and stands first, and
    // apply has neither settings nor a router, yet the result is a success with the command Help.
    const auto help = parseArguments({ "apply", "--bogus", "--help" }, error);
    ASSERT_TRUE(help.has_value());
    EXPECT_EQ(CliOptions::Command::Help, help->command);
}

TEST(Arguments, RoutersFileSkipsBlanksAndComments)
{
    std::vector<RouterTarget> routers;
    std::string error;
    EXPECT_TRUE(parseRouterList("# cafés\n10.0.0.1\r\n\n  10.0.0.2:2323  # back room\n\t\n\t10.0.0.3:23\t# tabbed\n",
                                "fleet.txt", routers, error));
    ASSERT_EQ(3u, routers.size());
    EXPECT_EQ("10.0.0.1", routers[0].text);
    EXPECT_EQ("fleet.txt:2", routers[0].origin);
    EXPECT_EQ("10.0.0.2:2323", routers[1].text);
    EXPECT_EQ("10.0.0.3:23", routers[2].text);
    EXPECT_EQ((RouterAddress { "10.0.0.3", 23 }), routers[2].address);
    EXPECT_EQ("fleet.txt:6", routers[2].origin);

    EXPECT_FALSE(parseRouterList("10.0.0.1\n10.0.0.300\n", "fleet.txt", routers, error));
    EXPECT_EQ("fleet.txt:2: \"10.0.0.300\" is not a router address; allowed: HOST or HOST:PORT, port 1..65535", error);
}

// The same HOST:PORT once the address is read: the port 23 given or not, a host name in any case.
TEST(Arguments, RepeatedRoutersAreKeptOnce)
{
    std::vector<RouterTarget> routers;
    std::string error;
    ASSERT_TRUE(parseRouterList("10.0.0.1\nRouter.LAN:2323\n10.0.0.1:23\n10.0.0.2\nrouter.lan:2323\nrouter.lan\n",
                                "fleet.txt", routers, error));
    // Stands for a router given on the command line beside the file. It is built by hand, so its
    // address is already parsed and its origin is the option's name instead of a file and line.
    routers.push_back({ "10.0.0.1", { "10.0.0.1", 23 }, "--router", nullptr, std::nullopt });
    // Seven entries go in and four stay. The vector itself is changed, so the loop below reads
    // what is left.
    const std::vector<std::string> warnings = dropRepeatedRouters(routers);
    std::vector<std::string> kept;
    for (const RouterTarget &router : routers)
        kept.push_back(router.text);
    EXPECT_EQ((std::vector<std::string> { "10.0.0.1", "Router.LAN:2323", "10.0.0.2", "router.lan" }), kept);
    EXPECT_EQ((std::vector<std::string> {
                  "10.0.0.1:23 is named 3 times (fleet.txt:1, fleet.txt:3, --router); it is worked on once",
                  "Router.LAN:2323 is named 2 times (fleet.txt:2, fleet.txt:5); it is worked on once" }),
              warnings);
    // The rollback's refusal of two backups of one router asks the same question.
    EXPECT_EQ(sameRouterKey({ "Router.LAN", 2323 }), sameRouterKey({ "router.lan", 2323 }));
    // The port is part of the key: one host on two ports counts as two routers.
    EXPECT_NE(sameRouterKey({ "router.lan", 2323 }), sameRouterKey({ "router.lan", 23 }));
}

// A password kept in a file usually has a line end that is not part of it; firstLine cuts there
// and drops whatever follows.
TEST(Password, FirstLineWithoutItsEnd)
{
    // Both characters of a CR LF end must go; a CR left behind would become part of the password.
    EXPECT_EQ("s3cret", firstLine("s3cret\r\nsecond\n"));
    EXPECT_EQ("s3cret", firstLine("s3cret\n"));
    EXPECT_EQ("s3cret", firstLine("s3cret"));
    // Blanks are kept, unlike around a router address, because they may belong to the password.
    EXPECT_EQ(" spaced ", firstLine(" spaced \n"));
    // An empty first line gives an empty result; the search does not move on to the next line that
    // has text.
    EXPECT_EQ("", firstLine("\nsecond"));
}

} // namespace
