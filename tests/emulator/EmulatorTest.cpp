#include "EmulatorStart.h"
#include "StopProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace {

const QByteArray kPassword = "s3cret-Pw";
const QByteArray kWrongPassword = "guess-W0rd";
const QByteArray kDefaultPassword = PORTLOOM_DEFAULT_PASSWORD;
// Only a guard against a hung emulator; nothing here measures speed. A minute, as a loaded machine may need.
constexpr int kWaitMs = 60000;

constexpr char kIac = char(255);
constexpr char kDont = char(254);
constexpr char kDo = char(253);
constexpr char kWont = char(252);
constexpr char kWill = char(251);
constexpr char kSb = char(250);
constexpr char kSe = char(240);
constexpr char kEcho = 1;
constexpr char kSga = 3;
constexpr char kStatus = 5;
constexpr char kTtype = 24;
constexpr char kNaws = 31;
constexpr char kTspeed = 32;
constexpr char kXdisploc = 35;
constexpr char kNewEnviron = 39;

QByteArray bytes(std::initializer_list<char> list)
{
    return QByteArray(list.begin(), qsizetype(list.size()));
}

QByteArray cmd(char verb, char option)
{
    return bytes({ kIac, verb, option });
}

const QByteArray kTtypeSend = bytes({ kIac, kSb, kTtype, 1, kIac, kSe });

// A telnet client made of raw bytes. It either answers like the program's client (terminal type "dumb", every
// other option refused) or not at all, and keeps the data it receives apart from the telnet commands.
class Probe
{
public:
    enum class Answers { LikeTheProgram, None };

    explicit Probe(quint16 port, Answers answers = Answers::LikeTheProgram)
        : m_answers(answers)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(kWaitMs);
    }

    void send(const QByteArray &data)
    {
        m_socket.write(data);
        m_socket.waitForBytesWritten(kWaitMs);
    }

    /// Waits until the data received holds `needle`; returns the data up to and including it and drops it from
    /// what is still to be read. On a time-out or close, returns a text that says so, for the comparison to show.
    QByteArray until(const QByteArray &needle)
    {
        while (!m_text.contains(needle)) {
            if (!m_socket.waitForReadyRead(kWaitMs))
                return "<no \"" + needle + "\" in \"" + m_text + "\">";
            read();
        }
        const qsizetype end = m_text.indexOf(needle) + needle.size();
        const QByteArray out = m_text.left(end);
        m_text.remove(0, end);
        return out;
    }

    /// Waits until every byte received, commands included, holds `needle`.
    bool untilRaw(const QByteArray &needle)
    {
        while (!m_raw.contains(needle)) {
            if (!m_socket.waitForReadyRead(kWaitMs))
                return false;
            read();
        }
        return true;
    }

    /// Waits for the server to close the connection; `rest` gets the data that came before.
    bool closed(QByteArray *rest = nullptr)
    {
        while (m_socket.state() == QAbstractSocket::ConnectedState && m_socket.waitForReadyRead(kWaitMs))
            read();
        read();
        if (rest)
            *rest = m_text;
        return m_socket.state() == QAbstractSocket::UnconnectedState;
    }

    QByteArray text() const { return m_text; }

private:
    void read()
    {
        const QByteArray received = m_socket.readAll();
        m_raw += received;
        for (const char c : received) {
            m_pending += c;
            if (m_pending.size() == 1) {
                if (c != kIac) {
                    m_text += c;
                    m_pending.clear();
                }
            } else if (m_pending.size() == 2) {
                if (c == kIac)
                    m_text += c;
                if (c != kSb && c != kDo && c != kDont && c != kWill && c != kWont)
                    m_pending.clear();
            } else if (m_pending[1] == kSb) {
                if (m_pending.endsWith(bytes({ kIac, kSe })))
                    answer();
            } else {
                answer();
            }
        }
    }

    void answer()
    {
        if (m_answers == Answers::LikeTheProgram) {
            if (m_pending == cmd(kDo, kTtype))
                m_socket.write(cmd(kWill, kTtype));
            else if (m_pending[1] == kDo)
                m_socket.write(cmd(kWont, m_pending[2]));
            else if (m_pending[1] == kWill)
                m_socket.write(cmd(kDont, m_pending[2]));
            else if (m_pending == kTtypeSend)
                m_socket.write(bytes({ kIac, kSb, kTtype, 0 }) + "dumb" + bytes({ kIac, kSe }));
        }
        m_pending.clear();
    }

    QTcpSocket m_socket;
    Answers m_answers;
    QByteArray m_raw;
    QByteArray m_text;
    QByteArray m_pending;
};

} // namespace

class EmulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void refusesBadListenAddress_data();
    void refusesBadListenAddress();
    void negotiatesBeforeLoginPrompt();
    void logsInAndGreets_data();
    void logsInAndGreets();
    void acceptsEveryLineEnd_data();
    void acceptsEveryLineEnd();
    void crAndLfInSeparateReads();
    void wrongLoginsThenSuccess();
    void chinesePasswordIsHeldInGbk_data();
    void chinesePasswordIsHeldInGbk();
    void passwordGbkCannotHoldIsRefusedAtStart();
    void threeFailuresClose();
    void nvramSetQuoting_data();
    void nvramSetQuoting();
    void shellErrors_data();
    void shellErrors();
    void echoAndExpansions_data();
    void echoAndExpansions();
    void rejectedKeysAreIgnored();
    void commitWritesSortedStateFile();
    void rebootClosesEverySessionAndKeepsOnlyCommitted();
    void logsSessionEvents();
    void visionEchoReadsBackslashes();
    void rebootRefusesConnectionsThenServesTheCommittedValues();
    void loseCommitKeepsNothing();
    void stateFileThatCannotBeWrittenIsRefusedAtStart();
    void commitAnswersWithItsStatus_data();
    void commitAnswersWithItsStatus();
    void statusOfTheLastCommand_data();
    void statusOfTheLastCommand();
    void bootIdentityRead_data();
    void bootIdentityRead();
    void rebootStartsANewBoot_data();
    void rebootStartsANewBoot();

private:
    bool start(QStringList args = {}, const QByteArray &state = {});
    QByteArray login(Probe &probe, const QByteArray &password = kPassword, const QByteArray &end = "\r");
    QByteArray run(Probe &probe, const QByteArray &line);
    QByteArray stateFile() const;
    QByteArray stop();

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_emulator;
    quint16 m_port = 0;
};

// Starts the emulator with `args`; its state file holds `state` when that is not empty, and is missing otherwise.
bool EmulatorTest::start(QStringList args, const QByteArray &state)
{
    if (!args.contains(QStringLiteral("--password")) && !args.contains(QStringLiteral("--password-file")))
        args << QStringLiteral("--password") << QString::fromLatin1(kPassword);
    args << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0") << QStringLiteral("--state")
         << m_dir.filePath(QStringLiteral("state"));
    QFile::remove(m_dir.filePath(QStringLiteral("state")));
    if (!state.isEmpty()) {
        QFile file(m_dir.filePath(QStringLiteral("state")));
        if (!file.open(QIODevice::WriteOnly) || file.write(state) != state.size())
            return false;
    }
    m_emulator = std::make_unique<QProcess>();
    // To a file, so a long log can never fill a pipe and stall the emulator while the test waits on a socket.
    m_emulator->setStandardErrorFile(m_dir.filePath(QStringLiteral("stderr")));
    m_emulator->start(QStringLiteral(PORTLOOM_ROUTER_BINARY), args);
    m_port = waitForListening(*m_emulator, m_dir.filePath(QStringLiteral("stderr")));
    return m_port != 0;
}

QByteArray EmulatorTest::stop()
{
    if (!m_emulator)
        return {};
    stopProcess(*m_emulator, kWaitMs);
    m_emulator.reset();
    QFile log(m_dir.filePath(QStringLiteral("stderr")));
    log.open(QIODevice::ReadOnly);
    return log.readAll();
}

void EmulatorTest::cleanup()
{
    const QByteArray log = stop();
    for (const QByteArray &secret : { kPassword, kWrongPassword, kDefaultPassword })
        QVERIFY2(!log.contains(secret), log.constData());
}

// Logs in the way the program does: CR alone once telnet commands have been seen. Returns the greeting.
QByteArray EmulatorTest::login(Probe &probe, const QByteArray &password, const QByteArray &end)
{
    if (!probe.until("login: ").endsWith("login: "))
        return "no login prompt";
    probe.send("root" + end);
    if (probe.until("Password: ") != "root\r\nPassword: ")
        return "no password prompt";
    probe.send(password + end);
    return probe.until("# ");
}

// Types one command line and returns what the shell sends back up to its next prompt.
QByteArray EmulatorTest::run(Probe &probe, const QByteArray &line)
{
    probe.send(line + '\r');
    return probe.until("# ");
}

QByteArray EmulatorTest::stateFile() const
{
    QFile file(m_dir.filePath(QStringLiteral("state")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : "<no state file>";
}

void EmulatorTest::refusesBadListenAddress_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QByteArray>("message");
    QTest::addRow("private address") << "10.0.0.1:2323" << QByteArray("--any-address");
    QTest::addRow("every address") << "0.0.0.0:2323" << QByteArray("--any-address");
    QTest::addRow("IPv6") << "[::1]:2323" << QByteArray("--any-address");
    QTest::addRow("no port") << "127.0.0.1" << QByteArray("ADDR:PORT");
    QTest::addRow("port too large") << "127.0.0.1:65536" << QByteArray("port number");
    QTest::addRow("host name") << "router.example:23" << QByteArray("not an IP address");
}

void EmulatorTest::refusesBadListenAddress()
{
    QFETCH(QString, listen);
    QFETCH(QByteArray, message);
    QProcess process;
    process.start(QStringLiteral(PORTLOOM_ROUTER_BINARY), { QStringLiteral("--listen"), listen });
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
    const QByteArray error = process.readAllStandardError();
    QVERIFY2(error.contains(message), error.constData());
}

void EmulatorTest::negotiatesBeforeLoginPrompt()
{
    QVERIFY(start());
    Probe probe(m_port, Probe::Answers::None);
    QVERIFY(probe.untilRaw(cmd(kDo, kTtype) + cmd(kDo, kTspeed) + cmd(kDo, kXdisploc) + cmd(kDo, kNewEnviron)));
    probe.send(cmd(kWill, kTtype) + cmd(kWont, kTspeed) + cmd(kWont, kXdisploc) + cmd(kWont, kNewEnviron));
    QVERIFY(probe.untilRaw(kTtypeSend));
    probe.send(bytes({ kIac, kSb, kTtype, 0 }) + "xterm" + bytes({ kIac, kSe }));
    QVERIFY(probe.untilRaw(cmd(kWill, kEcho) + cmd(kWill, kSga) + cmd(kDo, kNaws)));
    probe.send(cmd(kDo, kEcho) + cmd(kDo, kSga));

    // An option the server does not have is refused at once; once that answer is here, everything sent before it
    // has been read, and the window-size answer is still owed, so there must be no prompt yet.
    probe.send(cmd(kDo, kStatus));
    QVERIFY(probe.untilRaw(cmd(kWont, kStatus)));
    QCOMPARE(probe.text(), QByteArray());

    probe.send(cmd(kWont, kNaws));
    QCOMPARE(probe.until("login: "), QByteArray("login: "));
}

void EmulatorTest::logsInAndGreets_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArrayList>("present");
    QTest::addColumn<QByteArray>("absent");
    const QByteArrayList busyBox { "BusyBox v1.", "built-in shell (ash)" };
    QTest::addRow("BusyBox") << QStringList {} << kPassword << busyBox << QByteArray("Vision");
    QTest::addRow("Vision") << QStringList { QStringLiteral("--greeting"), QStringLiteral("vision") } << kPassword
                            << QByteArrayList { "Vision" } << QByteArray("BusyBox");
    QTest::addRow("default password") << QStringList { QStringLiteral("--password"),
                                                       QString::fromLatin1(kDefaultPassword) }
                                      << kDefaultPassword << busyBox << QByteArray("Vision");
}

void EmulatorTest::logsInAndGreets()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, password);
    QFETCH(QByteArrayList, present);
    QFETCH(QByteArray, absent);
    QVERIFY(start(args));
    // A client that never answers the negotiation must not hold up the next one.
    Probe silent(m_port, Probe::Answers::None);
    QVERIFY(silent.untilRaw(cmd(kDo, kTtype)));

    Probe probe(m_port);
    const QByteArray greeting = login(probe, password);
    QVERIFY2(greeting.startsWith("\r\n") && greeting.endsWith("\r\n# "), greeting.constData());
    for (const QByteArray &text : present)
        QVERIFY2(greeting.contains(text), greeting.constData());
    QVERIFY(!greeting.contains(absent));
    // Nothing in the greeting may look like a prompt to a client that reacts to "login" or "Password".
    QVERIFY(!greeting.contains("login") && !greeting.contains("Password"));
}

void EmulatorTest::acceptsEveryLineEnd_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::addRow("CR LF") << QByteArray("\r\n");
    QTest::addRow("CR NUL") << QByteArray("\r\0", 2);
    QTest::addRow("bare CR") << QByteArray("\r");
    QTest::addRow("bare LF") << QByteArray("\n");
}

void EmulatorTest::acceptsEveryLineEnd()
{
    QFETCH(QByteArray, end);
    QVERIFY(start());
    Probe probe(m_port);
    QVERIFY(login(probe, kPassword, end).endsWith("# "));
    // Two lines in one write: the second must not gain an empty line or a stray byte from the first one's end.
    probe.send("nvram set k=v" + end + "nvram get k" + end);
    QCOMPARE(probe.until("# "), QByteArray("nvram set k=v\r\n# "));
    QCOMPARE(probe.until("# "), QByteArray("nvram get k\r\nv\r\n# "));
}

void EmulatorTest::crAndLfInSeparateReads()
{
    QVERIFY(start());
    Probe probe(m_port);
    QVERIFY(probe.until("login: ").endsWith("login: "));
    probe.send("root\r");
    QCOMPARE(probe.until("Password: "), QByteArray("root\r\nPassword: "));
    // The LF of "root" CR LF arrives only now; read as an empty line it would be taken for the password.
    probe.send("\n" + kPassword + "\r");
    QVERIFY(probe.until("# ").contains("BusyBox"));
}

void EmulatorTest::wrongLoginsThenSuccess()
{
    QVERIFY(start());
    Probe probe(m_port);
    QVERIFY(probe.until("login: ").endsWith("login: "));
    probe.send("root\r");
    QCOMPARE(probe.until("Password: "), QByteArray("root\r\nPassword: "));
    probe.send(kWrongPassword + "\r");
    // The password is never echoed.
    QCOMPARE(probe.until("login: "), QByteArray("\r\nLogin incorrect\r\nlogin: "));
    // An unknown user is still asked for a password, so a wrong name and a wrong password look alike.
    probe.send("admin\r");
    QCOMPARE(probe.until("Password: "), QByteArray("admin\r\nPassword: "));
    probe.send(kPassword + "\r");
    QCOMPARE(probe.until("login: "), QByteArray("\r\nLogin incorrect\r\nlogin: "));
    probe.send("root\r");
    probe.until("Password: ");
    probe.send(kPassword + "\r");
    QVERIFY(probe.until("# ").contains("BusyBox"));
}

void EmulatorTest::chinesePasswordIsHeldInGbk_data()
{
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("gbk");
    QTest::addRow("command line") << false << QStringLiteral("路由Pw") << QByteArray("\xc2\xb7\xd3\xc9Pw");
    QTest::addRow("password file") << true << QStringLiteral("管理员密码")
                                   << QByteArray("\xb9\xdc\xc0\xed\xd4\xb1\xc3\xdc\xc2\xeb");
}

// Given as UTF-8 text, as on a Linux command line or in a file; Portloom sends the GBK bytes of what the operator
// typed, so those log in, and the UTF-8 bytes do not.
void EmulatorTest::chinesePasswordIsHeldInGbk()
{
    QFETCH(bool, fromFile);
    QFETCH(QString, password);
    QFETCH(QByteArray, gbk);
    if (fromFile) {
        QFile file(m_dir.filePath(QStringLiteral("pw")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(password.toUtf8() + '\n');
        file.close();
        QVERIFY(start({ QStringLiteral("--password-file"), file.fileName() }));
    } else {
        QVERIFY(start({ QStringLiteral("--password"), password }));
    }
    Probe probe(m_port);
    QVERIFY(probe.until("login: ").endsWith("login: "));
    probe.send("root\r");
    probe.until("Password: ");
    probe.send(password.toUtf8() + "\r");
    QCOMPARE(probe.until("login: "), QByteArray("\r\nLogin incorrect\r\nlogin: "));
    probe.send("root\r");
    probe.until("Password: ");
    probe.send(gbk + "\r");
    QVERIFY(probe.until("# ").contains("BusyBox"));
}

// A character GBK has no bytes for could not be typed to a router at all: the emulator says so and does not start.
void EmulatorTest::passwordGbkCannotHoldIsRefusedAtStart()
{
    QProcess emulator;
    emulator.start(QStringLiteral(PORTLOOM_ROUTER_BINARY),
                   { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--password"),
                     QStringLiteral("pw\U0001F600") });
    QVERIFY(emulator.waitForFinished(kWaitMs));
    QCOMPARE(emulator.exitCode(), 2);
    QCOMPARE(emulator.readAllStandardOutput(), QByteArray());
    // Windows ends the line the C runtime writes with CR LF.
    QCOMPARE(emulator.readAllStandardError().replace("\r\n", "\n"),
             QByteArray("portloom-router: the password holds a character the router's code page (GBK) does not "
                        "have\n"));
}

void EmulatorTest::threeFailuresClose()
{
    QVERIFY(start());
    Probe probe(m_port);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        QVERIFY(probe.until("login: ").endsWith("login: "));
        probe.send("root\r");
        probe.until("Password: ");
        probe.send(kWrongPassword + "\r");
    }
    QByteArray rest;
    QVERIFY(probe.closed(&rest));
    QCOMPARE(rest, QByteArray("\r\nLogin incorrect\r\n"));
}

void EmulatorTest::nvramSetQuoting_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("value");
    QTest::addRow("VLAN map") << QByteArray(R"(k="eth1|1,2,3<")") << QByteArray("eth1|1,2,3<");
    QTest::addRow("MAC") << QByteArray(R"(k="00:3A:0F:C2:7E:19")") << QByteArray("00:3A:0F:C2:7E:19");
    QTest::addRow("empty") << QByteArray(R"(k="")") << QByteArray("");
    QTest::addRow("blank inside quotes") << QByteArray(R"(k=" a  b ")") << QByteArray(" a  b ");
    QTest::addRow("escapes in double quotes") << QByteArray(R"(k="a\"b\\c\$d\e")") << QByteArray(R"(a"b\c$d\e)");
    QTest::addRow("single quotes") << QByteArray(R"(k='a"b\c')") << QByteArray(R"(a"b\c)");
    QTest::addRow("backslash outside quotes") << QByteArray(R"(k=a\ b\\c)") << QByteArray(R"(a b\c)");
    QTest::addRow("pieces joined") << QByteArray(R"(k=x'y z'"w")") << QByteArray("xy zw");
    QTest::addRow("whole word quoted") << QByteArray(R"("k=v w")") << QByteArray("v w");
    QTest::addRow("equals in value") << QByteArray("k=a=b") << QByteArray("a=b");
    QTest::addRow("IAC IAC is one 0xFF") << QByteArray("k=a\xff\xff"
                                                       "b")
                                         << QByteArray("a\xff"
                                                       "b");
}

void EmulatorTest::nvramSetQuoting()
{
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, value);
    QVERIFY(start());
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    run(probe, "nvram set " + argument);
    QCOMPARE(run(probe, "nvram get k"), "nvram get k\r\n" + value + "\r\n# ");
}

void EmulatorTest::shellErrors_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer");
    QTest::addRow("unknown command") << QByteArray("ifconfig eth1") << QByteArray("-sh: ifconfig: not found\r\n");
    QTest::addRow("open quote") << QByteArray(R"(nvram set k="x)")
                                << QByteArray("-sh: syntax error: unterminated quoted string\r\n");
    QTest::addRow("set without value") << QByteArray("nvram set k") << QByteArray("usage: nvram");
}

void EmulatorTest::shellErrors()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);
    QVERIFY(start());
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    const QByteArray out = run(probe, line);
    QVERIFY2(out.startsWith(line + "\r\n" + answer) && out.endsWith("\r\n# "), out.constData());
    QCOMPARE(run(probe, "nvram get k"), QByteArray("nvram get k\r\n# "));
}

void EmulatorTest::echoAndExpansions_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("answer");
    // Every row runs after: nvram set k="a|b<c,  d.e"
    QTest::addRow("plain words") << QByteArray("echo  one   two ") << QByteArray("one two\r\n");
    QTest::addRow("no words") << QByteArray("echo") << QByteArray("\r\n");
    QTest::addRow("no line end") << QByteArray("echo -n x") << QByteArray("x");
    QTest::addRow("product") << QByteArray("echo PLV_$((6*7))_END") << QByteArray("PLV_42_END\r\n");
    QTest::addRow("precedence, blanks, signs") << QByteArray("echo $(( 2 + 3*-4 ))") << QByteArray("-10\r\n");
    QTest::addRow("large product") << QByteArray("echo $((987654321*1000))") << QByteArray("987654321000\r\n");
    QTest::addRow("octal and hex") << QByteArray("echo $((010+0x10))") << QByteArray("24\r\n");
    QTest::addRow("quoted and escaped stay")
        << QByteArray(R"x(echo '$((1*1))' "\$((1*1))" "$((1*1))")x") << QByteArray("$((1*1)) $((1*1)) 1\r\n");
    QTest::addRow("divide by zero") << QByteArray("echo $((1/0))") << QByteArray("-sh: divide by zero\r\n");
    QTest::addRow("bad expression") << QByteArray("echo $((1+))") << QByteArray("-sh: arithmetic syntax error\r\n");
    QTest::addRow("nested past the limit") << "echo $((" + QByteArray(2000, '(') + "1" + QByteArray(2000, ')') + "))"
                                           << QByteArray("-sh: arithmetic syntax error\r\n");
    QTest::addRow("get in quotes") << QByteArray(R"(echo "<$(nvram get k)>")") << QByteArray("<a|b<c,  d.e>\r\n");
    QTest::addRow("unquoted get is split") << QByteArray("echo [$(nvram get k)]") << QByteArray("[a|b<c, d.e]\r\n");
    QTest::addRow("unknown key is empty") << QByteArray(R"(echo "<$(nvram get x)>")") << QByteArray("<>\r\n");
    QTest::addRow("errors are not captured")
        << QByteArray(R"(echo "<$(ifconfig)>")") << QByteArray("-sh: ifconfig: not found\r\n<>\r\n");
    QTest::addRow("printf of a read's markers")
        << QByteArray(R"x(printf 'PLV_%d_%d=%s=PLV_%d_%d.\n' $((7*1)) 3 "$(nvram get k; printf x)" $((7*1)) 3)x")
        << QByteArray("PLV_7_3=a|b<c,  d.e\r\nx=PLV_7_3.\r\n");
    QTest::addRow("printf takes no escapes from its arguments")
        << QByteArray(R"x(printf '[%s]%%\t%5.2s|%-3d|%c\n' 'a\nb\c%s' xyz 7 qr)x")
        << QByteArray("[a\\nb\\c%s]%\t   xy|7  |q\r\n");
    QTest::addRow("printf uses its format again") << QByteArray("printf '%s-' a b c") << QByteArray("a-b-c-# ");
    QTest::addRow("a list of commands") << QByteArray("printf 'A\\n'; nvram show;printf 'B\\n' ;")
                                        << QByteArray("A\r\nk=a|b<c,  d.e\r\nsize: 14 bytes (32754 left)\r\nB\r\n");
    QTest::addRow("an empty command in a list")
        << QByteArray("echo a;; echo b") << QByteArray("-sh: syntax error: unexpected \";\"\r\n");
    QTest::addRow("a quoted or escaped semicolon")
        << QByteArray(R"x(echo 'a;b' "c;d" e\;f)x") << QByteArray("a;b c;d e;f\r\n");
    QTest::addRow("echo keeps backslashes") << QByteArray(R"x(echo 'a\nb\c')x") << QByteArray("a\\nb\\c\r\n");
    QTest::addRow("open substitution") << QByteArray(R"(echo "$(nvram get k")")
                                       << QByteArray("-sh: syntax error: unexpected end of file");
}

void EmulatorTest::echoAndExpansions()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, answer);
    QVERIFY(start());
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    run(probe, R"(nvram set k="a|b<c,  d.e")");
    const QByteArray out = run(probe, line);
    QVERIFY2(out.startsWith(line + "\r\n" + answer) && out.endsWith("# "), out.constData());
    QCOMPARE(run(probe, "nvram get k"), QByteArray("nvram get k\r\na|b<c,  d.e\r\n# "));
}

void EmulatorTest::rejectedKeysAreIgnored()
{
    QVERIFY(start({ QStringLiteral("--reject"), QStringLiteral("wan5_ifname"), QStringLiteral("--reject"),
                    QStringLiteral("mac5_wan") }));
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    // Silently: no message, the prompt as after any set.
    QCOMPARE(run(probe, R"(nvram set wan5_ifname="eth1.6")"), QByteArray("nvram set wan5_ifname=\"eth1.6\"\r\n# "));
    run(probe, R"(nvram set wan4_ifname="eth1.5" set mac5_wan="00:11:22:33:44:55")");
    QCOMPARE(run(probe, "nvram get wan5_ifname"), QByteArray("nvram get wan5_ifname\r\n# "));
    run(probe, "nvram commit");
    QCOMPARE(stateFile(), QByteArray("wan4_ifname=eth1.5\n"));
    const QByteArray log = stop();
    QVERIFY2(log.contains("set of wan5_ifname ignored") && log.contains("set of mac5_wan ignored"), log.constData());
}

void EmulatorTest::commitWritesSortedStateFile()
{
    QVERIFY(start());
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    run(probe, R"(nvram set wan_ifname="eth1.1")");
    run(probe, R"(nvram set jhl_vlan="eth1|1,2,3<")");
    QCOMPARE(stateFile(), QByteArray("<no state file>"));
    QCOMPARE(run(probe, "nvram commit"), QByteArray("nvram commit\r\n# "));
    QCOMPARE(stateFile(), QByteArray("jhl_vlan=eth1|1,2,3<\nwan_ifname=eth1.1\n"));

    // Sets after a commit stay in memory, where another session sees them, until the next commit.
    run(probe, R"(nvram set wan_ifname="eth2")");
    QCOMPARE(stateFile(), QByteArray("jhl_vlan=eth1|1,2,3<\nwan_ifname=eth1.1\n"));
    Probe other(m_port);
    QVERIFY(login(other).endsWith("# "));
    QCOMPARE(run(other, "nvram get wan_ifname"), QByteArray("nvram get wan_ifname\r\neth2\r\n# "));
    run(other, "nvram commit");
    QCOMPARE(stateFile(), QByteArray("jhl_vlan=eth1|1,2,3<\nwan_ifname=eth2\n"));
}

void EmulatorTest::rebootClosesEverySessionAndKeepsOnlyCommitted()
{
    QVERIFY(start());
    Probe bystander(m_port);
    QVERIFY(login(bystander).endsWith("# "));
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    // The whole script in one write, as the program types it; nothing after the reboot line may run.
    probe.send("nvram set a=1\rnvram commit\rnvram set b=2\rreboot\rnvram commit\r");
    QByteArray rest;
    QVERIFY(probe.closed(&rest));
    QVERIFY2(rest.endsWith("reboot\r\n\r\nThe system is going down NOW!\r\nRequesting system reboot\r\n"),
             rest.constData());
    QVERIFY(bystander.closed());
    QCOMPARE(stateFile(), QByteArray("a=1\n"));

    Probe after(m_port);
    QVERIFY(login(after).endsWith("# "));
    QCOMPARE(run(after, "nvram show"), QByteArray("nvram show\r\na=1\r\nsize: 4 bytes (32764 left)\r\n# "));
}

void EmulatorTest::logsSessionEvents()
{
    QVERIFY(start());
    {
        Probe probe(m_port);
        QVERIFY(probe.until("login: ").endsWith("login: "));
        // A password typed into the user field must not reach the log either.
        probe.send(kWrongPassword + "\r");
        probe.until("Password: ");
        probe.send(kWrongPassword + "\r");
        QVERIFY(login(probe).endsWith("# "));
        run(probe, "nvram set k=v");
        run(probe, "nvram commit");
        // Processes as a shell forks them: a substitution is one, its last program runs in its place, another
        // program in it is one more, and so is a program of the shell's own list.
        run(probe, R"x(printf '%s\n' "$(nvram get k)" "$(nvram get k; printf x)"; nvram show; echo $((1+1)))x");
        probe.send("reboot\r");
        QVERIFY(probe.closed());
    }
    // The emulator serves one event at a time, so once a new connection is answered the old one's close is logged.
    Probe next(m_port, Probe::Answers::None);
    QVERIFY(next.untilRaw(cmd(kDo, kTtype)));
    const QByteArray log = stop();
    for (const char *event :
         { "connected from 127.0.0.1", "negotiation done, terminal \"dumb\"", "login failed", "login ok",
           "command: nvram set k=v", "commit, 1 keys", "reboot", "closed, 6 processes started" })
        QVERIFY2(log.contains(event), event);
}

// Behind the Vision greeting the shell's echo reads backslashes, as dash's does; printf's "%s" never does.
void EmulatorTest::visionEchoReadsBackslashes()
{
    QVERIFY(start({ QStringLiteral("--greeting"), QStringLiteral("vision") }));
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    run(probe, R"x(nvram set k='eth1\\1 ab\cDEF')x");
    QCOMPARE(run(probe, R"x(echo "$(nvram get k)")x"), QByteArray("echo \"$(nvram get k)\"\r\neth1\\1 ab# "));
    QCOMPARE(run(probe, R"x(echo '\101\0101\t|')x"), QByteArray("echo '\\101\\0101\\t|'\r\n\\101A\t|\r\n# "));
    QCOMPARE(run(probe, R"x(printf '%s\n' "$(nvram get k)")x"),
             QByteArray("printf '%s\\n' \"$(nvram get k)\"\r\neth1\\\\1 ab\\cDEF\r\n# "));
}

namespace {

// What a connect to `port` on loopback meets: true when it is refused, false when it is accepted.
bool refused(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(kWaitMs);
    return !connected && socket.error() == QAbstractSocket::ConnectionRefusedError;
}

} // namespace

void EmulatorTest::rebootRefusesConnectionsThenServesTheCommittedValues()
{
    QVERIFY(start({ QStringLiteral("--reboot-ms"), QStringLiteral("1500") }));
    Probe bystander(m_port);
    QVERIFY(login(bystander).endsWith("# "));
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    run(probe, "nvram set a=1");
    run(probe, "nvram commit");
    run(probe, "nvram set b=2");
    QElapsedTimer sinceReboot;
    sinceReboot.start();
    probe.send("reboot\r");
    QVERIFY(probe.closed());
    QVERIFY(bystander.closed());
    // The listener closed before the sessions, so the port refuses from the moment they end. The reboot's 1500 ms
    // start after the line was sent: a connect taken before they can have passed shows a listener left open. (On a
    // machine too busy to try within them, the try proves nothing either way.)
    const bool refusedDuringReboot = refused(m_port);
    QVERIFY2(refusedDuringReboot || sinceReboot.elapsed() >= 1500, "a connect was taken during the reboot");
    QTRY_VERIFY_WITH_TIMEOUT(!refused(m_port), kWaitMs);

    Probe after(m_port);
    QVERIFY(login(after).endsWith("# "));
    QCOMPARE(run(after, "nvram show"), QByteArray("nvram show\r\na=1\r\nsize: 4 bytes (32764 left)\r\n# "));
    const QByteArray log = stop();
    const QByteArray port = QByteArray::number(m_port);
    for (const QByteArray &event : { "port " + port + " session 1: connected", "port " + port + " session 2: closed",
                                     "port " + port + ": rebooting, connections refused for 1500 ms",
                                     "port " + port + ": up again after the reboot" })
        QVERIFY2(log.contains(event), event.constData());
    QVERIFY(log.indexOf("up again") < log.lastIndexOf("login ok"));
}

void EmulatorTest::loseCommitKeepsNothing()
{
    QVERIFY(start({ QStringLiteral("--lose-commit") }));
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    run(probe, "nvram set a=1");
    QCOMPARE(run(probe, "nvram commit"), QByteArray("nvram commit\r\n# "));
    QCOMPARE(stateFile(), QByteArray("<no state file>"));
    // The live value stays until the reboot.
    QCOMPARE(run(probe, "nvram get a"), QByteArray("nvram get a\r\n1\r\n# "));
    probe.send("reboot\r");
    QVERIFY(probe.closed());
    Probe after(m_port);
    QVERIFY(login(after).endsWith("# "));
    QCOMPARE(run(after, "nvram get a"), QByteArray("nvram get a\r\n# "));
    QVERIFY(stop().contains("commit lost"));
}

void EmulatorTest::stateFileThatCannotBeWrittenIsRefusedAtStart()
{
    // A plain file where the state file's directory should be.
    QFile blocker(m_dir.filePath(QStringLiteral("not-a-directory")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QProcess emulator;
    emulator.start(QStringLiteral(PORTLOOM_ROUTER_BINARY),
                   { QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--state"),
                     blocker.fileName() + QStringLiteral("/state") });
    QVERIFY(emulator.waitForFinished(kWaitMs));
    QCOMPARE(emulator.exitCode(), 2);
    QCOMPARE(emulator.readAllStandardOutput(), QByteArray());
    const QByteArray error = emulator.readAllStandardError();
    QVERIFY2(error.startsWith("portloom-router: cannot write the state file " + blocker.fileName().toLocal8Bit()
                              + "/state: "),
             error.constData());
}

namespace {

// The line the program types in place of "nvram commit", with its run number: the commit's exit status comes back.
const QByteArray kCommitLine = "nvram commit; printf 'PLC_%d_%d\\n' $((123456789*1)) $?";

// The line the program types to read the router: the boot identity, then the nvram, between markers.
const QByteArray kReadLine = "printf 'PLV_%d_BEGIN\\n' $((987654321*1)); printf 'PLV_%d_BOOT_%s_%s_\\n' "
                             "$((987654321*1)) \"$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)\" "
                             "\"$(cat /proc/uptime 2>/dev/null)\"; nvram show; printf 'PLV_%d_END\\n' $((987654321*1))";

// The boot id and uptime a read line's answer carries, or nothing when the answer is not of the read's form.
struct BootIdentity
{
    QByteArray bootId;
    QByteArray uptime;
};

std::optional<BootIdentity> bootIdentity(const QByteArray &answer, const QByteArray &shown)
{
    static const QRegularExpression form(
        QStringLiteral("^PLV_987654321_BEGIN\r\nPLV_987654321_BOOT_([^_]*)_([^_]*)_\r\n(.*)PLV_987654321_END\r\n# $"),
        QRegularExpression::DotMatchesEverythingOption);
    const auto match = form.match(QString::fromLatin1(answer));
    if (!match.hasMatch() || match.captured(3).toLatin1() != shown)
        return std::nullopt;
    return BootIdentity { match.captured(1).toLatin1(), match.captured(2).toLatin1() };
}

const QRegularExpression kBootIdForm(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
const QRegularExpression kUptimeForm(QStringLiteral("^(\\d+\\.\\d\\d) \\d+\\.\\d\\d$"));

} // namespace

void EmulatorTest::commitAnswersWithItsStatus_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("committed");
    QTest::addColumn<QByteArray>("logged");
    QTest::addRow("committed") << QStringList {} << QByteArray("PLC_123456789_0\r\n") << QByteArray("a=1\n")
                               << QByteArray("commit, 1 keys");
    // The failure's message is the tool's, on standard error, before the status the next command prints.
    QTest::addRow("commit fails") << QStringList { QStringLiteral("--commit-fails") }
                                  << QByteArray("nvram: commit failed\r\nPLC_123456789_1\r\n") << QByteArray("a=0\n")
                                  << QByteArray("commit failed");
    // A worn flash says nothing: only the reboot shows the commit was lost.
    QTest::addRow("commit lost") << QStringList { QStringLiteral("--lose-commit") } << QByteArray("PLC_123456789_0\r\n")
                                 << QByteArray("a=0\n") << QByteArray("commit lost");
}

void EmulatorTest::commitAnswersWithItsStatus()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, committed);
    QFETCH(QByteArray, logged);
    QVERIFY(start(args, "a=0\n"));
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    run(probe, "nvram set a=1");
    QCOMPARE(run(probe, kCommitLine), kCommitLine + "\r\n" + answer + "# ");
    QCOMPARE(stateFile(), committed);
    // The live value stays whatever became of the commit; the reboot brings back what was committed.
    QCOMPARE(run(probe, "nvram get a"), QByteArray("nvram get a\r\n1\r\n# "));
    probe.send("reboot\r");
    QVERIFY(probe.closed());
    Probe after(m_port);
    QVERIFY(login(after).endsWith("# "));
    QCOMPARE(run(after, "nvram show"),
             "nvram show\r\n" + committed.replace("\n", "\r\n") + "size: 4 bytes (32764 left)\r\n# ");
    const QByteArray log = stop();
    QVERIFY2(log.contains(logged), log.constData());
}

void EmulatorTest::statusOfTheLastCommand_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<QByteArray>("answer");
    // `answer` is what the last line prints.
    QTest::addRow("unknown command, next line") << QByteArrayList { "ifconfig", "echo $?" } << QByteArray("127\r\n");
    QTest::addRow("missing file, same line")
        << QByteArrayList { "cat /etc/none; printf '%d\\n' $?" }
        << QByteArray("cat: can't open '/etc/none': No such file or directory\r\n1\r\n");
    QTest::addRow("a success after a failure") << QByteArrayList { "false; true; echo $?" } << QByteArray("0\r\n");
    QTest::addRow("a line of blanks keeps it") << QByteArrayList { "false", "  ", "echo $?" } << QByteArray("1\r\n");
    QTest::addRow("only a substitution") << QByteArrayList { "$(false)", "echo $?" } << QByteArray("1\r\n");
    QTest::addRow("only a substitution and a redirection")
        << QByteArrayList { "$(exit 5) 2>/dev/null", "echo $?" } << QByteArray("5\r\n");
    // A subshell is a process of its own: its "$?" starts as the shell's, and what it does to it stays there.
    QTest::addRow("a subshell's status stays in it")
        << QByteArrayList { "true; echo \"$(false; echo $?)\" $(false) $?" } << QByteArray("1 0\r\n");
    QTest::addRow("in arithmetic") << QByteArrayList { "ifconfig 2>/dev/null; echo $(($?-85))" }
                                   << QByteArray("42\r\n");
    QTest::addRow("in quotes, not in single quotes")
        << QByteArrayList { "false; echo \"[$?]\" '$?'" } << QByteArray("[1] $?\r\n");
    // The shell's own error ends the rest of its line.
    QTest::addRow("an expansion error") << QByteArrayList { "echo $((1/0)); echo never", "echo $?" }
                                        << QByteArray("2\r\n");
    QTest::addRow("both outputs dropped")
        << QByteArrayList { "cat /etc/none /proc/sys/kernel/random/boot_id 2>/dev/null >/dev/null; echo $?" }
        << QByteArray("1\r\n");
}

void EmulatorTest::statusOfTheLastCommand()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(QByteArray, answer);
    QVERIFY(start());
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    QByteArray out;
    for (const QByteArray &line : lines) {
        out = run(probe, line);
        QVERIFY2(out.startsWith(line + "\r\n") && !out.mid(line.size()).contains("never"), out.constData());
    }
    QCOMPARE(out, lines.last() + "\r\n" + answer + "# ");
}

void EmulatorTest::bootIdentityRead_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("bootId");
    QTest::addColumn<bool>("uptime");
    const QString option = QStringLiteral("--boot-identity");
    QTest::addRow("default") << QStringList {} << true << true;
    QTest::addRow("both") << QStringList { option, QStringLiteral("both") } << true << true;
    QTest::addRow("boot id") << QStringList { option, QStringLiteral("boot-id") } << true << false;
    QTest::addRow("uptime") << QStringList { option, QStringLiteral("uptime") } << false << true;
    QTest::addRow("none") << QStringList { option, QStringLiteral("none") } << false << false;
}

void EmulatorTest::bootIdentityRead()
{
    QFETCH(QStringList, args);
    QFETCH(bool, bootId);
    QFETCH(bool, uptime);
    QVERIFY(start(args, "k=v\n"));
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    const QByteArray answer = run(probe, kReadLine);
    QVERIFY2(answer.startsWith(kReadLine + "\r\n"), answer.constData());
    // A file the router lacks reads as empty: cat's complaint went to /dev/null.
    const auto identity = bootIdentity(answer.mid(kReadLine.size() + 2), "k=v\r\nsize: 4 bytes (32764 left)\r\n");
    QVERIFY2(identity, answer.constData());
    QCOMPARE(kBootIdForm.match(QString::fromLatin1(identity->bootId)).hasMatch(), bootId);
    QCOMPARE(kUptimeForm.match(QString::fromLatin1(identity->uptime)).hasMatch(), uptime);
    if (!bootId)
        QCOMPARE(identity->bootId, QByteArray());
    if (!uptime)
        QCOMPARE(identity->uptime, QByteArray());

    // Read without the redirection, each file is there or missing as a file is.
    for (const auto &[path, present] : { std::pair { QByteArray("/proc/sys/kernel/random/boot_id"), bootId },
                                         std::pair { QByteArray("/proc/uptime"), uptime } }) {
        const QByteArray line = "cat " + path + "; echo $?";
        const QByteArray out = run(probe, line);
        if (present)
            QVERIFY2(out.startsWith(line + "\r\n") && out.endsWith("\r\n0\r\n# "), out.constData());
        else
            QCOMPARE(out, line + "\r\ncat: can't open '" + path + "': No such file or directory\r\n1\r\n# ");
    }
    const QByteArray log = stop();
    if (bootId)
        QVERIFY2(log.contains("up, boot id " + identity->bootId), log.constData());
}

void EmulatorTest::rebootStartsANewBoot_data()
{
    QTest::addColumn<int>("rebootMs");
    for (const int ms : { 0, 1, 120, 300 })
        QTest::addRow("%d ms", ms) << ms;
}

// A reboot, however short, is a new boot: the boot id changes and the uptime starts again from zero.
void EmulatorTest::rebootStartsANewBoot()
{
    QFETCH(int, rebootMs);
    QVERIFY(start({ QStringLiteral("--reboot-ms"), QString::number(rebootMs) }));
    Probe probe(m_port);
    QVERIFY(login(probe).endsWith("# "));
    const QByteArray shown = "size: 0 bytes (32768 left)\r\n";
    const auto uptimeNow = [this, &probe, &shown]() -> double {
        const auto identity = bootIdentity(run(probe, kReadLine).mid(kReadLine.size() + 2), shown);
        return identity ? kUptimeForm.match(QString::fromLatin1(identity->uptime)).captured(1).toDouble() : -1;
    };
    // Up long enough that an uptime that went on counting across the reboot could not pass for a new one.
    QTRY_VERIFY_WITH_TIMEOUT(uptimeNow() >= 0.3, kWaitMs);
    const auto before = bootIdentity(run(probe, kReadLine).mid(kReadLine.size() + 2), shown);
    QVERIFY(before);

    QElapsedTimer sinceReboot;
    sinceReboot.start();
    probe.send("reboot\r");
    QVERIFY(probe.closed());
    QTRY_VERIFY_WITH_TIMEOUT(!refused(m_port), kWaitMs);
    Probe after(m_port);
    QVERIFY(login(after).endsWith("# "));
    const auto identity = bootIdentity(run(after, kReadLine).mid(kReadLine.size() + 2), shown);
    const double elapsed = double(sinceReboot.elapsed()) / 1000.0;
    QVERIFY(identity);
    QVERIFY2(kBootIdForm.match(QString::fromLatin1(identity->bootId)).hasMatch(), identity->bootId.constData());
    QVERIFY(identity->bootId != before->bootId);
    // Counted from the new boot, which began after the reboot was typed (a hundredth for the rounding).
    const double uptime = kUptimeForm.match(QString::fromLatin1(identity->uptime)).captured(1).toDouble();
    QVERIFY2(uptime <= elapsed + 0.01, identity->uptime.constData());

    const QByteArray log = stop();
    const QByteArray port = "port " + QByteArray::number(m_port) + ": ";
    const QByteArray going = rebootMs == 0
        ? port + "rebooting, back at once"
        : port + "rebooting, connections refused for " + QByteArray::number(rebootMs) + " ms";
    for (const QByteArray &event : { port + "up, boot id " + before->bootId, going,
                                     port + "up again after the reboot, boot id " + identity->bootId })
        QVERIFY2(log.contains(event), log.constData());
    QVERIFY(log.indexOf(going) < log.indexOf("up again after the reboot"));
}

QTEST_GUILESS_MAIN(EmulatorTest)
#include "EmulatorTest.moc"
