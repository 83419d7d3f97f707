/*
 * Drives a router login dialogue with made-up deliveries of router output and checks, byte for
 * byte, what it types back and which outcomes it reports. Each delivery goes in through
 * tnGateDataAvailable; the answers pass through a fake output that buffers lines and logs them per
 * flush, while boxes or outcomes go to the same log, so one vector comparison covers content and
 * order. Fixtures add up: a plain login, then verifying set values before the commit, then
 * read-only, backup, revert and rollback runs. Those modes are set before the first delivery. The
 * helpers for line splitting, classification, the commit status and GBK conversion are also tested
 * alone.
 */
#include "DialogueBoxes.h"
#include "DrivenDialogue.h"
#include "RouterDialogue.h"
#include "ScriptedMessageBoxes.h"
#include "TypedValues.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace {

/// Records what the dialogue sends, with the boxes, in one event log: "write:<bytes>" per flush that wrote
/// something and "box:<caption>" per box.
class FakeOutput : public DialogueOutput
{
public:
    // Keeps a reference, so the log must outlive this object; the fixtures declare their log
    // before the output for that reason.
    explicit FakeOutput(std::vector<std::string> &log)
        : m_log(log)
    {
    }

    // Read by both SendCmd and flush, so closing it between the two also loses lines that were
    // already accepted.
    bool open = true;
    int linesBeforeClose = -1; ///< the connection closes after this many lines (never when negative)
    bool writeFails = false;

    // Accepts a line into the pending buffer with its '\r'; nothing reaches the log until flush,
    // which is how the tests can tell one write of three lines from three writes.
    bool SendCmd(std::string_view line) override
    {
        // Tested before the line is taken: with linesBeforeClose at 1, the first call buffers its
        // line and counts down to 0, and the second call closes the connection and returns false.
        if (linesBeforeClose == 0)
            open = false;
        if (!open)
            return false;
        // A negative count is left alone, so it can't drift to 0 and close a connection meant to
        // stay open.
        if (linesBeforeClose > 0)
            --linesBeforeClose;
        m_pending.append(line).push_back('\r');
        return true;
    }

    // Turns everything buffered since the last flush into one log entry. With nothing pending it
    // logs nothing and only reports whether the connection is open, so an empty script still
    // counts as sent.
    bool flush() override
    {
        if (m_pending.empty())
            return open;
        // The buffer is emptied before the failure check, so bytes of a failed write are dropped
        // and can't show up in a later entry.
        const std::string bytes = std::exchange(m_pending, {});
        if (!open || writeFails)
            return false;
        m_log.push_back("write:" + bytes);
        return true;
    }

private:
    std::vector<std::string> &m_log;
    std::string m_pending;
};

// Member order matters here: output refers to log and listener refers to boxes, so each is
// declared after what it refers to.
struct DialogueFixture : testing::Test
{
    std::vector<std::string> log;
    FakeOutput output { log };
    ScriptedMessageBoxes boxes;
    DialogueBoxes listener { boxes };
    // The default script has three lines, which lets a connection close in the middle of it; tests
    // that need another script assign slCmd or the whole object.
    CommandScript script { { "nvram set a=\"1\"", "nvram commit", "reboot" }, {} };
    std::string password = "secret";

    DialogueFixture()
    {
        // Boxes are logged while they are open, in the same vector as the writes, so a test can
        // prove that the bytes went out before the user saw the box.
        boxes.whileOpen = [this](const ScriptedMessageBoxes::Box &box) { log.push_back("box:" + box.caption); };
    }

    // Builds a new dialogue per call, so login state doesn't carry over, but the log and the boxes
    // do: a test that calls this repeatedly clears them itself.
    std::vector<std::string> run(std::vector<std::string> deliveries, Edition edition = Edition::V1_8)
    {
        DrivenDialogue dialogue(
            edition, script, [this] { return password; }, output, listener);
        for (const std::string &delivery : deliveries)
            dialogue.tnGateDataAvailable(delivery);
        return log;
    }

    /// As run(), once the login prompt was answered on a working connection; the log starts after that answer.
    std::vector<std::string> runAfterUser(std::vector<std::string> deliveries, Edition edition = Edition::V1_8)
    {
        DrivenDialogue dialogue(
            edition, script, [this] { return password; }, output, listener);
        // The failure settings are put aside while the login prompt is answered and restored right
        // after. Otherwise a linesBeforeClose of 1 would be used up by "root" and the failure
        // would hit before the step under test.
        const auto broken = std::tuple(output.open, output.linesBeforeClose, output.writeFails);
        std::tie(output.open, output.linesBeforeClose, output.writeFails) = std::tuple(true, -1, false);
        dialogue.tnGateDataAvailable("login: ");
        std::tie(output.open, output.linesBeforeClose, output.writeFails) = broken;
        // Drops the "write:root\r" entry, so the expected logs hold just the reactions to the
        // given deliveries.
        log.clear();
        for (const std::string &delivery : deliveries)
            dialogue.tnGateDataAvailable(delivery);
        return log;
    }
};

using Log = std::vector<std::string>;

} // namespace

TEST_F(DialogueFixture, AnswersPromptsAndTypesTheScriptInOneWriteBeforeTheSuccessBox)
{
    // The three script lines share one "write:" entry because they are flushed together, and the
    // box entry comes last: success is reported after the write.
    EXPECT_EQ(
        run({ "\r\nrouter login: ", "Password: ", "\r\n\r\nBusyBox v1.2 built-in shell (ash)\r\n# " }),
        (Log { "write:root\r", "write:secret\r", "write:nvram set a=\"1\"\rnvram commit\rreboot\r", "box:提示信息" }));
    EXPECT_EQ(boxes.boxes.at(0).text, "WAYOS多WAN设置成功，系统正在重启");
    EXPECT_EQ(boxes.boxes.at(0).icon, MessageBoxes::Icon::Information);
}

TEST_F(DialogueFixture, ReactionsOfOneDeliveryGoOutTogether)
{
    // Both answers are buffered while the lines of the delivery are handled and flushed at its
    // end, hence one entry with two '\r' in it.
    EXPECT_EQ(run({ "login: \r\nPassword: " }), (Log { "write:root\rsecret\r" }));
}

TEST_F(DialogueFixture, WrongPasswordShowsTheBoxOnceAndAnswersNothingMore)
{
    // The refusal arrives in the same delivery as the password prompt, yet the password is logged
    // before the box: what is buffered is flushed before the outcome is reported. The login prompt
    // behind the refusal, and both later deliveries, get no answer.
    EXPECT_EQ(run({ "login: ", "Password: \r\nLogin incorrect\r\nrouter login: ", "Password: ", "BusyBox" }),
              (Log { "write:root\r", "write:secret\r", "box:密码错误" }));
    EXPECT_EQ(boxes.boxes.at(0).text, "WAYOS的管理密码错误，请重新输入");
    EXPECT_EQ(boxes.boxes.at(0).icon, MessageBoxes::Icon::Error);
}

// Router transcripts, one delivery per string, and every byte the dialogue answers: each prompt is answered once,
// in the login's order, and nothing the router says out of that order gets the user name, the password or the
// script.
TEST_F(DialogueFixture, LoginFollowsItsOrder)
{
    // The expected log entry for the whole script; inside this test the name hides the fixture's
    // CommandScript.
    const std::string script = "write:nvram set a=\"1\"\rnvram commit\rreboot\r";
    struct Case
    {
        const char *name;
        std::vector<std::string> deliveries;
        Log expected;
    };
    // What a marker does depends on the step reached. "BusyBox" in a banner before the user name
    // types nothing, while right after "root" it counts as the greeting, even with no password
    // asked. "Login incorrect" counts between the user name and the greeting: earlier it is
    // skipped and the login goes on, later it is ignored.
    const std::vector<Case> cases = {
        { "BusyBox banner before the login",
          { "WAYOS router (BusyBox v1.12.1)\r\n", "router login: ", "Password: ", "\r\nBusyBox v1.12.1 (ash)\r\n# " },
          { "write:root\r", "write:secret\r", script, "box:提示信息" } },
        { "banner and login prompt in one delivery",
          { "WAYOS router (BusyBox v1.12.1)\r\nrouter login: ", "Password: " },
          { "write:root\r", "write:secret\r" } },
        { "Password after the greeting",
          { "login: ", "Password: ", "BusyBox v1.12.1\r\nPlease change the default Password\r\n# ", "Password: " },
          { "write:root\r", "write:secret\r", script, "box:提示信息" } },
        { "Login incorrect, then a new prompt",
          { "login: ", "Password: ", "\r\nLogin incorrect\r\n", "router login: ", "Password: ", "BusyBox" },
          { "write:root\r", "write:secret\r", "box:密码错误" } },
        { "closed right after the password", { "login: ", "Password: " }, { "write:root\r", "write:secret\r" } },
        { "prompt one byte per delivery", { "l", "o", "g", "i", "n", ":", " " }, { "write:root\r" } },
        { "root let in without a password", { "login: ", "BusyBox" }, { "write:root\r", script, "box:提示信息" } },
        { "login prompt twice", { "login: ", "login: ", "Password: " }, { "write:root\r", "write:secret\r" } },
        { "password prompt before the login",
          { "Password: ", "login: ", "Password: " },
          { "write:root\r", "write:secret\r" } },
        { "password prompt twice", { "login: ", "Password: ", "Password: " }, { "write:root\r", "write:secret\r" } },
        { "Login incorrect before the user name", { "Login incorrect\r\n", "login: " }, { "write:root\r" } },
        { "Login incorrect after the greeting",
          { "login: ", "BusyBox\r\n", "Login incorrect\r\n" },
          { "write:root\r", script, "box:提示信息" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        EXPECT_EQ(run(c.deliveries), c.expected);
    }
}

// Each row is a single line holding several markers, and one alone decides what the line means.
// "login Password BusyBox" counts as a login prompt, and since that was already answered the line
// gets nothing: the password marker behind it isn't tried as a second choice.
TEST_F(DialogueFixture, MarkersAreTriedInOrderAndCaseSensitively)
{
    // Right after the user name, where a password prompt, a greeting and "Login incorrect" all count.
    const std::vector<std::pair<std::string, Log>> cases = {
        { "Login incorrect login Password BusyBox", { "box:密码错误" } },
        { "login Password BusyBox", {} },
        { "Password BusyBox", { "write:secret\r" } },
        { "LOGIN: password: busybox VISION Login Incorrect", {} },
        { "", {} },
    };
    for (const auto &[delivery, expected] : cases) {
        SCOPED_TRACE(delivery);
        EXPECT_EQ(runAfterUser({ delivery }), expected);
    }
}

// Precedence goes by marker, not by position in the line: "Password: login" is a login prompt
// although "Password" comes first, and "BusyBox v1.01 Password" is a password prompt. Matching is
// case-sensitive, so "Login" alone is nothing. The editions part on "Vision", a greeting in V1_8
// alone.
TEST(Classify, OneLineByEdition)
{
    struct Case
    {
        std::string line;
        RouterSays v18;
        RouterSays v16;
    };
    const std::vector<Case> cases = {
        { "Login incorrect", RouterSays::LoginIncorrect, RouterSays::LoginIncorrect },
        { "Login incorrect login Password BusyBox Vision", RouterSays::LoginIncorrect, RouterSays::LoginIncorrect },
        { "router login: ", RouterSays::LoginPrompt, RouterSays::LoginPrompt },
        { "Password: login", RouterSays::LoginPrompt, RouterSays::LoginPrompt },
        { "Password: ", RouterSays::PasswordPrompt, RouterSays::PasswordPrompt },
        { "BusyBox v1.01 Password", RouterSays::PasswordPrompt, RouterSays::PasswordPrompt },
        { "BusyBox v1.01 (2010.01.01) Built-in shell (ash)", RouterSays::ShellGreeting, RouterSays::ShellGreeting },
        { "Vision shell", RouterSays::ShellGreeting, RouterSays::Nothing },
        { "LOGIN: password: busybox VISION Login Incorrect", RouterSays::Nothing, RouterSays::Nothing },
        { "Login", RouterSays::Nothing, RouterSays::Nothing },
        { "", RouterSays::Nothing, RouterSays::Nothing },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(classify(c.line, Edition::V1_8), c.v18);
        EXPECT_EQ(classify(c.line, Edition::V1_6), c.v16);
    }
}

TEST_F(DialogueFixture, TheWrongPasswordLeavesTheRestOfItsDeliveryUnanswered)
{
    // A terminal program gives up at the first refusal instead of sending "root" again: so does the dialogue.
    struct Stopping : DialogueListener
    {
        // Refers to the fixture's log, so outcomes line up with the writes of the fake output.
        std::vector<std::string> &log;
        explicit Stopping(std::vector<std::string> &log)
            : log(log)
        {
        }
        void dialogueOutcome(const DialogueEvent &event) override
        {
            // Any outcome besides the refusal is logged too, as "outcome:other", so a second
            // report after the first would break the comparison below.
            log.push_back(event.outcome == DialogueOutcome::WrongPassword ? "outcome:wrong password" : "outcome:other");
        }
    } stopping { log };
    DrivenDialogue dialogue(
        Edition::V1_8, script, [this] { return password; }, output, stopping);
    dialogue.tnGateDataAvailable("login: ");
    // Behind the refusal stand both a login prompt and a greeting in the same delivery; answering
    // either would add a "root" or script entry to the log.
    dialogue.tnGateDataAvailable("Password: \r\nLogin incorrect\r\nrouter login: \r\nBusyBox");
    EXPECT_EQ(log, (Log { "write:root\r", "write:secret\r", "outcome:wrong password" }));
}

TEST_F(DialogueFixture, OutcomesInTheOrderTheRouterCausedThem)
{
    // Three things here could report an outcome and one does: the refusal comes before the user
    // name was sent, and the second greeting comes after the script was typed.
    run({ "Login incorrect\r\nlogin: ", "BusyBox", "BusyBox" });
    EXPECT_EQ(listener.outcomes, (std::vector { DialogueOutcome::ScriptSent }));
    // runAfterUser reopens the connection for the login prompt and puts this setting back
    // afterwards, so the loss is met at the greeting. The listener gathers outcomes over both
    // runs, which is why the last one is checked.
    output.open = false;
    runAfterUser({ "BusyBox" });
    EXPECT_EQ(listener.outcomes.back(), DialogueOutcome::Disconnected);
}

// Prompts and the greeting cut anywhere, down to a byte per delivery, are answered as when whole, once each: what
// matched is not matched again as the rest of its line arrives (the router's echo of "root" after "login: ").
TEST_F(DialogueFixture, PromptSplitAcrossDeliveriesIsAnsweredOnce)
{
    // The log that the same exchange gives when its prompts arrive in one piece; both ways of
    // cutting it below must end in exactly this.
    const Log whole { "write:root\r", "write:secret\r", "write:nvram set a=\"1\"\rnvram commit\rreboot\r",
                      "box:提示信息" };
    // Besides the markers, a line end is cut as well: '\r' ends one delivery and '\n' starts the
    // next. The echoed "root" continues the line of the prompt that was already answered.
    EXPECT_EQ(run({ "\r\nrouter lo", "gin: ", "root\r", "\nPassw", "ord: ", "\r\n\r\nBusy", "Box v1.2 (ash)\r\n# " }),
              whole);
    log.clear();
    const std::string exchange = "\r\nrouter login: root\r\nPassword: \r\n\r\nBusyBox v1.2 built-in shell (ash)\r\n# ";
    std::vector<std::string> bytes;
    // Makes one string of length 1 per byte, so every marker and every CR LF pair is spread over
    // several deliveries.
    for (const char byte : exchange)
        bytes.emplace_back(1, byte);
    EXPECT_EQ(run(bytes), whole);
}

TEST_F(DialogueFixture, APromptAtTheStartOfALongLineIsAnswered)
{
    // The prompt, then far more than a prompt's line without a line end, in one delivery or two.
    const std::string rest(5000, 'x');
    EXPECT_EQ(run({ "login: " + rest }), (Log { "write:root\r" }));
    log.clear();
    // Here the prompt sits in the middle of a line of 15014 bytes: 7 + 5000 in the first delivery,
    // then 5000 + 7 + 5000. It must be found with long text both before and after it.
    EXPECT_EQ(run({ "banner " + rest, rest + "login: " + rest }), (Log { "write:root\r" }));
}

TEST(CommitAnswer, FindsTheStatusOnlyInTheShellsOutput)
{
    const CommitAnswer commit(555555555);
    // The typed line holds "PLC_%d" and an arithmetic expression, so the router's echo of it can't
    // contain "PLC_555555555_". That text comes into being when the shell runs printf, and so it
    // marks real output.
    EXPECT_EQ(commit.line(),
              "nvram commit; printf 'PLC_%d_%d_%s_%s_\\n' $((555555555*1)) $? "
              "\"$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)\" \"$(cat /proc/uptime 2>/dev/null)\"");
    struct Case
    {
        const char *name;
        std::vector<std::string> deliveries;
        std::optional<int> status;
        // Stays empty in the rows where no boot identity is expected, matching the "" used below
        // when boot() has nothing.
        std::string bootId = "";
    };
    // A status counts once its line has ended, with '\r' alone being enough: "PL", "C_5555",
    // "55555_12", "7", "\r" gives 127. Four digits, no digit or another run's number give nothing.
    // In "PLC_555555555_PLC_555555555_3" the first marker leads nowhere and the search picks up
    // the second, giving 3. An identity of 300 characters makes the whole line count for nothing,
    // status included.
    const Case cases[] = {
        { "ok", { "PLC_555555555_0\r\n" }, 0 },
        { "with the boot identity", { "PLC_555555555_0_0b0e-1d_", "12.5 3.0_\r\n" }, 0, "0b0e-1d" },
        { "failed, no identity offered", { "PLC_555555555_1___\n" }, 1 },
        { "an identity that never ends", { "PLC_555555555_0_" + std::string(300, 'a') + "_\r\n" }, std::nullopt },
        { "failed, bare LF", { "nvram: commit failed\nPLC_555555555_1\n" }, 1 },
        { "split anywhere", { "# nvram commit; printf 'PLC_%d_%d\\n' $((555555555*1)) $?\r\nPL", "C_5555", "55555_12",
                              "7", "\r" },
          127 },
        { "the echo alone", { "nvram commit; printf 'PLC_%d_%d\\n' $((555555555*1)) $?\r\n# " }, std::nullopt },
        { "another run's", { "PLC_555555556_0\r\n" }, std::nullopt },
        { "no line end yet", { "PLC_555555555_0" }, std::nullopt },
        { "not a status", { "PLC_555555555_x\r\nPLC_555555555_1234\r\nPLC_555555555_\r\n" }, std::nullopt },
        { "a false start before it", { "PLC_555555555_PLC_555555555_3\r\n" }, 3 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CommitAnswer answer(555555555);
        bool done = false;
        // Keeps the result of the last take, which must be true exactly when a status was found,
        // whichever delivery completed it.
        for (const std::string &delivery : c.deliveries)
            done = answer.take(delivery);
        EXPECT_EQ(done, c.status.has_value());
        EXPECT_EQ(answer.status(), c.status);
        // boot() is checked before it is read, since it may be empty even when a status was found.
        EXPECT_EQ(answer.boot() ? answer.boot()->bootId : "", c.bootId);
    }
}

TEST_F(DialogueFixture, VisionGreetsOnlyInEdition18)
{
    EXPECT_EQ(runAfterUser({ "Vision shell\r\n" }, Edition::V1_6), Log {});
    EXPECT_EQ(runAfterUser({ "Vision shell\r\n" }, Edition::V1_8),
              (Log { "write:nvram set a=\"1\"\rnvram commit\rreboot\r", "box:提示信息" }));
}

// The script gives no write entry because flush has nothing pending, but the success box still
// comes. The empty password does give one, because its '\r' alone makes the buffer non-empty. The
// prompt here also lacks the blank after its colon.
TEST_F(DialogueFixture, EmptyScriptStillReportsSuccessAndEmptyPasswordSendsTheLineEnd)
{
    script.slCmd.clear();
    password.clear();
    EXPECT_EQ(runAfterUser({ "Password:", "BusyBox" }), (Log { "write:\r", "box:提示信息" }));
}

TEST_F(DialogueFixture, ScriptAndPasswordAreReadWhenThePromptsArrive)
{
    // Built before the password and the script change, so the expected log holds only if the
    // dialogue asks the callback at the prompt and reads the caller's script at the greeting
    // instead of keeping early copies. Other tests and fixtures rely on this when they assign a
    // script after building the dialogue.
    DrivenDialogue dialogue(
        Edition::V1_8, script, [this] { return password; }, output, listener);
    password = "changed";
    dialogue.tnGateDataAvailable("login: ");
    dialogue.tnGateDataAvailable("Password: ");
    script.slCmd = { "echo late" };
    dialogue.tnGateDataAvailable("BusyBox");
    EXPECT_EQ(log, (Log { "write:root\r", "write:changed\r", "write:echo late\r", "box:提示信息" }));
}

// A password changed into one with a line break after the connect is never typed: its second line would run at the
// root shell.
TEST_F(DialogueFixture, PasswordWithALineBreakIsNotTypedAtItsPrompt)
{
    // The third string is given its length, 3, because building it from the bare literal would
    // stop at the NUL and leave a harmless "a".
    for (const std::string &bad :
         { std::string("tolvi\nnvram set pasted_line=1"), std::string("tolvi\r"), std::string("a\0b", 3) }) {
        SCOPED_TRACE(bad);
        password = bad;
        log.clear();
        boxes.boxes.clear();
        // The password is refused before anything is typed, with the same box as a wrong password,
        // and the greeting that follows no longer gets the script.
        EXPECT_EQ(run({ "login: ", "Password: ", "BusyBox" }), (Log { "write:root\r", "box:密码错误" }));
    }
}

TEST_F(DialogueFixture, PasswordGoesOutAsGbk)
{
    password = "pass中文";
    // The ASCII part stays as it is and the two Chinese characters go out as two bytes each, D6 D0
    // and CE C4, followed by the line end.
    EXPECT_EQ(runAfterUser({ "Password: " }), (Log { "write:pass\xD6\xD0\xCE\xC4\r" }));
}

TEST_F(DialogueFixture, ConnectionLostWhileTypingIsReportedAndStopsTheDelivery)
{
    // The three rows fail at different places: SendCmd refuses the first line; SendCmd accepts one
    // line and refuses the second; SendCmd accepts all three and flush fails. None leaves a write
    // entry, because in the second row the accepted line is still pending when the connection
    // closes.
    struct Case
    {
        const char *name;
        bool open;
        int linesBeforeClose;
        bool writeFails;
    };
    for (const Case &c : { Case { "closed before the greeting", false, -1, false },
                           Case { "closed after one line", true, 1, false }, Case { "write fails", true, -1, true } }) {
        SCOPED_TRACE(c.name);
        log.clear();
        boxes.boxes.clear();
        output.open = c.open;
        output.linesBeforeClose = c.linesBeforeClose;
        output.writeFails = c.writeFails;
        // The login prompt after the greeting must not be answered: the delivery stops at the failure.
        EXPECT_EQ(runAfterUser({ "BusyBox\r\nPassword: " }), Log { "box:连接错误" });
        // Must hold before the box is indexed, and shows that one loss gives one box, however many
        // script lines were still to come.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "与WAYOS路由器的连接已断开，设置未完成");
        EXPECT_EQ(boxes.boxes[0].icon, MessageBoxes::Icon::Error);
    }
}

// A second line with the shell marker (a banner after the greeting, the echo of a value) types nothing: one script
// and one box per login.
TEST_F(DialogueFixture, TheScriptIsTypedOncePerLogin)
{
    // A one-line script makes a repetition easy to see: three lines with the marker, in two
    // deliveries, must give a single "write:x\r".
    script.slCmd = { "x" };
    EXPECT_EQ(runAfterUser({ "BusyBox\r\nBusyBox", "Enter 'help' for BusyBox commands\r\n# " }),
              (Log { "write:x\r", "box:提示信息" }));
}

// A line ends at '\r', and a '\n' directly after it belongs to that end. A '\n' anywhere else
// stays in the text: "a\r\n\nb" gives "a" and "\nb". A line end at the very end opens no further
// empty line, so "a\r\n" is one line, while "\r\r" is two empty ones.
TEST(SplitDelivery, Lines)
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        { "", {} },
        { "login: ", { "login: " } },
        { "a\rb", { "a", "b" } },
        { "a\r\nb", { "a", "b" } },
        { "a\r\n", { "a" } },
        { "a\r", { "a" } },
        { "a\r\n\r\nb", { "a", "", "b" } },
        { "\r\n", { "" } },
        { "\r\r", { "", "" } },
        { "a\r\n\nb", { "a", "\nb" } },
        { "a\nb\r\nc", { "a\nb", "c" } },
        { "\n", { "\n" } },
        { "a\n\r", { "a\n" } },
        { "a\r\r\nb", { "a", "", "b" } },
        { "Login incorrect\r\nrouter login: ", { "Login incorrect", "router login: " } },
    };
    for (const auto &[delivery, lines] : cases) {
        // Printed in escaped form, since these rows differ mostly in control characters that would
        // be invisible in a failure message.
        SCOPED_TRACE(testing::PrintToString(delivery));
        EXPECT_EQ(splitDelivery(delivery), lines);
    }
}

// Input that GBK can't hold must not fail the conversion or swallow its neighbours: each such
// character or stray byte becomes one '?', and the text around it is kept.
TEST(Utf8ToGbk, ConvertsAndMarksWhatGbkCannotHold)
{
    EXPECT_EQ(utf8ToGbk("admin 123!~"), "admin 123!~");
    EXPECT_EQ(utf8ToGbk("中文"), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(utf8ToGbk(""), "");
    // A valid four-byte character without a GBK form becomes one '?', not four. The literal is
    // split because a following "b" would otherwise be read as another digit of the hex escape.
    EXPECT_EQ(utf8ToGbk("a\xF0\x9F\x98\x80"
                        "b"),
              "a?b");
    // Two kinds of malformed UTF-8: FF can't occur at all, and E4 starts a three-byte character
    // that the string ends before completing.
    EXPECT_EQ(utf8ToGbk("a\xFF"
                        "b\xE4"),
              "a?b?");
    // A long input with the two-byte character at its very end: 1003 bytes of UTF-8 must come out
    // as 1002 bytes, with nothing cut off.
    EXPECT_EQ(utf8ToGbk(std::string(1000, 'x') + "中"), std::string(1000, 'x') + "\xD6\xD0");
}

namespace {

// A login whose script is checked before it is committed: the sets are typed with commands that
// read the values back, and the commit waits for a match. The dialogue is a member here, so one
// test can look at it between deliveries.
struct VerifyFixture : DialogueFixture
{
    // The run number appears in the markers around the read-back's output; prefix below spells it
    // out and has to be changed along with it.
    static constexpr std::uint32_t kRun = 123456789;
    // Differs from kRun, so the commit's marker and the read-back's marker share neither prefix
    // nor number.
    static constexpr std::uint32_t kCommitRun = 555555555;
    const std::string prefix = "PLV_123456789_";
    // Refers to members of the base fixture, which are complete by then. The script is replaced
    // later, in the constructor body, which works because the dialogue reads it at the greeting.
    DrivenDialogue dialogue { Edition::V1_8, script, [this] { return password; }, output, listener };

    VerifyFixture()
    {
        // Values a router may well hold: the dialogue's own markers and the shell's separators.
        script = makeScript({ { "a", "1" }, { "b", "login: Password: BusyBox|<,." }, { "a", "2" } }, Quoting::Double,
                            true);
        // Both calls come before the first delivery, so the mode and the run numbers are fixed by
        // the time the greeting starts the typing.
        dialogue.verifyBeforeCommit(kRun);
        dialogue.setCommitRun(kCommitRun);
    }

    /// The login prompt answered; the log starts after it.
    void userSent()
    {
        dialogue.tnGateDataAvailable("login: ");
        log.clear();
    }

    // What the shell prints for the read-back's show up to the end marker, after the echo of its line.
    std::string showStart() const { return "# printf ...\r\n" + prefix + "BEGIN\r\n"; }

    // The expected write at the greeting. The key a is set twice in the script and both sets are
    // typed, but it is read back once, with its last value "2". Neither the commit nor the reboot
    // is part of this write.
    std::string typed() const
    {
        std::string text = "nvram set a=\"1\"\rnvram set b=\"login: Password: BusyBox|<,.\"\rnvram set a=\"2\"\r";
        const ReadBack readBack({ { "a", "2" }, { "b", "login: Password: BusyBox|<,." } }, kRun);
        for (const std::string &line : readBack.lines())
            text += line + "\r";
        return "write:" + text;
    }
};

} // namespace

TEST_F(VerifyFixture, CommitsOnlyAfterEveryValueReadBackMatches)
{
    dialogue.tnGateDataAvailable("login: ");
    // The "login: " behind the greeting is already shell output and gets no answer.
    dialogue.tnGateDataAvailable("\r\nBusyBox v1.12.1 built-in shell (ash)\r\n# login: ");
    EXPECT_EQ(log, (Log { "write:root\r", typed() }));
    EXPECT_EQ(listener.outcomes, std::vector { DialogueOutcome::ReadBackSent });

    // Inside the read-back nothing is a prompt or a greeting, however it is split.
    dialogue.tnGateDataAvailable(showStart() + "b=login: Password: Busy");
    // The values come back as b, then a, while the script sets a first: the comparison goes by key
    // and not by order. The end marker is cut after "EN", so nothing may be typed yet.
    dialogue.tnGateDataAvailable("Box|<,.\r\na=2\r\n" + prefix + "EN");
    EXPECT_EQ(log.size(), 2u);
    // The end marker is complete now, and the commit goes out without the reboot, even though the
    // same delivery goes on with two more markers.
    dialogue.tnGateDataAvailable("D\r\n# login: BusyBox\r\n");
    const std::string commit = "write:" + CommitAnswer(kCommitRun).line() + "\r";
    EXPECT_EQ(log, (Log { "write:root\r", typed(), commit }));
    EXPECT_EQ(listener.outcomes, (std::vector { DialogueOutcome::ReadBackSent, DialogueOutcome::CommitSent }));
    // Stops the test here if there is no read-back, because the next line dereferences it.
    ASSERT_NE(dialogue.readBack(), nullptr);
    EXPECT_TRUE(dialogue.readBack()->differences().empty());

    // The reboot waits for the commit's status: its echo shows no marker, whatever else comes, however split.
    dialogue.tnGateDataAvailable(CommitAnswer(kCommitRun).line() + "\r\n# login: PLC_555");
    // The marker is put together from "PLC_555", "555555_" and "0\r\n". Up to here the status
    // itself is missing, so the log must not grow.
    dialogue.tnGateDataAvailable("555555_");
    EXPECT_EQ(log.size(), 3u);
    dialogue.tnGateDataAvailable("0\r\n# ");
    EXPECT_EQ(log, (Log { "write:root\r", typed(), commit, "write:reboot\r" }));
    // Verified is reported once the commit's status was 0 and the reboot was typed; a matching
    // read-back alone gives CommitSent.
    EXPECT_EQ(listener.outcomes,
              (std::vector { DialogueOutcome::ReadBackSent, DialogueOutcome::CommitSent, DialogueOutcome::Verified }));
    EXPECT_EQ(dialogue.commitStatus(), 0);

    // Done: a later greeting or prompt gets no answer.
    dialogue.tnGateDataAvailable("BusyBox\r\nlogin: ");
    EXPECT_EQ(log.size(), 4u);
}

TEST_F(VerifyFixture, ACommitThatFailsTypesNoReboot)
{
    userSent();
    dialogue.tnGateDataAvailable("BusyBox\r\n");
    dialogue.tnGateDataAvailable(showStart() + "b=login: Password: BusyBox|<,.\r\na=2\r\n" + prefix + "END\r\n# ");
    ASSERT_EQ(listener.outcomes, (std::vector { DialogueOutcome::ReadBackSent, DialogueOutcome::CommitSent }));
    // The log length right after the commit; it must stay the same, which rules out a reboot as
    // well as an answer to the greeting and the prompt that follow the failed status.
    const std::size_t typedSoFar = log.size();
    dialogue.tnGateDataAvailable("nvram: commit failed\r\nPLC_555555555_1\r\n# BusyBox\r\nlogin: ");
    EXPECT_EQ(log.size(), typedSoFar);
    EXPECT_EQ(listener.outcomes.back(), DialogueOutcome::CommitFailed);
    EXPECT_EQ(dialogue.commitStatus(), 1);
}

TEST_F(VerifyFixture, ADifferenceLeavesTheCommitUntyped)
{
    userSent();
    dialogue.tnGateDataAvailable("BusyBox\r\n");
    // Wrong in two ways at once: a holds the script's earlier value "1" instead of the last one,
    // and b isn't shown at all.
    dialogue.tnGateDataAvailable(showStart() + "a=1\r\n" + prefix + "END\r\n# ");
    dialogue.tnGateDataAvailable("BusyBox\r\nlogin: ");
    EXPECT_EQ(log, (Log { typed() }));
    EXPECT_EQ(listener.outcomes, (std::vector { DialogueOutcome::ReadBackSent, DialogueOutcome::NotVerified }));
    // Each entry holds the key, the wanted value and the value read; the missing b is listed with
    // an empty value.
    EXPECT_EQ(dialogue.readBack()->differences(),
              (std::vector<Difference> { { "a", "2", "1" }, { "b", "login: Password: BusyBox|<,.", "" } }));
}

TEST_F(VerifyFixture, NoClosingMarkerNoCommit)
{
    userSent();
    dialogue.tnGateDataAvailable("BusyBox\r\n");
    // Both values are right, yet without the end marker the read-back isn't finished: more lines
    // could still follow, so no commit is typed and no verdict is reported.
    dialogue.tnGateDataAvailable(showStart() + "a=2\r\nb=login: Password: BusyBox|<,.\r\n# ");
    EXPECT_EQ(log, (Log { typed() }));
    EXPECT_EQ(listener.outcomes, std::vector { DialogueOutcome::ReadBackSent });
    EXPECT_FALSE(dialogue.readBack()->finished());
}

TEST_F(VerifyFixture, ConnectionLostAtTheCommitIsDisconnected)
{
    userSent();
    dialogue.tnGateDataAvailable("BusyBox\r\n");
    // Closed after the sets and the read-back went out, so the first thing to fail is the commit
    // that the matching values bring about.
    output.open = false;
    dialogue.tnGateDataAvailable(showStart() + "a=2\r\nb=login: Password: BusyBox|<,.\r\n" + prefix + "END\r\n");
    EXPECT_EQ(listener.outcomes, (std::vector { DialogueOutcome::ReadBackSent, DialogueOutcome::Disconnected }));
    EXPECT_EQ(log, (Log { typed(), "box:连接错误" }));
}

namespace {

// Has no default branch, so a compiler that checks switches over enums can point out an enumerator
// added without a name here.
const char *outcomeName(DialogueOutcome outcome)
{
    switch (outcome) {
    case DialogueOutcome::WrongPassword:
        return "wrong password";
    case DialogueOutcome::ScriptSent:
        return "script sent";
    case DialogueOutcome::CommitSent:
        return "commit sent";
    case DialogueOutcome::CommitFailed:
        return "commit failed";
    case DialogueOutcome::Disconnected:
        return "disconnected";
    case DialogueOutcome::ReadBackSent:
        return "read-back sent";
    case DialogueOutcome::Verified:
        return "verified";
    case DialogueOutcome::NotVerified:
        return "not verified";
    case DialogueOutcome::ReadSent:
        return "read sent";
    case DialogueOutcome::ReadDone:
        return "read done";
    case DialogueOutcome::BackupRead:
        return "backup read";
    case DialogueOutcome::BackupUnusable:
        return "backup unusable";
    case DialogueOutcome::RevertSent:
        return "revert sent";
    case DialogueOutcome::Reverted:
        return "reverted";
    case DialogueOutcome::RevertFailed:
        return "revert failed";
    }
    // Reached for a value outside the listed enumerators; it keeps the function from ending
    // without a return value.
    return "?";
}

/// Logs every outcome as "outcome:<name>" beside the writes; at BackupRead it proceeds or stops when told to.
struct RecordingListener : DialogueListener
{
    std::vector<std::string> &log;
    // Not owned, and may be null, in which case outcomes are logged and nothing else happens.
    // Whoever sets it must keep the dialogue alive while it can still report.
    DrivenDialogue *dialogue = nullptr;
    // Wait leaves the decision to the test, which then calls proceed itself.
    enum class AtBackup { Wait, Proceed, Stop } atBackup = AtBackup::Wait;

    explicit RecordingListener(std::vector<std::string> &log)
        : log(log)
    {
    }
    void dialogueOutcome(const DialogueEvent &event) override
    {
        // Logged before the dialogue is called back: proceed types and reports further outcomes
        // before it returns, and those must stand behind "backup read" in the log.
        log.push_back(std::string("outcome:") + outcomeName(event.outcome));
        if (event.outcome == DialogueOutcome::BackupRead && dialogue) {
            if (atBackup == AtBackup::Proceed)
                dialogue->proceed();
            else if (atBackup == AtBackup::Stop)
                dialogue->stop();
        }
    }
};

// What the shell prints for the show line of a read whose markers carry `run`, after the echo of the line: `entries`
// as "name=value" lines between the markers, and the show's trailer.
std::string shown(std::uint32_t run, const std::vector<NvramValue> &entries)
{
    // The echo line comes first, as on a real terminal, and it holds no marker, so the reading has
    // to start at BEGIN.
    std::string text = "# printf ...\r\nPLV_" + std::to_string(run) + "_BEGIN\r\n";
    for (const NvramValue &entry : entries)
        text += entry.key + "=" + entry.value + "\r\n";
    // The trailer stands between the last value and the end marker and must not be taken for part
    // of that value. The prompt after END is there to be ignored.
    return text + "size: 20 bytes (32748 left)\r\nPLV_" + std::to_string(run) + "_END\r\n# ";
}

// What the shell prints for the key-by-key read of key `index` (from 1) holding `value`, after the echo of its line.
std::string keyAnswer(std::uint32_t run, int index, const std::string &value)
{
    // The marker opens and closes the answer, so a value may itself span lines. For run 111111111,
    // index 2 and value "x" the text after the echo is "PLV_111111111_2=x", then
    // "x=PLV_111111111_2.".
    const std::string marker = "PLV_" + std::to_string(run) + "_" + std::to_string(index);
    return "# printf ...\r\n" + marker + "=" + value + "\r\nx=" + marker + ".\r\n";
}

// Closes the key-by-key answers with the same END marker that closes a show, so a read that asks
// for single keys gets to see it twice.
std::string keyEnd(std::uint32_t run)
{
    return "# printf ...\r\nPLV_" + std::to_string(run) + "_END\r\n# ";
}

// Returns the lines by value, so a range-for can walk the lines of a temporary ReadBack without
// depending on that object staying alive.
std::vector<std::string> linesOf(const ReadBack &readBack)
{
    return readBack.lines();
}

// Builds the log entry for lines flushed together: "a" and "b" give "write:a\rb\r".
std::string typedLines(const std::vector<std::string> &lines)
{
    std::string text = "write:";
    for (const std::string &line : lines)
        text += line + "\r";
    return text;
}

// The base of the read, backup, revert and rollback tests. It logs outcomes instead of boxes, so
// an expected log shows each write next to the outcome reported for it.
struct ModesFixture : testing::Test
{
    static constexpr std::uint32_t kReadRun = 111111111;
    static constexpr std::uint32_t kVerifyRun = 123456789;
    std::vector<std::string> log;
    FakeOutput output { log };
    RecordingListener listener { log };
    // The values held before: what a backup must give back exactly.
    const std::string oldB = "it's $(reboot) `x` \"q\" \\ ; 中\xFF";
    // Declared before the dialogue, which refers to it. The value of b contains a login prompt and
    // a greeting, so reading it back also checks that values aren't taken for router prompts.
    CommandScript script = makeScript({ { "a", "1" }, { "b", "login: BusyBox" } }, Quoting::Double, true);
    DrivenDialogue dialogue { Edition::V1_8, script, [] { return std::string("pw"); }, output, listener };

    static constexpr std::uint32_t kCommitRun = 555555555;

    ModesFixture()
    {
        // Links the listener to the fixture's own dialogue; greetedWithBackup relinks it to the
        // one it creates.
        listener.dialogue = &dialogue;
        dialogue.setCommitRun(kCommitRun);
    }

    /// The script's sets and its commit with the status marker, as typed.
    std::vector<std::string> setsAndCommit() const
    {
        // Leaves out the reboot, which is typed in a write of its own after the commit reported
        // status 0.
        std::vector<std::string> lines = setCommands(script);
        lines.push_back(CommitAnswer(kCommitRun).line());
        return lines;
    }

    /// `d`'s login prompt answered; the log starts after it.
    void userSent(DrivenDialogue &d)
    {
        d.tnGateDataAvailable("login: ");
        log.clear();
    }

    // A dialogue of its own that reads a backup at the greeting, now given, and proceeds once it has.
    std::unique_ptr<DrivenDialogue> greetedWithBackup(bool verify)
    {
        // The password callback returns an empty string and isn't needed: the greeting follows the
        // user name directly.
        auto fresh = std::make_unique<DrivenDialogue>(
            Edition::V1_8, script, [] { return std::string(); }, output, listener);
        fresh->setCommitRun(kCommitRun);
        // Just a raw pointer, so the caller has to hold on to the returned dialogue for as long as
        // it feeds it deliveries.
        listener.dialogue = fresh.get();
        listener.atBackup = RecordingListener::AtBackup::Proceed;
        // The modes are chosen before the login prompt is delivered, because the greeting is what
        // decides between reading first and typing the script.
        fresh->backupBeforeSet(kReadRun);
        if (verify)
            fresh->verifyBeforeCommit(kVerifyRun);
        userSent(*fresh);
        // The greeting makes the dialogue type the read. The backup is not there yet; proceeding
        // happens inside the delivery that completes it.
        fresh->tnGateDataAvailable("BusyBox\r\n");
        return fresh;
    }

    // The lines a read of these keys types, taken from a separate ReadBack so that the tests don't
    // repeat the shell text.
    std::vector<std::string> readLines(std::vector<std::string> keys, std::uint32_t run) const
    {
        return ReadBack::reading(keys, run).lines();
    }
};

} // namespace

TEST_F(ModesFixture, ReadOnlyTypesTheReadAndNothingElse)
{
    // Although the fixture has a script with sets, none of them may appear in the log in this
    // mode.
    dialogue.readOnly({ "jhl_vlan", "wan_ifname", "mac_wan" }, kReadRun);
    dialogue.tnGateDataAvailable("login: ");
    dialogue.tnGateDataAvailable("Password: ");
    dialogue.tnGateDataAvailable("\r\nBusyBox v1.12.1 built-in shell (ash)\r\n# login: ");
    const Log typed = { "write:root\r", "write:pw\r",
                        typedLines(readLines({ "jhl_vlan", "wan_ifname", "mac_wan" }, kReadRun)), "outcome:read sent" };
    EXPECT_EQ(log, typed);

    // Prompts and greetings inside the values are values. wan_ifname goes on past a line break, so it is asked for on
    // its own at once; its answer never comes, so it stays missing.
    const std::vector<std::string> keys = { "jhl_vlan", "wan_ifname", "mac_wan" };
    const std::string show
        = shown(kReadRun, { { "jhl_vlan", "login: BusyBox" }, { "wan_ifname", "a\r\nPassword: " }, { "mac_wan", "" } });
    // A twin fed with the same bytes tells which follow-up lines are due, so the expected write
    // can be worked out without looking into the dialogue.
    ReadBack same = ReadBack::reading(keys, kReadRun);
    same.take(show);
    const std::vector<std::string> asked = same.takeDueLines();
    EXPECT_EQ(2u, asked.size());
    dialogue.tnGateDataAvailable(show.substr(0, 40));
    dialogue.tnGateDataAvailable(show.substr(40));
    ASSERT_NE(dialogue.reading(), nullptr);
    // wan_ifname was shown, but a line without a "name=" follows it, so its value isn't accepted
    // from the show and it counts as missing until its own answer arrives.
    EXPECT_EQ(dialogue.reading()->missing(), (std::vector<std::string> { "wan_ifname" }));
    Log reading = typed;
    reading.push_back(typedLines(asked));
    EXPECT_EQ(log, reading);
    // The second END finishes the read even though the answer for the key never came; the greeting
    // behind it is ignored.
    dialogue.tnGateDataAvailable(keyEnd(kReadRun) + "BusyBox\r\n");
    Log done = reading;
    done.push_back("outcome:read done");
    EXPECT_EQ(log, done);
    // A key without an answer has no value at all, while mac_wan was answered with an empty one;
    // the two must stay distinct.
    EXPECT_EQ(dialogue.reading()->values(),
              (std::vector<ReadValue> {
                  { "jhl_vlan", "login: BusyBox" }, { "wan_ifname", std::nullopt }, { "mac_wan", "" } }));

    // Finished: a later greeting or prompt is not answered.
    dialogue.tnGateDataAvailable("BusyBox\r\nlogin: ");
    EXPECT_EQ(log, done);
    // Proceeding applies to a dialogue waiting at its backup, so a finished read refuses it and
    // types nothing.
    EXPECT_FALSE(dialogue.proceed());
    EXPECT_EQ(log, done);
}

TEST_F(ModesFixture, BackupIsReadBeforeAnySetAndTheScriptWaitsForProceed)
{
    dialogue.backupBeforeSet(kReadRun);
    userSent(dialogue);
    dialogue.tnGateDataAvailable("BusyBox\r\n# ");
    // The keys to back up are those the script sets.
    const std::string read = typedLines(readLines({ "a", "b" }, kReadRun));
    EXPECT_EQ(log, (Log { read, "outcome:read sent" }));
    // Refused while the read is still under way: the sets may not overwrite values that haven't
    // been saved.
    EXPECT_FALSE(dialogue.proceed());

    dialogue.tnGateDataAvailable(shown(kReadRun, { { "a", "0" }, { "b", oldB } }));
    EXPECT_EQ(log, (Log { read, "outcome:read sent", "outcome:backup read" }));
    EXPECT_EQ(dialogue.backup(), (std::vector<NvramValue> { { "a", "0" }, { "b", oldB } }));

    // While the caller writes its file, nothing is typed, whatever arrives.
    dialogue.tnGateDataAvailable("BusyBox\r\nlogin: ");
    EXPECT_EQ(log.size(), 3u);
    // Accepted now because the backup is complete. The sets and the commit go out in one write,
    // since no verification was asked for in between.
    EXPECT_TRUE(dialogue.proceed());
    Log typed = { read, "outcome:read sent", "outcome:backup read", typedLines(setsAndCommit()), "outcome:commit sent" };
    EXPECT_EQ(log, typed);
    // The script goes out once.
    EXPECT_FALSE(dialogue.proceed());
    dialogue.tnGateDataAvailable("BusyBox\r\n");
    EXPECT_EQ(log, typed);
    // Status 0 releases the reboot. The closing outcome is "script sent" and not "verified",
    // because no values were read back.
    dialogue.tnGateDataAvailable("PLC_555555555_0\r\n");
    typed.push_back("write:reboot\r");
    typed.push_back("outcome:script sent");
    EXPECT_EQ(log, typed);
}

TEST_F(ModesFixture, ACommitThatFailsAfterABackupTypesTheBackupBack)
{
    const auto dialogue = greetedWithBackup(false);
    DrivenDialogue &fresh = *dialogue;
    fresh.tnGateDataAvailable(shown(kReadRun, { { "a", "0" }, { "b", oldB } }));
    ASSERT_EQ(log.back(), "outcome:commit sent");
    log.clear();
    // Any status but 0 counts as a failure. The sets were already typed by then, so the saved
    // values have to be typed back.
    fresh.tnGateDataAvailable("nvram: commit failed\r\nPLC_555555555_255\r\n# ");
    // In single quotes the shell leaves $(reboot), the backquotes and the backslash alone. A
    // single quote can't stand inside them, so it's written as '\'': close, an escaped quote, open
    // again. The byte FF goes back unchanged.
    std::vector<std::string> revertLines
        = { "nvram set a='0'", "nvram set b='it'\\''s $(reboot) `x` \"q\" \\ ; 中\xFF'" };
    // The check of the revert uses the read's run number plus one, 111111112, so output of the
    // first read can't pass for its answer.
    for (const std::string &line : linesOf(ReadBack({ { "a", "0" }, { "b", oldB } }, kReadRun + 1)))
        revertLines.push_back(line);
    EXPECT_EQ(log, (Log { typedLines(revertLines), "outcome:revert sent" }));
    EXPECT_EQ(fresh.commitStatus(), 255);
    // The greeting in front of the show is ignored, and the matching values turn the revert into
    // "reverted".
    fresh.tnGateDataAvailable("BusyBox\r\n" + shown(kReadRun + 1, { { "a", "0" }, { "b", oldB } }));
    // Never a reboot.
    fresh.tnGateDataAvailable("BusyBox\r\nlogin: ");
    EXPECT_EQ(log, (Log { typedLines(revertLines), "outcome:revert sent", "outcome:reverted" }));
}

TEST_F(ModesFixture, StopAfterTheBackupTypesNothingMore)
{
    dialogue.backupBeforeSet(kReadRun);
    // Makes the listener call stop from inside the "backup read" report, so the dialogue is told
    // to end before that delivery has been fully handled.
    listener.atBackup = RecordingListener::AtBackup::Stop;
    userSent(dialogue);
    dialogue.tnGateDataAvailable("BusyBox\r\n");
    dialogue.tnGateDataAvailable(shown(kReadRun, { { "a", "0" }, { "b", "" } }));
    // Stopping is final: a later proceed is refused, and the sets stay untyped although the backup
    // itself was complete.
    EXPECT_FALSE(dialogue.proceed());
    dialogue.tnGateDataAvailable("BusyBox\r\nlogin: ");
    EXPECT_EQ(log, (Log { typedLines(readLines({ "a", "b" }, kReadRun)), "outcome:read sent", "outcome:backup read" }));
}

TEST_F(ModesFixture, ABackupThatCannotBeTypedBackStopsTheRouter)
{
    // b holds a line break, so it is read on its own after the show.
    const std::string show = shown(kReadRun, { { "a", "0" }, { "b", "x\r\ny" } });
    // A twin reading, fed with the same show, supplies the lines with which the dialogue asks for
    // b on its own.
    ReadBack same = ReadBack::reading({ "a", "b" }, kReadRun);
    same.take(show);
    const std::string asked = typedLines(same.takeDueLines());
    // Both rows end in the same outcome for different reasons: the key was never answered, or it
    // was answered with a value that can't be typed back on one line. The third field is the exact
    // text expected from backupError.
    const std::vector<std::tuple<const char *, std::string, std::string>> cases = {
        { "answer missing", "# -sh: syntax error\r\n", "no answer for b" },
        { "value with a line feed", keyAnswer(kReadRun, 2, "x\r\ny"),
          "b: the value holds a line feed at byte 2, which cannot be typed on one line" },
    };
    for (const auto &[name, second, reason] : cases) {
        SCOPED_TRACE(name);
        log.clear();
        const auto dialogue = greetedWithBackup(false);
        DrivenDialogue &fresh = *dialogue;
        fresh.tnGateDataAvailable(show);
        fresh.tnGateDataAvailable(second + keyEnd(kReadRun));
        // The listener is set to proceed at "backup read", but that outcome is never reported, and
        // a direct call is refused too: without a usable backup no set is typed.
        EXPECT_FALSE(fresh.proceed());
        EXPECT_EQ(log,
                  (Log { typedLines(readLines({ "a", "b" }, kReadRun)), "outcome:read sent", asked,
                         "outcome:backup unusable" }));
        EXPECT_EQ(fresh.backupError(), reason);
    }
}

TEST_F(ModesFixture, AFailedVerifyTypesTheBackupBackWithoutACommit)
{
    struct Case
    {
        const char *name;
        std::string bReadAfterRevert;
        const char *outcome;
        // What the read after the revert still finds different; empty when the old values are
        // back.
        std::vector<Difference> stillDiffer;
    };
    for (const Case &c :
         { Case { "reverted", oldB, "outcome:reverted", {} },
           Case { "revert failed", "login: BusyBox", "outcome:revert failed", { { "b", oldB, "login: BusyBox" } } } }) {
        SCOPED_TRACE(c.name);
        log.clear();
        const auto dialogue = greetedWithBackup(true);
        DrivenDialogue &fresh = *dialogue;
        fresh.tnGateDataAvailable(shown(kReadRun, { { "a", "0" }, { "b", oldB } }));
        // Proceeding from inside the listener types the head and its read-back at once.
        std::vector<std::string> headLines = { R"(nvram set a="1")", R"(nvram set b="login: BusyBox")" };
        for (const std::string &line : linesOf(ReadBack({ { "a", "1" }, { "b", "login: BusyBox" } }, kVerifyRun)))
            headLines.push_back(line);
        // Everything up to here happens within two deliveries, the greeting and the answer to the
        // backup read, because the listener proceeds at once.
        const Log beforeVerify = { typedLines(readLines({ "a", "b" }, kReadRun)), "outcome:read sent",
                                   "outcome:backup read", typedLines(headLines), "outcome:read-back sent" };
        EXPECT_EQ(log, beforeVerify);

        // The router refused the set of a: the revert types both backed-up values back, quoted, and reads them.
        fresh.tnGateDataAvailable(shown(kVerifyRun, { { "a", "0" }, { "b", "login: BusyBox" } }));
        std::vector<std::string> revertLines
            = { "nvram set a='0'", "nvram set b='it'\\''s $(reboot) `x` \"q\" \\ ; 中\xFF'" };
        // Here too the revert is read back under its own run number, apart from both the backup
        // read and the failed verification.
        for (const std::string &line : linesOf(ReadBack({ { "a", "0" }, { "b", oldB } }, kReadRun + 1)))
            revertLines.push_back(line);
        Log reverting = beforeVerify;
        reverting.push_back(typedLines(revertLines));
        reverting.push_back("outcome:revert sent");
        EXPECT_EQ(log, reverting);
        // Just a differs, since b took its new value; the revert still types both, as both were
        // part of the backup.
        EXPECT_EQ(fresh.readBack()->differences(), (std::vector<Difference> { { "a", "1", "0" } }));

        fresh.tnGateDataAvailable("BusyBox\r\n" + shown(kReadRun + 1, { { "a", "0" }, { "b", c.bReadAfterRevert } }));
        reverting.push_back(c.outcome);
        EXPECT_EQ(log, reverting);
        // The revert keeps a read-back of its own, so the differences that caused it remain
        // readable in readBack().
        EXPECT_EQ(fresh.revertReadBack()->differences(), c.stillDiffer);
        // Never a commit or a reboot.
        fresh.tnGateDataAvailable("BusyBox\r\nlogin: ");
        EXPECT_EQ(log, reverting);
    }
}

TEST_F(ModesFixture, RollbackIsTheVerifiedFlowOfTheSavedValues)
{
    std::string error;
    const std::vector<NvramValue> saved = { { "a", "0" }, { "b", oldB } };
    // Assigned after the dialogue was built, which is fine since the script is read at the
    // greeting. Single quoting is what lets oldB, with its $(reboot) and backquotes, reach the
    // router unchanged.
    script = makeScript(saved, Quoting::Single, true);
    dialogue.verifyBeforeCommit(kVerifyRun);
    userSent(dialogue);
    dialogue.tnGateDataAvailable("BusyBox\r\n");
    // Dereferenced without a check: the saved values hold no line break, so they can be typed. If
    // that changes, error would have to be looked at first.
    std::vector<std::string> typed = *setLines(saved, error);
    for (const std::string &line : linesOf(ReadBack(saved, kVerifyRun)))
        typed.push_back(line);
    dialogue.tnGateDataAvailable(shown(kVerifyRun, { { "a", "0" }, { "b", oldB } }));
    dialogue.tnGateDataAvailable("PLC_555555555_0\r\n");
    // The saved values go the same way as new ones: the sets with their read-back, the commit once
    // they match, the reboot after status 0, and "verified" as the last entry.
    EXPECT_EQ(log,
              (Log { typedLines(typed), "outcome:read-back sent", typedLines({ CommitAnswer(kCommitRun).line() }),
                     "outcome:commit sent", "write:reboot\r", "outcome:verified" }));
}
