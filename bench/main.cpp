// Measures the 64-WAN apply against the router emulator, through the connection layer without a window, and the
// emulator's own floor: a client without logic that sends the same bytes. Run by hand; see --help.

#include "CommandScript.h"
#include "EmulatorProcess.h"
#include "FloorClient.h"
#include "ReadBack.h"
#include "RecordingRelay.h"
#include "RouterConnection.h"
#include "RouterDialogue.h"
#include "TelnetClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifndef PORTLOOM_ROUTER_BINARY
#error "PORTLOOM_ROUTER_BINARY must come from the build"
#endif

namespace {

// Only a guard against a run that hangs; the figures never depend on it.
constexpr int kGuardMs = 10000;
const std::string kPassword = PORTLOOM_DEFAULT_PASSWORD;

// What a write or a byte was for.
enum Kind { Negotiation, Login, Password, Script, AfterScript, KindCount };

// Three VLAN rows on 网卡1..网卡3 with 24 + 24 + 16 WANs, random MACs and a reboot: the largest apply there is.
TWanSettings largestApply()
{
    TWanSettings settings;
    settings.vlan = { { { true, 1, 1, 24, false }, { true, 2, 101, 24, false }, { true, 3, 201, 16, false } } };
    settings.randomMac = true;
    settings.reboot = true;
    return settings;
}

// The keys and values the script leaves in nvram, as the state file lists them.
std::map<std::string, std::string> scriptValues(const CommandScript &script)
{
    std::map<std::string, std::string> values;
    for (const NvramValue &value : finalValues(script.sets))
        values[value.key] = value.value;
    return values;
}

std::map<std::string, std::string> stateValues(const QString &path)
{
    std::map<std::string, std::string> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (QByteArray line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values[line.left(eq).toStdString()] = line.mid(eq + 1).toStdString();
    }
    return values;
}

// The edition the bench's client runs as; it decides which greetings count.
constexpr Edition kEdition = Edition::V1_8;

// What the dialogue sends in answer to a line, as far as the bench counts it; Negotiation for nothing.
Kind kindOf(RouterSays says)
{
    switch (says) {
    case RouterSays::LoginPrompt:
        return Login;
    case RouterSays::PasswordPrompt:
        return Password;
    case RouterSays::ShellGreeting:
        return Script;
    case RouterSays::LoginIncorrect: // answered with an outcome, not a write
    case RouterSays::Nothing:
        break;
    }
    return Negotiation;
}

// Which reaction a delivery makes the dialogue send: that of its first line the dialogue answers with a write.
Kind reactionOf(const std::string &received)
{
    for (const std::string &line : splitDelivery(received)) {
        if (const Kind kind = kindOf(classify(line, kEdition)); kind != Negotiation)
            return kind;
    }
    return Negotiation;
}

// Splits recorded client bytes into telnet commands (RFC 854: IAC verb option, IAC SB ... IAC SE) and data.
void splitTelnet(const QByteArray &bytes, qsizetype &commandBytes, qsizetype &dataBytes)
{
    constexpr char kIac = char(255);
    constexpr char kSb = char(250);
    constexpr char kSe = char(240);
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != kIac || i + 1 >= bytes.size()) {
            ++dataBytes;
            ++i;
        } else if (bytes[i + 1] == kIac) {
            dataBytes += 2;
            i += 2;
        } else if (bytes[i + 1] == kSb) {
            const qsizetype end = bytes.indexOf(QByteArray { kIac, kSe }, i + 2);
            const qsizetype next = end < 0 ? bytes.size() : end + 2;
            commandBytes += next - i;
            i = next;
        } else {
            const qsizetype next = std::min(bytes.size(), i + 3);
            commandBytes += next - i;
            i = next;
        }
    }
}

// The phase a recorded chunk was sent in: the reaction to the last line before it that the dialogue answers.
Kind phaseOf(const QByteArray &routerOutputBefore)
{
    Kind phase = Negotiation;
    for (const std::string &line : splitDelivery(routerOutputBefore.toStdString())) {
        if (const Kind kind = kindOf(classify(line, kEdition)); kind != Negotiation)
            phase = kind;
    }
    return phase;
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

/// What the connection reports, handed to the bench.
class BenchListener : public ConnectionListener
{
public:
    std::function<void(DialogueOutcome)> onOutcome;
    std::function<void(const QString &)> onFailure;

    void dialogueOutcome(const DialogueEvent &event) override
    {
        if (onOutcome)
            onOutcome(event.outcome);
    }
    void connectFailed(ConnectFailure, const QString &systemText) override
    {
        if (onFailure)
            onFailure(systemText);
    }
    void closedByRouter(bool) override { }
};

struct ApplyRun
{
    bool ok = false;
    qint64 nanos = 0; ///< from ConnectRouter to the script sent
    std::array<quint64, KindCount> writes {};
    QString error;
};

/// The program's own road without the window: a RouterConnection held the way the window holds it, one for all runs.
class OurClient
{
public:
    explicit OurClient(const CommandScript &script)
        : m_connection(
            kEdition, script, [] { return kPassword; }, m_listener)
    {
        m_listener.onOutcome = [this](DialogueOutcome outcome) { reported(outcome, QString()); };
        m_listener.onFailure = [this](const QString &why) { reported(std::nullopt, why); };
        // Connected after the connection's own handler, so each delivery's writes have been made when this runs.
        QObject::connect(&m_connection.tnGate(), &TelnetClient::dataAvailable, &m_connection,
                         [this](const std::string &received) { delivered(received); });
    }

    /// One apply to `address`, timed from ConnectRouter to the script sent. Returns once the router has closed the
    /// connection (its reboot), so the next run finds it idle.
    ApplyRun apply(const QString &address)
    {
        m_run = ApplyRun();
        m_greeted = false;
        m_counted = m_connection.tnGate().writeCount();
        QEventLoop loop;
        m_loop = &loop;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(kGuardMs);
        m_clock.start();
        m_connection.ConnectRouter(address);
        loop.exec();
        m_loop = nullptr;
        if (!m_run.ok && m_run.error.isEmpty())
            m_run.error = QStringLiteral("the script was not sent within %1 ms").arg(kGuardMs);
        if (m_run.ok && !waitUntil([this] { return !m_connection.tnGate().connected(); }, kGuardMs)) {
            m_run.ok = false;
            m_run.error = QStringLiteral("the router did not close the connection after the reboot");
        }
        // Writes made after the last delivery (none are expected) still count.
        m_run.writes[m_greeted ? AfterScript : Negotiation] += m_connection.tnGate().writeCount() - m_counted;
        return m_run;
    }

private:
    void reported(std::optional<DialogueOutcome> outcome, const QString &failure)
    {
        if (outcome == DialogueOutcome::ScriptSent) {
            m_run.nanos = m_clock.nsecsElapsed();
            m_run.ok = true;
        } else if (outcome == DialogueOutcome::WrongPassword) {
            m_run.error = QStringLiteral("the router refused the password");
        } else if (outcome == DialogueOutcome::Disconnected) {
            m_run.error = QStringLiteral("the router was gone before the script was written");
        } else {
            m_run.error = QStringLiteral("no connection: %1").arg(failure);
        }
        if (m_loop)
            m_loop->quit();
    }

    void delivered(const std::string &received)
    {
        const quint64 count = m_connection.tnGate().writeCount();
        quint64 writes = count - m_counted;
        m_counted = count;
        if (m_greeted) {
            m_run.writes[AfterScript] += writes;
            return;
        }
        // The negotiation answers go out before the delivery reaches the dialogue; its reaction is one write more.
        const Kind reaction = reactionOf(received);
        if (reaction != Negotiation && writes > 0) {
            ++m_run.writes[reaction];
            --writes;
        }
        m_run.writes[Negotiation] += writes;
        m_greeted = reaction == Script;
    }

    BenchListener m_listener;
    RouterConnection m_connection;
    QElapsedTimer m_clock;
    QEventLoop *m_loop = nullptr;
    ApplyRun m_run;
    quint64 m_counted = 0;
    bool m_greeted = false;
};

double medianMs(std::vector<qint64> nanos)
{
    std::sort(nanos.begin(), nanos.end());
    const std::size_t n = nanos.size();
    const double middle = n % 2 ? double(nanos[n / 2]) : (double(nanos[n / 2 - 1]) + double(nanos[n / 2])) / 2;
    return middle / 1e6;
}

QString spread(std::vector<qint64> nanos)
{
    const auto [low, high] = std::minmax_element(nanos.begin(), nanos.end());
    return QStringLiteral("min %1, max %2").arg(double(*low) / 1e6, 0, 'f', 2).arg(double(*high) / 1e6, 0, 'f', 2);
}

// "3" when every run made the same number, "3..4" otherwise.
QString range(const std::vector<ApplyRun> &runs, Kind kind)
{
    quint64 low = ~quint64(0);
    quint64 high = 0;
    for (const ApplyRun &run : runs) {
        low = std::min(low, run.writes[kind]);
        high = std::max(high, run.writes[kind]);
    }
    return low == high ? QString::number(low) : QStringLiteral("%1..%2").arg(low).arg(high);
}

QString printableTail(const QByteArray &bytes)
{
    QString text;
    for (qsizetype i = std::max<qsizetype>(0, bytes.size() - 12); i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        text += c >= 0x20 && c < 0x7f ? QString(QLatin1Char(char(c)))
                                      : QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
    }
    return text;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "portloom-bench: %s\n", message.toLocal8Bit().constData());
    return 1;
}

void print(const QString &text)
{
    std::printf("%s\n", text.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("portloom-bench"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the 64-WAN apply (VLAN rows 24 + 24 + 16 with MACs, reboot) against the router emulator on a free "
        "loopback port, through the connection layer without a window, and then a client without logic that sends "
        "the same bytes. Prints the medians, their ratio, the socket writes per apply and the bytes sent."));
    parser.addHelpOption();
    const QCommandLineOption emulatorOption(QStringLiteral("emulator"),
                                            QStringLiteral("The portloom-router binary (default: the one built "
                                                           "beside this program)."),
                                            QStringLiteral("PATH"), QStringLiteral(PORTLOOM_ROUTER_BINARY));
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Applies to time, and as many floor runs (default 50)."),
                                        QStringLiteral("N"), QStringLiteral("50"));
    parser.addOptions({ emulatorOption, runsOption });
    parser.process(app);

    bool numeric = false;
    const int runs = parser.value(runsOption).toInt(&numeric);
    if (!numeric || runs < 1)
        return fail(QStringLiteral("--runs wants a whole number of at least 1"));

    CommandScript script;
    if (!BuildApplyScript(largestApply(), script).accepted)
        return fail(QStringLiteral("the 64-WAN script was refused"));
    const std::map<std::string, std::string> expected = scriptValues(script);

    QTemporaryDir dir;
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary directory"));
    const QString stateFile = dir.filePath(QStringLiteral("state"));
    EmulatorProcess emulator;
    QString error;
    if (!emulator.start(
            parser.value(emulatorOption),
            { QStringLiteral("--password"), QString::fromStdString(kPassword), QStringLiteral("--state"), stateFile },
            QString(), error))
        return fail(error);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(emulator.port());

    print(QStringLiteral("64-WAN apply: VLAN rows 24 + 24 + 16 with MACs, reboot; %1 script lines, %2 bytes of text")
              .arg(script.slCmd.size())
              .arg(script.sCode.size()));
    print(QStringLiteral("emulator %1 on %2; %3 runs each").arg(parser.value(emulatorOption), address).arg(runs));

    OurClient ours(script);

    // One untimed apply through a relay records what our client sends and when; it also warms everything up.
    RecordingRelay relay(emulator.port());
    if (!relay.listen())
        return fail(QStringLiteral("the recording relay cannot listen"));
    const ApplyRun recorded = ours.apply(QStringLiteral("127.0.0.1:%1").arg(relay.port()));
    if (!recorded.ok)
        return fail(QStringLiteral("recording apply failed: %1").arg(recorded.error));
    if (!waitUntil([&relay] { return relay.routerClosed(); }, kGuardMs))
        return fail(QStringLiteral("the recording relay was not closed by the router"));
    if (stateValues(stateFile) != expected)
        return fail(QStringLiteral("after the recording apply the state file does not hold the script's values"));
    const std::vector<RecordedChunk> chunks = relay.chunks();

    // The three clients take turns, so a change in the machine's load touches all of them alike. In the last round
    // each must write the state file afresh, which shows that every one of them really reaches the router.
    std::vector<ApplyRun> applies;
    std::vector<qint64> ourNanos;
    std::vector<qint64> floorNanos;
    std::vector<qint64> loopFloorNanos;
    for (int i = 0; i < runs; ++i) {
        const bool last = i == runs - 1;
        const auto checked = [&](const char *who) {
            if (!last)
                return true;
            const bool ok = stateValues(stateFile) == expected;
            if (!ok)
                fail(QStringLiteral("after the %1 the state file does not hold the script's values")
                         .arg(QLatin1String(who)));
            QFile::remove(stateFile);
            return ok;
        };
        if (last)
            QFile::remove(stateFile);
        const ApplyRun apply = ours.apply(address);
        if (!apply.ok)
            return fail(QStringLiteral("apply %1 failed: %2").arg(i + 1).arg(apply.error));
        applies.push_back(apply);
        ourNanos.push_back(apply.nanos);
        if (!checked("apply"))
            return 1;

        const FloorRun floor = runFloor(emulator.port(), chunks);
        if (!floor.ok)
            return fail(QStringLiteral("floor run %1 failed: %2").arg(i + 1).arg(floor.error));
        floorNanos.push_back(floor.nanos);
        if (!checked("floor run"))
            return 1;

        const FloorRun loopFloor = runEventLoopFloor(emulator.port(), chunks);
        if (!loopFloor.ok)
            return fail(QStringLiteral("event-loop replay %1 failed: %2").arg(i + 1).arg(loopFloor.error));
        loopFloorNanos.push_back(loopFloor.nanos);
        if (!checked("event-loop replay"))
            return 1;
    }

    std::array<qsizetype, KindCount> bytes {};
    qsizetype totalBytes = 0;
    QStringList triggers;
    for (const RecordedChunk &chunk : chunks) {
        qsizetype commandBytes = 0;
        qsizetype dataBytes = 0;
        splitTelnet(chunk.bytes, commandBytes, dataBytes);
        const QByteArray before = relay.routerOutput().left(chunk.routerBytesBefore);
        bytes[Negotiation] += commandBytes;
        bytes[phaseOf(before)] += dataBytes;
        totalBytes += chunk.bytes.size();
        triggers << QStringLiteral("%1 B after %2 router bytes ending \"%3\"")
                        .arg(chunk.bytes.size())
                        .arg(chunk.routerBytesBefore)
                        .arg(printableTail(before));
    }

    quint64 writesPerApply = 0;
    for (int kind = 0; kind < KindCount; ++kind)
        writesPerApply += applies.front().writes[kind];
    const double ourMedian = medianMs(ourNanos);
    const double floorMedian = medianMs(floorNanos);
    const double loopFloorMedian = medianMs(loopFloorNanos);

    print(QString());
    print(QStringLiteral("ours: RouterConnection without a window, ConnectRouter to the script sent"));
    print(QStringLiteral("  median %1 ms (%2)").arg(ourMedian, 0, 'f', 2).arg(spread(ourNanos)));
    print(QStringLiteral("  socket writes per apply: %1 = negotiation %2 + login %3 + password %4 + script %5; "
                         "after the script %6")
              .arg(writesPerApply)
              .arg(range(applies, Negotiation), range(applies, Login), range(applies, Password), range(applies, Script),
                   range(applies, AfterScript)));
    print(QStringLiteral("  bytes sent per apply: %1 = negotiation %2 + login %3 + password %4 + script %5")
              .arg(totalBytes)
              .arg(bytes[Negotiation])
              .arg(bytes[Login])
              .arg(bytes[Password])
              .arg(bytes[Script]));
    print(QString());
    print(QStringLiteral("floor: blocking socket without logic, the same bytes, connect to the last byte written"));
    print(
        QStringLiteral("  %1 chunks, each sent once the router's output has reached the length it had when our client "
                       "sent it:")
            .arg(chunks.size()));
    for (const QString &trigger : triggers)
        print(QStringLiteral("    ") + trigger);
    print(QStringLiteral("  median %1 ms (%2)").arg(floorMedian, 0, 'f', 2).arg(spread(floorNanos)));
    print(QStringLiteral("  the same replay on a QTcpSocket in the event loop: median %1 ms (%2)")
              .arg(loopFloorMedian, 0, 'f', 2)
              .arg(spread(loopFloorNanos)));
    print(QString());
    print(QStringLiteral("ours / floor: %1 (goal: at most 1.5); ours / event-loop replay: %2")
              .arg(ourMedian / floorMedian, 0, 'f', 2)
              .arg(ourMedian / loopFloorMedian, 0, 'f', 2));
    return 0;
}
