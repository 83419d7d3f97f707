#pragma once

#include "TelnetServer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

class QTcpSocket;
class Router;

/// One telnet connection to the router: option negotiation, then login and password, then the shell. Lines may end
/// in CR LF, CR NUL, a bare CR or a bare LF; what the client types ahead is kept and read in turn. Deletes itself
/// when the connection closes, logging how many processes its shell started.
class RouterSession : public QObject
{
    Q_OBJECT

public:
    /// Takes over `socket` and sends the first option requests.
    RouterSession(int id, QTcpSocket *socket, Router *router);

    /// Closes the connection once what has been written has gone out; input that follows is ignored.
    void close();

private:
    enum class Stage { Negotiating, User, Password, Shell, Closed };
    // What a command line does to the session beyond its output. Abort: an error in the shell's own reading of a
    // command ends the rest of its line (or of its "$(...)").
    enum class Effect { None, Reboot, Exit, Abort };

    void readInput();
    void takeInput(const QByteArray &received);
    void splitLines(const QByteArray &data);
    void beginLogin();
    void runLines();
    void userLine(const QByteArray &line);
    void passwordLine(const QByteArray &password);
    void shellLine(const QByteArray &line);
    void endLine(const QByteArray &out, Effect effect);
    // `out` and `err` take what is printed on standard output and standard error; for the line typed they are the
    // same, the terminal, so that both arrive in the order printed.
    Effect execute(const QByteArray &line, QByteArray &out, QByteArray &err, int depth, bool subshell);
    Effect executeCommand(const QByteArray &command, QByteArray &out, QByteArray &err, int depth, bool inPlace);
    Effect runCommand(const QList<QByteArray> &words, QByteArray &out, QByteArray &err, bool inPlace);
    int nvram(const QList<QByteArray> &args, QByteArray &out, QByteArray &err);
    int cat(const QList<QByteArray> &args, QByteArray &out, QByteArray &err);
    void write(const QByteArray &text);
    void writeLines(QByteArray text);
    void finish();
    void log(const QString &event) const;

    const int m_id;
    QTcpSocket *m_socket;
    Router *m_router;
    TelnetServer m_telnet;
    Stage m_stage = Stage::Negotiating;
    QByteArray m_line;
    bool m_afterCr = false;
    QList<QByteArray> m_lines;
    QList<QByteArray> m_inTransit; // received, not yet taken in (with a latency)
    QByteArray m_user;
    int m_failures = 0;
    bool m_finished = false;
    // What the shell has started: each program it ran ("nvram", "cat") and each "$(...)", the forks a real shell makes;
    // logged when the session closes.
    qint64 m_processes = 0;
    int m_status = 0; // "$?": the exit status of the last command, kept from line to line
    bool m_busy = false; // a line's processes are still running (RouterOptions::processMs)
    QTimer m_negotiationTimer;
    QTimer m_loginTimer;
};
