// A loopback proxy in front of many routers that gives every connection one fault drawn from a seed: a reset after a
// random number of bytes either way, a stall, a slow byte-by-byte delivery, or none; or, for the routers so marked, a
// cut just before or just after a given text (the commit). Run by hand by bench/soak.sh.

#include "FaultProxy.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <memory>
#include <vector>

// Builds one listening FaultPath for each line of the routers file, prints the port pairs and then
// relays until the process is ended. Input it cannot use returns 2 before "ready" is printed, so a
// caller that has read "ready" knows that every listener is open.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Relays 127.0.0.1 ports to routers on 127.0.0.1, one listener each, and gives each relayed connection one "
        "fault drawn from the seed, the router's place in the list and the connection's number. Prints \"PORT "
        "ROUTER_PORT\" for each router, in the list's order, then \"ready\"; logs a line per connection (its fault, "
        "whether it came into effect, the bytes each way) to --log.");
    // Words after a router's port in the --routers file.
    const char *const routersHelp
        = "A file of router ports on 127.0.0.1, one a line, as PORT or ADDR:PORT, each followed by any of: "
          "accept-while-down (while the router refuses, take each connection and close it, as a NAT does, instead "
          "of refusing it), clean (no drawn faults), cut-before or cut-after (instead of a drawn fault, every "
          "connection is reset 0 to 4 "
          "bytes before the first --cut-marker the client sends, or 0 to 4 bytes after the end of its line).";
    parser.addHelpOption();
    const QCommandLineOption seedOption("seed", "The seed of every fault (default 1).", "N", "1");
    const QCommandLineOption routersOption("routers", routersHelp, "FILE");
    const QCommandLineOption markerOption("cut-marker", "The text the cuts are placed at (default \"nvram commit\").",
                                          "TEXT", "nvram commit");
    const QCommandLineOption logOption("log", "Where the connections are logged (default: standard error).", "FILE");
    const QCommandLineOption upOption("up-bytes", "Resets and stalls toward the router come before this many bytes.",
                                      "N", "4000");
    const QCommandLineOption downOption(
        "down-bytes", "Resets and stalls toward the client come before this many bytes.", "N", "12000");
    const QCommandLineOption stallOption("long-stall-ms", "A long stall lasts 3/4 of this up to all of it.", "MS",
                                         "40000");
    parser.addOptions({ seedOption, routersOption, logOption, upOption, downOption, stallOption, markerOption });
    // Answers --help and unknown options by itself and ends the program there.
    parser.process(app);

    // Without --routers the name is empty and the open fails, which makes the option required in
    // effect.
    QFile routers(parser.value(routersOption));
    if (!routers.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "portloom-fault-proxy: cannot read --routers: %s\n", qPrintable(routers.errorString()));
        return 2;
    }
    QFile log;
    if (parser.isSet(logOption)) {
        log.setFileName(parser.value(logOption));
        // Appends, so that runs given the same file add to one log.
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "portloom-fault-proxy: cannot write --log: %s\n", qPrintable(log.errorString()));
            return 2;
        }
    } else {
        // A QFile opened on an existing stream does not close it, so stderr stays usable.
        log.open(stderr, QIODevice::WriteOnly);
    }
    // Holds the log by reference and is copied into every path. The log is declared before the
    // paths and so outlives them. The flush after each line keeps what was logged if the process
    // is killed.
    const auto write = [&log](const QByteArray &line) {
        log.write(line + '\n');
        log.flush();
    };

    // One mix and one seed serve all paths; what sets their faults apart is the index each gets
    // below.
    FaultMix mix;
    mix.upBytes = parser.value(upOption).toLongLong();
    mix.downBytes = parser.value(downOption).toLongLong();
    mix.longStall = std::chrono::milliseconds(parser.value(stallOption).toLongLong());
    const std::uint64_t seed = parser.value(seedOption).toULongLong();

    // Held by pointer because a QObject can be neither copied nor moved, which a growing vector of
    // values would need.
    std::vector<std::unique_ptr<FaultPath>> paths;
    for (const QByteArray &line : routers.readAll().split('\n')) {
        // A blank line, such as the one after the last newline, takes no index.
        if (line.trimmed().isEmpty())
            continue;
        // simplified() turns tabs and runs of spaces into single spaces and drops a trailing CR,
        // so no empty words come out of the split.
        const QList<QByteArray> words = line.simplified().split(' ');
        bool ok = false;
        const quint16 port = words.first().split(':').last().toUShort(&ok);
        if (!ok) {
            std::fprintf(stderr, "portloom-fault-proxy: not a port: %s\n", line.constData());
            return 2;
        }
        PathOptions options;
        options.cutMarker = parser.value(markerOption).toUtf8();
        // An empty text is found at position 0 of any stream, so it could not mark a place for the
        // cut.
        if (options.cutMarker.isEmpty()) {
            std::fprintf(stderr, "portloom-fault-proxy: --cut-marker must not be empty\n");
            return 2;
        }
        // Words may come in any order. Of cut-before and cut-after the later one holds, and either
        // takes effect even beside clean.
        for (const QByteArray &word : words.mid(1)) {
            if (word == "accept-while-down") {
                options.acceptWhileDown = true;
            } else if (word == "clean") {
                options.clean = true;
            } else if (word == "cut-before") {
                options.cut = Fault::Kind::CutBefore;
            } else if (word == "cut-after") {
                options.cut = Fault::Kind::CutAfter;
            } else {
                std::fprintf(stderr, "portloom-fault-proxy: unknown word \"%s\" for router %u\n", word.constData(),
                             unsigned(port));
                return 2;
            }
        }
        // The index is the router's place among the non-blank lines and goes into every draw. The
        // same seed repeats a run's faults only while the list keeps its order.
        auto path = std::make_unique<FaultPath>(int(paths.size()), port, seed, mix, options, write);
        // Has to come before the line below, as the port is known only once the system has picked
        // it.
        if (!path->listen()) {
            std::fprintf(stderr, "portloom-fault-proxy: cannot listen\n");
            return 2;
        }
        std::printf("%u %u\n", unsigned(path->port()), unsigned(port));
        paths.push_back(std::move(path));
    }
    std::printf("ready\n");
    // Output to a pipe is buffered, so without the flush a script waiting for "ready" would not
    // see it while the event loop runs.
    std::fflush(stdout);
    return app.exec();
}
