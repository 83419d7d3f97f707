// What makes an apply safe to undo or to trust: --verify's read-back before the commit, --backup and rollback, and
// --wait-back's look at the router after its reboot.

#include "CliFixture.h"
#include "CommandScript.h"
#include "LoopbackRouter.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <map>
#include <memory>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace {

// The names that appeared in `directory` while the watch was on, in order.
class NamesAppearing
{
public:
    explicit NamesAppearing(const QString &directory)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(directory).constData(), IN_CREATE | IN_MOVED_TO);
    }
    ~NamesAppearing()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NamesAppearing(const NamesAppearing &) = delete;
    NamesAppearing &operator=(const NamesAppearing &) = delete;

    QStringList names()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (const char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len > 0)
                    seen << QFile::decodeName(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        }
        return seen;
    }

private:
    int m_fd;
};

} // namespace

class CliVerifyBackupTest : public QObject, private CliScratch
{
    Q_OBJECT

private slots:
    void init() { makeScratch(); }
    void verifiedFleetCommitsOnlyWhereEveryValueMatches();
    void backupAndRollbackBringBackEveryByte();
    void failedVerifyWithABackupIsTypedBack();
    void rollbackTakesEveryFileAfterOneBackup();
    void severalBackupsOfARouterArePickedByTime();
    void backupDirectoryIsMadeOrRefusedBeforeAnyRouter_data();
    void backupDirectoryIsMadeOrRefusedBeforeAnyRouter();
    void waitBackSeesWhatTheRouterKept();
};

// Four emulators, one of whose firmware ignores wan5_ifname, and a shell that echoes every line but runs none, so its
// read-back never ends. Only the routers whose every value read back matches get the commit and the reboot.
void CliVerifyBackupTest::verifiedFleetCommitsOnlyWhereEveryValueMatches()
{
    const QString dir = m_dir->path();
    const QByteArray before = "mac_wan=00:11:22:33:44:55\nwan5_ifname=eth2\nwan_ifname=eth9\n";
    writeFile(dir + QStringLiteral("/r.state"), before);
    Emulator rejecting(dir, QStringLiteral("r"), kPassword,
                       { QStringLiteral("--reject"), QStringLiteral("wan5_ifname") });
    std::vector<std::unique_ptr<Emulator>> good;
    for (const char *name : { "a", "b", "c" })
        good.push_back(std::make_unique<Emulator>(dir, QString::fromLatin1(name), kPassword));
    QVERIFY(rejecting.port() != 0);
    for (const auto &emulator : good)
        QVERIFY(emulator->port() != 0);

    LoopbackRouter echoOnly;
    QVERIFY(echoOnly.port() != 0);
    echoOnly.onAccept
        = [](LoopbackRouter &r) { r.send("login: Password: \r\nBusyBox v1.12.1 built-in shell (ash)\r\n# "); };
    echoOnly.onReceive
        = [](LoopbackRouter &r, const QByteArray &data) { r.send(QByteArray(data).replace('\r', "\r\n# ")); };
    const QString echoOnlyAddress = echoOnly.address();

    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 8}]})");
    writeFile(path(QStringLiteral("pw")), kPassword + '\n');
    QStringList verify { QStringLiteral("apply"), QStringLiteral("--settings"), path(QStringLiteral("site.json")) };
    verify << QStringLiteral("--password-file") << path(QStringLiteral("pw")) << QStringLiteral("--verify");
    QStringList args = verify;
    for (const QString &address : { good[0]->address(), rejecting.address(), good[1]->address(), good[2]->address() })
        args << QStringLiteral("--router") << address;
    const Run run = runCli(args);
    QCOMPARE(run.exitCode, 1);
    QSet<QByteArray> expected;
    for (const auto &emulator : good)
        expected << emulator->address().toLatin1() + "  verified";
    expected << rejecting.address().toLatin1() + R"(  not verified: wan5_ifname sent "eth1.6", read back "eth2")";
    QCOMPARE(linesOf(run.out), expected);
    QCOMPARE(run.err,
             "4 routers: 3 verified, 1 failed (1 not verified)\nnot verified: " + rejecting.address().toLatin1()
                 + "\n");

    // Apart, so that a slow machine cannot push a good router past so short a limit.
    const Run silent = runCli(verify
                              + QStringList { QStringLiteral("--verify-timeout"), QStringLiteral("1"),
                                              QStringLiteral("--router"), echoOnlyAddress });
    QCOMPARE(silent.exitCode, 1);
    QCOMPARE(silent.out, echoOnlyAddress.toLatin1() + "  not verified: no answer within 1 s\n");

    // The verified ones hold the script, each with random MACs of its own, read back exactly before they were
    // committed.
    TWanSettings settings;
    settings.vlan[0].enabled = true;
    settings.vlan[0].count = 8;
    CommandScript script;
    QVERIFY(BuildApplyScript(settings, script).accepted);
    std::map<QByteArray, QByteArray> masked;
    for (const auto &[key, value] : valuesOf(script))
        masked[key] = maskMacs(value);
    QCOMPARE(masked.size(), std::size_t(17));
    QSet<QByteArray> macs;
    for (const auto &emulator : good) {
        // Verified is said once the commit and the reboot have left; the reboot is the router's last word.
        const QByteArray log = emulator->logUntil("command: reboot");
        std::map<QByteArray, QByteArray> state = emulator->state();
        for (auto &[key, value] : state) {
            if (key.startsWith("mac"))
                macs << value;
            value = maskMacs(value);
        }
        QCOMPARE(state, masked);
        const qsizetype commit = log.indexOf("command: nvram commit");
        QVERIFY2(commit > log.lastIndexOf("; nvram show; printf 'PLV_%d_END"), log.constData());
        QVERIFY(log.indexOf("command: reboot") > commit);
    }

    // Routers on one upstream must not clash: no MAC is drawn twice among the three (8 each).
    QCOMPARE(macs.size(), 3 * 8);

    // The rejecting one was told nothing it could act on: it holds what it held, and never got a commit or a reboot.
    QCOMPARE(readFile(dir + QStringLiteral("/r.state")), before);
    const QByteArray log = rejecting.logUntil("closed, ");
    QVERIFY2(log.contains("set of wan5_ifname ignored") && log.contains("; nvram show; printf 'PLV_%d_END"),
             log.constData());
    QVERIFY(!log.contains("command: nvram commit") && !log.contains("command: reboot"));
    const QByteArray echoOnlyGot = echoOnly.receivedOverall();
    QVERIFY(echoOnlyGot.contains("; nvram show; printf 'PLV_%d_END"));
    QVERIFY(!echoOnlyGot.contains("nvram commit") && !echoOnlyGot.contains("reboot"));

    // The restore script sets one key to an empty value; that reads back as it should.
    const Run restore = runCli({ QStringLiteral("restore"), QStringLiteral("--no-reboot"), QStringLiteral("--verify"),
                                 QStringLiteral("--router"), good[0]->address(), QStringLiteral("--password-file"),
                                 path(QStringLiteral("pw")), QStringLiteral("--json") });
    QCOMPARE(restore.out, R"({"router":")" + good[0]->address().toLatin1() + R"(","outcome":"verified"})" + '\n');
    QVERIFY(good[0]->committed());
    CommandScript factory;
    BuildDefaultScript(false, factory);
    const std::map<QByteArray, QByteArray> restored = good[0]->state();
    for (const auto &[key, value] : valuesOf(factory))
        QCOMPARE(restored.at(key), value);

    // Without --verify the same router takes the script as it always did: no read-back, and reported succeeded.
    const Run plain = runCli({ QStringLiteral("apply"), QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                               QStringLiteral("--router"), rejecting.address(), QStringLiteral("--password-file"),
                               path(QStringLiteral("pw")) });
    QCOMPARE(plain.out, rejecting.address().toLatin1() + "  succeeded\n");
    const QByteArray plainLog = rejecting.logUntil("command: nvram commit");
    QVERIFY(!plainLog.contains("nvram show") && plainLog.contains("command: nvram commit"));
}

// apply --backup writes what the router held before the first set; rollback types it back, every byte as it was, so
// the committed state is the file it was before the apply. A file that is not a backup, or a second backup of the
// same router, stops everything first.
void CliVerifyBackupTest::backupAndRollbackBringBackEveryByte()
{
    // Every key the apply sets is held beforehand (a key the router did not hold would come back as ""), in the
    // emulator's own order, so the file can be compared byte for byte.
    QList<QByteArray> lines = QByteArray(kOddState).split('\n');
    for (int wan = 0; wan < 8; ++wan) {
        if (wan > 1 && wan != 5)
            lines << QStringLiteral("wan%1_ifname=eth%2").arg(wan).arg(wan + 1).toLatin1();
        lines << (wan == 0 ? QByteArray("mac_wan=") : QStringLiteral("mac%1_wan=").arg(wan).toLatin1())
                + "00:11:22:33:44:5" + QByteArray::number(wan);
    }
    lines.removeAll(QByteArray());
    std::sort(lines.begin(), lines.end());
    const QByteArray before = lines.join('\n') + '\n';
    writeFile(path(QStringLiteral("r.state")), before);
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword);
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 8}]})");
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("backups")));

    const Run apply = runWith(QStringLiteral("apply"),
                              { QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                                QStringLiteral("--router"), router.address(), QStringLiteral("--backup"),
                                path(QStringLiteral("backups")), QStringLiteral("--json") });
    QCOMPARE(apply.exitCode, 0);
    const QStringList backups = QDir(path(QStringLiteral("backups"))).entryList(QDir::Files);
    QCOMPARE(backups.size(), 1);
    const QString backup = path(QStringLiteral("backups/") + backups.first());
    const QByteArray named = "{\"router\":\"" + router.address().toLatin1()
        + "\",\"outcome\":\"succeeded\",\"backup\":\"" + backup.toUtf8() + "\"}\n";
    QCOMPARE(apply.out, named);
    QByteArray seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += router.log()).contains("command: reboot"), kWaitMs);
    QVERIFY(readFile(path(QStringLiteral("r.state"))) != before);

    // Refused whole, before any router is contacted: a file cut short, among good ones.
    const QByteArray saved = readFile(backup);
    writeFile(path(QStringLiteral("cut.json")), saved.left(saved.indexOf("\"values\"")));
    const Run refused
        = runWith(QStringLiteral("rollback"),
                  { QStringLiteral("--backup"), backup, QStringLiteral("--backup"), path(QStringLiteral("cut.json")) });
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.startsWith("portloom-cli: " + path(QStringLiteral("cut.json")).toUtf8() + ":6:"),
             refused.err.constData());
    QCOMPARE(refused.out, QByteArray());
    const QByteArray copy = path(QStringLiteral("copy.json")).toUtf8();
    writeFile(QString::fromUtf8(copy), saved);
    const Run twice
        = runWith(QStringLiteral("rollback"),
                  { QStringLiteral("--backup"), backup, QStringLiteral("--backup"), QString::fromUtf8(copy) });
    QCOMPARE(twice.exitCode, 2);
    const QByteArray time = QJsonDocument::fromJson(saved).object().value(QStringLiteral("time")).toString().toLatin1();
    const QByteArray both = "\n  " + router.address().toLatin1() + ": " + backup.toUtf8() + " (" + time + "), " + copy
        + " (" + time + ")\n";
    QCOMPARE(twice.err,
             "portloom-cli: more than one backup of a router; name one backup per router, or give --oldest to roll "
             "each router back to its oldest backup (what it held before the first apply) or --newest to its latest:"
                 + both);
    // Taken in the same second, neither is the oldest.
    const Run tied
        = runWith(QStringLiteral("rollback"),
                  { QStringLiteral("--backup"), backup, QString::fromUtf8(copy), QStringLiteral("--oldest") });
    QCOMPARE(tied.exitCode, 2);
    QCOMPARE(tied.err,
             "portloom-cli: these backups of a router were taken in the same second, so none of them is the oldest; "
             "name the one meant:"
                 + both);
    QVERIFY(!router.log().contains("connected from"));

    const Run rollback = runWith(QStringLiteral("rollback"), { QStringLiteral("--backup"), backup });
    QCOMPARE(rollback.exitCode, 0);
    QCOMPARE(rollback.out, router.address().toLatin1() + "  rolled back\n");
    QCOMPARE(rollback.err, QByteArray("1 router: 1 rolled back, 0 failed\n"));
    seen.clear();
    QTRY_VERIFY_WITH_TIMEOUT((seen += router.log()).contains("command: reboot"), kWaitMs);
    QCOMPARE(readFile(path(QStringLiteral("r.state"))), before);
}

// --verify with --backup: a value the router did not take makes the backed-up values go back in, read back, and
// nothing is committed. A backup that cannot be taken stops the router before its first set.
void CliVerifyBackupTest::failedVerifyWithABackupIsTypedBack()
{
    writeFile(path(QStringLiteral("r.state")), kOddState);
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword,
                    { QStringLiteral("--reject"), QStringLiteral("wan5_ifname") });
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 8}]})");
    const QStringList read { QStringLiteral("--router"), router.address(), QStringLiteral("--json") };
    const QByteArray before = runWith(QStringLiteral("read"), read).out;
    QVERIFY(before.contains("\"outcome\":\"read\""));
    router.logUntil("closed, ");

    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("backups")));
    const QStringList apply { QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                              QStringLiteral("--router"), router.address(), QStringLiteral("--verify") };
    const Run run = runWith(QStringLiteral("apply"),
                            apply + QStringList { QStringLiteral("--backup"), path(QStringLiteral("backups")) });
    QCOMPARE(run.exitCode, 1);
    const QString backup
        = path(QStringLiteral("backups/")) + QDir(path(QStringLiteral("backups"))).entryList(QDir::Files).value(0);
    const QByteArray reverted = router.address().toLatin1()
        + "  not verified, reverted: wan5_ifname sent \"eth1.6\", read back \"eth6\" (backup \"" + backup.toUtf8()
        + "\")\n";
    QCOMPARE(run.out, reverted);
    QByteArray log = router.logUntil("closed, ");
    QVERIFY2(log.contains("command: nvram set jhl_vlan='it'\\''s \"q\" $HOME `id`; a  b'"), log.constData());
    QVERIFY(!log.contains("command: nvram commit") && !log.contains("command: reboot"));
    QCOMPARE(runWith(QStringLiteral("read"), read).out, before);
    QCOMPARE(readFile(path(QStringLiteral("r.state"))), kOddState);

    // A value the backup could not type back (a tab is an editing key at the router's terminal): the router gets
    // nothing more after the read, and the report says what and why.
    writeFile(path(QStringLiteral("tab.state")), "wan_ifname=eth1\teth2\n");
    Emulator tabbed(m_dir->path(), QStringLiteral("tab"), kPassword);
    const Run unusable = runWith(QStringLiteral("apply"),
                                 { QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                                   QStringLiteral("--router"), tabbed.address(), QStringLiteral("--backup"),
                                   path(QStringLiteral("backups")), QStringLiteral("--json") });
    QCOMPARE(unusable.exitCode, 1);
    const QByteArray failed = "{\"router\":\"" + tabbed.address().toLatin1()
        + "\",\"outcome\":\"backup-failed\",\"reason\":\"cannot back up the router's values\",\"detail\":\"";
    QVERIFY2(unusable.out.startsWith(failed) && unusable.out.indexOf("wan_ifname") >= failed.size(),
             unusable.out.constData());
    log = tabbed.logUntil("closed, ");
    QVERIFY2(log.contains("nvram show") && !log.contains("command: nvram set"), log.constData());
}

// Several files after one --backup, as a shell expands backups/*.json; a directory or a backup edited to hold a key the
// layout does not have is refused before any router is contacted.
void CliVerifyBackupTest::rollbackTakesEveryFileAfterOneBackup()
{
    const QString dir = m_dir->path();
    writeFile(path(QStringLiteral("a.state")), "jhl_vlan=eth1|7<\nwan_ifname=eth1.7\n");
    writeFile(path(QStringLiteral("b.state")), "wan_ifname=eth3\n");
    const QByteArray beforeA = readFile(path(QStringLiteral("a.state")));
    Emulator a(dir, QStringLiteral("a"), kPassword);
    Emulator b(dir, QStringLiteral("b"), kPassword);
    writeFile(path(QStringLiteral("site.json")),
              R"({"vlan": [{"adapter": 2, "firstId": 10, "count": 2}], "randomMac": false, "reboot": false})");
    const QString backups = path(QStringLiteral("backups"));
    QVERIFY(QDir(dir).mkdir(QStringLiteral("backups")));
    NamesAppearing appearing(backups);

    const Run apply
        = runWith(QStringLiteral("apply"),
                  { QStringLiteral("--settings"), path(QStringLiteral("site.json")), QStringLiteral("--router"),
                    a.address(), QStringLiteral("--router"), b.address(), QStringLiteral("--backup"), backups });
    QCOMPARE(apply.exitCode, 0);
    QStringList files = QDir(backups).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    QCOMPARE(files.size(), 2);
    // Each backup has no name until it is whole: a second Ctrl+C while one is written leaves no file behind. The one
    // other name is the empty file that tried the directory before any router was contacted, and is gone.
    QStringList appeared = appearing.names();
    QCOMPARE(appeared.size(), 3);
    QVERIFY2(appeared.takeFirst().startsWith(QStringLiteral(".portloom-write-test-")), qPrintable(appeared.join(' ')));
    appeared.sort();
    QCOMPARE(appeared, files);
    // "commit, " is logged once the state file is written.
    QByteArray seenA, seenB;
    QTRY_VERIFY_WITH_TIMEOUT((seenA += a.log()).contains("commit, "), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT((seenB += b.log()).contains("commit, "), kWaitMs);
    QVERIFY(readFile(path(QStringLiteral("a.state"))) != beforeA);

    // The files are named the way a shell names them, after one --backup.
    const QStringList named { backups + QLatin1Char('/') + files[0], backups + QLatin1Char('/') + files[1] };
    const Run directory = runWith(QStringLiteral("rollback"), { QStringLiteral("--backup"), backups });
    QCOMPARE(directory.exitCode, 2);
    QCOMPARE(directory.err,
             "portloom-cli: " + backups.toUtf8() + " is a directory; name the backup files (" + backups.toUtf8()
                 + "/*.json)\n");

    QByteArray edited = readFile(named[1]);
    const qsizetype values = edited.indexOf("\"values\": {") + 11;
    edited.insert(values, "\n    \"http_passwd\": \"x\",");
    const QString editedFile = path(QStringLiteral("edited.json"));
    writeFile(editedFile, edited);
    const Run foreignKey = runWith(QStringLiteral("rollback"), { QStringLiteral("--backup"), named[0], editedFile });
    QCOMPARE(foreignKey.exitCode, 2);
    QCOMPARE(foreignKey.err,
             "portloom-cli: " + editedFile.toUtf8()
                 + ":7:5: values: unknown key \"http_passwd\"; a backup holds only the layout keys jhl_vlan, "
                   "wan_ifname .. wan63_ifname and mac_wan .. mac63_wan\n");
    QVERIFY(!a.log().contains("connected from") && !b.log().contains("connected from"));

    const Run rollback
        = runWith(QStringLiteral("rollback"),
                  QStringList { QStringLiteral("--backup") } + named + QStringList { QStringLiteral("--no-reboot") });
    QCOMPARE(rollback.exitCode, 0);
    QCOMPARE(linesOf(rollback.out),
             (QSet<QByteArray> { a.address().toLatin1() + "  rolled back", b.address().toLatin1() + "  rolled back" }));
    QCOMPARE(rollback.err, QByteArray("2 routers: 2 rolled back, 0 failed\n"));
    seenA.clear();
    seenB.clear();
    QTRY_VERIFY_WITH_TIMEOUT((seenA += a.log()).contains("commit, "), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT((seenB += b.log()).contains("commit, "), kWaitMs);
    // Keys a router did not hold come back empty (see the README's limit); the keys it held are as they were.
    const std::map<QByteArray, QByteArray> stateA = a.state();
    QCOMPARE(stateA.at("jhl_vlan"), QByteArray("eth1|7<"));
    QCOMPARE(stateA.at("wan_ifname"), QByteArray("eth1.7"));
    QCOMPARE(b.state().at("wan_ifname"), QByteArray("eth3"));
}

// Two applies into one backup folder leave two backups of each router. A rollback of them all is refused, naming
// each router and each of its files; --oldest takes each router's first backup by the time it records (what it held
// before the first apply), --newest its latest, whatever order the files are named in.
void CliVerifyBackupTest::severalBackupsOfARouterArePickedByTime()
{
    const QString dir = m_dir->path();
    writeFile(path(QStringLiteral("a.state")), "jhl_vlan=eth1|7<\nwan_ifname=eth1.7\n");
    writeFile(path(QStringLiteral("b.state")), "jhl_vlan=eth4|9<\nwan_ifname=eth3\n");
    Emulator a(dir, QStringLiteral("a"), kPassword);
    Emulator b(dir, QStringLiteral("b"), kPassword);
    const QString backups = path(QStringLiteral("backups"));
    // Each apply's backup of each router, by its router: a.first, b.first, a.second, b.second.
    std::map<QString, QString> backupOf;
    const auto apply = [&](const QByteArray &settings, const QString &which, const QByteArray &time) {
        writeFile(path(QStringLiteral("site.json")), settings);
        const Run run = runWith(QStringLiteral("apply"),
                                { QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                                  QStringLiteral("--router"), a.address(), QStringLiteral("--router"), b.address(),
                                  QStringLiteral("--backup"), backups, QStringLiteral("--json") });
        QCOMPARE(run.exitCode, 0);
        for (const QByteArray &line : run.out.trimmed().split('\n')) {
            const QJsonObject report = QJsonDocument::fromJson(line).object();
            const QString router = report.value(QStringLiteral("router")).toString();
            const QString file = report.value(QStringLiteral("backup")).toString();
            backupOf[(router == a.address() ? QStringLiteral("a.") : QStringLiteral("b.")) + which] = file;
            // Two applies may fall in one second; the times they record are set an hour apart.
            static const QRegularExpression recorded(QStringLiteral("\"time\": \"[^\"]*\""));
            writeFile(file,
                      QString::fromUtf8(readFile(file))
                          .replace(recorded, QStringLiteral("\"time\": \"%1\"").arg(QString::fromLatin1(time)))
                          .toUtf8());
        }
        QVERIFY(a.committed() && b.committed());
    };
    apply(R"({"vlan": [{"adapter": 2, "firstId": 10, "count": 2}], "randomMac": false, "reboot": false})",
          QStringLiteral("first"), "2026-12-01T08:00:00Z");
    const QByteArray afterFirstA = a.state().at("jhl_vlan");
    const QByteArray afterFirstB = b.state().at("jhl_vlan");
    QVERIFY(afterFirstA != "eth1|7<");
    apply(R"({"vlan": [{"adapter": 3, "firstId": 20, "count": 3}], "randomMac": false, "reboot": false})",
          QStringLiteral("second"), "2026-12-01T09:00:00Z");
    QCOMPARE(backupOf.size(), std::size_t(4));
    QVERIFY(a.state().at("jhl_vlan") != afterFirstA);

    // The latest first on the command line, as no shell's order is to count.
    const QStringList all { QStringLiteral("--backup"),           backupOf[QStringLiteral("a.second")],
                            backupOf[QStringLiteral("b.second")], backupOf[QStringLiteral("a.first")],
                            backupOf[QStringLiteral("b.first")],  QStringLiteral("--no-reboot") };
    const Run refused = runWith(QStringLiteral("rollback"), all);
    QCOMPARE(refused.exitCode, 2);
    QCOMPARE(refused.out, QByteArray());
    QCOMPARE(refused.err,
             "portloom-cli: more than one backup of a router; name one backup per router, or give --oldest to roll "
             "each router back to its oldest backup (what it held before the first apply) or --newest to its latest:"
             "\n  "
                 + a.address().toUtf8() + ": " + backupOf[QStringLiteral("a.second")].toUtf8()
                 + " (2026-12-01T09:00:00Z), " + backupOf[QStringLiteral("a.first")].toUtf8()
                 + " (2026-12-01T08:00:00Z)\n  " + b.address().toUtf8() + ": "
                 + backupOf[QStringLiteral("b.second")].toUtf8() + " (2026-12-01T09:00:00Z), "
                 + backupOf[QStringLiteral("b.first")].toUtf8() + " (2026-12-01T08:00:00Z)\n");
    QVERIFY(!a.log().contains("connected from") && !b.log().contains("connected from"));

    const Run newest = runWith(QStringLiteral("rollback"), all + QStringList { QStringLiteral("--newest") });
    QCOMPARE(newest.exitCode, 0);
    QCOMPARE(newest.err, QByteArray("2 routers: 2 rolled back, 0 failed\n"));
    QVERIFY(a.committed() && b.committed());
    QCOMPARE(a.state().at("jhl_vlan"), afterFirstA);
    QCOMPARE(b.state().at("jhl_vlan"), afterFirstB);

    const Run oldest = runWith(QStringLiteral("rollback"), all + QStringList { QStringLiteral("--oldest") });
    QCOMPARE(oldest.exitCode, 0);
    QVERIFY(a.committed() && b.committed());
    QCOMPARE(a.state().at("jhl_vlan"), QByteArray("eth1|7<"));
    QCOMPARE(a.state().at("wan_ifname"), QByteArray("eth1.7"));
    QCOMPARE(b.state().at("jhl_vlan"), QByteArray("eth4|9<"));
}

void CliVerifyBackupTest::backupDirectoryIsMadeOrRefusedBeforeAnyRouter_data()
{
    QTest::addColumn<QString>("directory"); // "{}" stands for the test's folder
    QTest::addColumn<QString>("error"); // the whole message, "{}" as above; empty when the apply goes ahead
    QTest::addRow("missing, with its parents") << "{}/site/2026/backups"
                                               << "";
    QTest::addRow("a file in its place") << "{}/file"
                                         << "cannot write backups in {}/file: it is not a directory";
    QTest::addRow("below a file") << "{}/file/backups"
                                  << "cannot create the backup directory {}/file/backups: Not a directory";
    // Root may write anywhere but here.
    QTest::addRow("takes no files") << "/proc"
                                    << "cannot write backups in /proc: ";
}

void CliVerifyBackupTest::backupDirectoryIsMadeOrRefusedBeforeAnyRouter()
{
    QFETCH(QString, directory);
    QFETCH(QString, error);
    directory.replace(QStringLiteral("{}"), m_dir->path());
    error.replace(QStringLiteral("{}"), m_dir->path());
    writeFile(path(QStringLiteral("file")), "");
    Emulator router(m_dir->path(), QStringLiteral("r"), kPassword);
    writeFile(path(QStringLiteral("site.json")), R"({"reboot": false})");

    const Run run = runWith(QStringLiteral("apply"),
                            { QStringLiteral("--settings"), path(QStringLiteral("site.json")),
                              QStringLiteral("--router"), router.address(), QStringLiteral("--backup"), directory });
    if (error.isEmpty()) {
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QDir(directory).entryList(QDir::Files | QDir::Hidden).size(), 1);
        return;
    }
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith("portloom-cli: " + error.toUtf8()), run.err.constData());
    QVERIFY2(!run.err.contains(".tmp") && !run.err.contains("write-test"), run.err.constData());
    QVERIFY(!router.log().contains("connected from"));
}

// --wait-back: after the reboot the router is seen to go away, is reached again and read. What the flash kept is
// confirmed; a commit the flash lost is named key by key; a router that closes and never goes away did not reboot.
void CliVerifyBackupTest::waitBackSeesWhatTheRouterKept()
{
    writeFile(path(QStringLiteral("site.json")), R"({"vlan": [{"adapter": 1, "firstId": 1, "count": 2}]})");
    const auto applyTo = [this](const Emulator &router, const QString &waitBack = QStringLiteral("30")) {
        return runWith(QStringLiteral("apply"),
                       { QStringLiteral("--settings"), path(QStringLiteral("site.json")), QStringLiteral("--router"),
                         router.address(), QStringLiteral("--wait-back"), waitBack });
    };

    // The router is seen gone only by a try while it is down: its reboot is long enough that a loaded machine's
    // first try (a quarter second after the close) still meets it down.
    Emulator keeps(m_dir->path(), QStringLiteral("keeps"), kPassword,
                   { QStringLiteral("--reboot-ms"), QStringLiteral("3000") });
    const Run confirmed = applyTo(keeps);
    QCOMPARE(confirmed.exitCode, 0);
    QCOMPARE(confirmed.out, keeps.address().toLatin1() + "  confirmed after reboot\n");
    QCOMPARE(confirmed.err, QByteArray("1 router: 1 confirmed after reboot, 0 failed\n"));
    // Both sessions whole: the apply's, which the reboot closed, and the read's after it.
    const QByteArray log = keeps.logUntil("closed, ", 2);
    // Read on a connection made after the reboot's refusals.
    QVERIFY2(log.indexOf("nvram show", log.indexOf("reboot")) > 0, log.constData());

    writeFile(path(QStringLiteral("loses.state")), "jhl_vlan=before\n");
    Emulator loses(m_dir->path(), QStringLiteral("loses"), kPassword,
                   { QStringLiteral("--reboot-ms"), QStringLiteral("3000"), QStringLiteral("--lose-commit") });
    const Run lost = applyTo(loses);
    QCOMPARE(lost.exitCode, 1);
    const QByteArray named = loses.address().toLatin1()
        + "  lost at reboot: jhl_vlan sent \"eth1|1,2<\", now \"before\"; wan_ifname sent \"eth1.1\", now \"\"; "
          "mac_wan sent \"00:";
    QVERIFY2(lost.out.startsWith(named), lost.out.constData());

    // Back at once, or before the first try: its port never refuses, yet its new boot identity proves the reboot,
    // and what a worn flash lost shows.
    Emulator atOnce(m_dir->path(), QStringLiteral("at-once"), kPassword);
    const Run quick = applyTo(atOnce, QStringLiteral("4"));
    QCOMPARE(quick.exitCode, 0);
    QCOMPARE(quick.out, atOnce.address().toLatin1() + "  confirmed after reboot\n");
    Emulator quickLoses(m_dir->path(), QStringLiteral("quick-loses"), kPassword,
                        { QStringLiteral("--reboot-ms"), QStringLiteral("150"), QStringLiteral("--lose-commit") });
    const Run quickLost = applyTo(quickLoses, QStringLiteral("4"));
    QCOMPARE(quickLost.exitCode, 1);
    QVERIFY2(quickLost.out.startsWith(quickLoses.address().toLatin1() + "  lost at reboot: "), quickLost.out.constData());

    // A router that offers no boot identity and never goes away shows no reboot: none is seen.
    Emulator blind(m_dir->path(), QStringLiteral("blind"), kPassword,
                   { QStringLiteral("--boot-identity"), QStringLiteral("none") });
    const Run unseen = applyTo(blind, QStringLiteral("1"));
    QCOMPARE(unseen.exitCode, 1);
    QCOMPARE(unseen.out, blind.address().toLatin1() + "  no reboot seen within 1 s\n");

    // A commit the router's flash refuses: said so, and no reboot typed.
    Emulator fails(m_dir->path(), QStringLiteral("fails"), kPassword, { QStringLiteral("--commit-fails") });
    const Run failed = applyTo(fails);
    QCOMPARE(failed.exitCode, 1);
    QCOMPARE(failed.out,
             fails.address().toLatin1() + "  commit failed, new values live but not committed (exit status 1)\n");
    QVERIFY(!fails.log().contains("command: reboot"));
}

QTEST_GUILESS_MAIN(CliVerifyBackupTest)
#include "CliVerifyBackupTest.moc"
