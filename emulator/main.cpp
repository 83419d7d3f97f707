/*
 * Starts the router emulator from its command line: options are read and checked, gathered into
 * one RouterOptions, handed to a Router, and the Qt event loop then serves clients. The helpers
 * report a bad value through a false return and an error text, which main() passes to fail() and
 * so turns into the exit status. Checks that need only the command line come first, then the
 * password file, then the state file, and the listening port is opened last. A start that fails at
 * an earlier step therefore never accepts a connection.
 */
#include "GbkText.h"
#include "PortloomVersion.h"
#include "Router.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#ifndef PORTLOOM_DEFAULT_PASSWORD
#error "PORTLOOM_DEFAULT_PASSWORD must come from the build"
#endif

namespace {

// Returns the exit status as well as printing, so that main() can report and leave in one
// statement: return fail(...).
int fail(const QString &message)
{
    std::fprintf(stderr, "portloom-router: %s\n", message.toLocal8Bit().constData());
    return 2;
}

// Parses ADDR:PORT ([ADDR]:PORT for IPv6). ADDR is an IP address or "localhost".
bool parseListen(const QString &text, QHostAddress &address, quint16 &port, QString &error)
{
    // The last colon separates the port, because an IPv6 address has colons of its own: "[::1]:23"
    // splits into "[::1]" and "23".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // Refuses both a missing colon (-1) and an empty address such as ":23" (0).
    if (colon <= 0) {
        error = QStringLiteral("--listen wants ADDR:PORT, got \"%1\"").arg(text);
        return false;
    }
    QString host = text.left(colon);
    // Brackets come off only as a pair, since setAddress() wants the bare address. They are not
    // required: "::1:23" also gives host "::1" and port 23.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok);
    // toUInt() clears `ok` for empty or non-numeric text, but 65536 converts without complaint.
    // The range test keeps the cast to quint16 below from wrapping it to 0, which would mean "any
    // free port".
    if (!ok || number > 65535) {
        error = QStringLiteral("--listen: \"%1\" is not a port number (0..65535)").arg(text.mid(colon + 1));
        return false;
    }
    // Stored before the address has been checked, so the caller may use `port` and `address` only
    // when the result is true.
    port = quint16(number);
    // The one name accepted, and it means IPv4 127.0.0.1. setAddress() parses numeric addresses
    // and looks up no names, so any other host name ends in the error below.
    if (host == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host)) {
        error = QStringLiteral("--listen: \"%1\" is not an IP address").arg(host);
        return false;
    }
    return true;
}

// Reads a whole number of milliseconds from 0 to `most`.
bool milliseconds(const QCommandLineParser &parser, const QCommandLineOption &option, int most, int &out,
                  QString &error)
{
    bool ok = false;
    // `out` is overwritten even when the value is refused (0 for text that is no number), so it
    // counts only when the result is true.
    out = parser.value(option).toInt(&ok);
    if (ok && out >= 0 && out <= most)
        return true;
    // The user's text is filled in last: a further arg() would replace a "%1" typed inside it.
    error = QStringLiteral("--%1 must be a whole number of milliseconds from 0 to %2, got \"%3\"")
                .arg(option.names().first())
                .arg(most)
                .arg(parser.value(option));
    return false;
}

bool isLoopbackV4(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    // The protocol test matters because toIPv4Address() also succeeds for an IPv4-mapped IPv6
    // address such as ::ffff:127.0.0.1. IPv6 addresses, ::1 included, thus count as outside and
    // need --any-address.
    return ok && address.protocol() == QAbstractSocket::IPv4Protocol && (v4 >> 24) == 127;
}

} // namespace

int main(int argc, char *argv[])
{
    // Has to exist before the parser processes its arguments and before the event loop or any
    // socket is used.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("portloom-router"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PORTLOOM_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Emulates a WAYOS router's telnet service for trying Portloom without a router: option negotiation, "
        "login as root, and a shell that keeps nvram set/get/show/commit, echo and printf with $((...)), $(...) and "
        "$?, commands joined by \";\", \"2>/dev/null\", cat of the kernel's boot id and uptime, and reboot. "
        "Sessions are logged to stderr; the password is never logged."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption rejectOption(
        QStringLiteral("reject"),
        QStringLiteral("Ignore every \"nvram set\" of KEY without a word, as a firmware that does not know the key "
                       "does. May be repeated."),
        QStringLiteral("KEY"));
    parser.addOption(rejectOption);
    const QCommandLineOption latencyOption(
        QStringLiteral("latency"),
        QStringLiteral("Take in what the client sends MS milliseconds after it arrived, as a router a network round "
                       "trip away would answer (default 0)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOption(latencyOption);
    const QCommandLineOption rebootOption(
        QStringLiteral("reboot-ms"),
        QStringLiteral("After a reboot, refuse connections for MS milliseconds, then answer again with the committed "
                       "values, a new boot id and the uptime from zero (default 0: back at once)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOption(rebootOption);
    const QCommandLineOption loseCommitOption(
        QStringLiteral("lose-commit"),
        QStringLiteral("Make \"nvram commit\" print nothing and keep nothing, as a worn flash does: a reboot brings "
                       "back the values committed before."));
    parser.addOption(loseCommitOption);
    const QCommandLineOption commitFailsOption(
        QStringLiteral("commit-fails"),
        QStringLiteral("Make \"nvram commit\" fail: it prints \"nvram: commit failed\" on its standard error and "
                       "exits with status 1, and the committed values and the state file stay as they were."));
    parser.addOption(commitFailsOption);
    const QCommandLineOption bootIdentityOption(
        QStringLiteral("boot-identity"),
        QStringLiteral("Which files of the kernel's boot identity the router has: /proc/sys/kernel/random/boot_id "
                       "(a random UUID drawn anew at every boot) and /proc/uptime (seconds since the boot, and idle "
                       "seconds): both (default), boot-id, uptime or none. A file it lacks is missing to cat."),
        QStringLiteral("both|boot-id|uptime|none"), QStringLiteral("both"));
    parser.addOption(bootIdentityOption);
    const QCommandLineOption processOption(
        QStringLiteral("process-ms"),
        QStringLiteral(
            "Answer a command line MS milliseconds later for each process it starts (each \"nvram\", each "
            "\"cat\" and each \"$(...)\"), as a router's small CPU runs them (default 0). Each session logs how many "
            "it started when it closes."),
        QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOption(processOption);
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Address and port to listen on (default 127.0.0.1:23). Port 0 picks a free port. The first "
                       "line on stdout is \"listening on ADDR:PORT\"."),
        QStringLiteral("ADDR:PORT"), QStringLiteral("127.0.0.1:23"));
    const QCommandLineOption anyAddressOption(
        QStringLiteral("any-address"),
        QStringLiteral("Allow listening on an address outside 127.0.0.0/8, which exposes the emulator to the "
                       "network."));
    // The default makes value() return a password even when the option is absent. isSet() stays
    // false in that case, which is how the code below tells a typed password from the built-in
    // one.
    const QCommandLineOption passwordOption(QStringLiteral("password"),
                                            QStringLiteral("Password of the user root (default: the build's "
                                                           "default password, the same as the window's)."),
                                            QStringLiteral("PASSWORD"), QStringLiteral(PORTLOOM_DEFAULT_PASSWORD));
    const QCommandLineOption passwordFileOption(
        QStringLiteral("password-file"),
        QStringLiteral("Read the password of the user root from the first line of FILE, so that it does not show in "
                       "the process list."),
        QStringLiteral("FILE"));
    const QCommandLineOption stateOption(
        QStringLiteral("state"),
        QStringLiteral("File holding the committed nvram as KEY=VALUE lines sorted by key; read at start when it "
                       "exists, replaced atomically on every \"nvram commit\"."),
        QStringLiteral("FILE"));
    const QCommandLineOption greetingOption(QStringLiteral("greeting"),
                                            QStringLiteral("Shell greeting after login: busybox (default) or vision."),
                                            QStringLiteral("busybox|vision"), QStringLiteral("busybox"));
    parser.addOptions(
        { listenOption, anyAddressOption, passwordOption, passwordFileOption, stateOption, greetingOption });
    // Does not return for --help, --version or an unknown option: it prints and ends the process
    // itself. Positional arguments are let through, hence the check that follows.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument \"%1\"; see --help").arg(parser.positionalArguments().first()));

    QHostAddress address;
    quint16 port = 0;
    QString error;
    if (!parseListen(parser.value(listenOption), address, port, error))
        return fail(error);
    // Checked before anything is bound, so a mistyped address never opens a port to the network.
    if (!isLoopbackV4(address) && !parser.isSet(anyAddressOption))
        return fail(QStringLiteral("refusing to listen on %1: it is outside 127.0.0.0/8 and would let other machines "
                                   "reach this emulator; pass --any-address if that is what you want")
                        .arg(address.toString()));

    const QString bootIdentity = parser.value(bootIdentityOption);
    // The comparison is exact and case-sensitive. Once it has passed, the two flags derived from
    // this text further down need no branch for other values.
    if (!QStringList { QStringLiteral("both"), QStringLiteral("boot-id"), QStringLiteral("uptime"),
                       QStringLiteral("none") }
             .contains(bootIdentity))
        return fail(
            QStringLiteral("--boot-identity must be both, boot-id, uptime or none, got \"%1\"").arg(bootIdentity));

    const QString greeting = parser.value(greetingOption);
    if (greeting != QLatin1String("busybox") && greeting != QLatin1String("vision"))
        return fail(QStringLiteral("--greeting must be busybox or vision, got \"%1\"").arg(greeting));

    RouterOptions options;
    options.password = parser.value(passwordOption).toUtf8();
    if (parser.isSet(passwordFileOption)) {
        // Tests isSet() rather than the value, since the default password is there even when only
        // --password-file was given.
        if (parser.isSet(passwordOption))
            return fail(QStringLiteral("--password and --password-file do not go together"));
        QFile file(parser.value(passwordFileOption));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
        // Takes the first line only, with its line ending; later lines are ignored. An empty file
        // yields an empty password.
        QByteArray line = file.readLine();
        // The line feed must go before the carriage return: "pw\r\n" becomes "pw\r" and then "pw".
        // In the opposite order the "\r" would not be at the end and would stay in the password.
        // Other trailing characters, spaces included, are kept.
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        options.password = line;
    }
    // The router holds its password in the Chinese code page, which is what Portloom sends for the text typed; a
    // password given as UTF-8 text is held the same way, so a Chinese password logs in. Bytes that are not UTF-8
    // are taken as they are.
    if (const QString text = QString::fromUtf8(options.password); text.toUtf8() == options.password) {
        // Reached only if the bytes survived the round trip through QString. fromUtf8() puts
        // U+FFFD in place of malformed input, so such bytes come back different and skip this
        // block. For example, E4 B8 AD is valid UTF-8 and becomes the GBK bytes D6 D0, while a
        // password already given as D6 D0 is not valid UTF-8 and stays as it is.
        const std::optional<std::string> gbk = gbkFromUtf8(options.password.toStdString());
        // No router could hold it, so no login could be tried against it.
        if (!gbk)
            return fail(QStringLiteral("the password holds a character the router's code page (GBK) does not have"));
        options.password = QByteArray::fromStdString(*gbk);
    }
    options.stateFile = parser.value(stateOption);
    options.visionGreeting = greeting == QLatin1String("vision");
    // Evaluation stops at the first value refused, so `error` describes that one. The upper limits
    // are one minute for the two delays and ten minutes for the reboot.
    if (!milliseconds(parser, latencyOption, 60000, options.latencyMs, error)
        || !milliseconds(parser, rebootOption, 600000, options.rebootMs, error)
        || !milliseconds(parser, processOption, 60000, options.processMs, error))
        return fail(error);
    options.loseCommit = parser.isSet(loseCommitOption);
    options.commitFails = parser.isSet(commitFailsOption);
    // "both" turns on this flag and the next, "none" leaves both off.
    options.bootIdFile = bootIdentity == QLatin1String("both") || bootIdentity == QLatin1String("boot-id");
    options.uptimeFile = bootIdentity == QLatin1String("both") || bootIdentity == QLatin1String("uptime");
    // values() returns every occurrence of the repeatable option, where value() would give only
    // the last.
    for (const QString &key : parser.values(rejectOption))
        options.rejectedKeys.insert(key.toUtf8());

    Router router(options);
    // The committed values are read before the port opens, so no client can connect ahead of them.
    if (!router.loadState(error))
        return fail(QStringLiteral("cannot read %1: %2").arg(options.stateFile, error));
    // Checked now, not at the first commit, where the client would only see "nvram: commit failed".
    if (!router.checkStateWritable(error))
        return fail(QStringLiteral("cannot write the state file %1: %2").arg(options.stateFile, error));
    if (!router.listen(address, port, error))
        return fail(QStringLiteral("cannot listen on %1:%2: %3").arg(address.toString()).arg(port).arg(error));

    // An IPv6 address is put in brackets so that its colons stay apart from the port's, the same
    // form parseListen() takes: "[::1]:23".
    const QString bound = router.address().protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(router.address().toString())
        : router.address().toString();
    // Prints the port the router reports, not the one asked for, because with port 0 the number is
    // known only after listen().
    std::printf("listening on %s:%u\n", bound.toLocal8Bit().constData(), unsigned(router.port()));
    // Standard output is usually fully buffered when it is a pipe, and exec() below keeps running.
    // Without the flush, a program waiting for this line to learn the port could wait forever.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
