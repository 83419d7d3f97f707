#include "RouterConnection.h"

#include "LocalNetwork.h"
#include "TelnetClient.h"

#include <QAbstractSocket>
#include <QHostInfo>
#include <QMetaObject>
#include <QPointer>

namespace {

ConnectFailure failureOf(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ConnectFailure::Refused;
    case QAbstractSocket::HostNotFoundError:
        return ConnectFailure::NameNotFound;
    // The system's "network unreachable" and "no route to host" both arrive as a network error.
    case QAbstractSocket::NetworkError:
        return ConnectFailure::Unreachable;
    case QAbstractSocket::SocketTimeoutError:
        return ConnectFailure::TimedOut;
    default:
        return ConnectFailure::Other;
    }
}

} // namespace

/// The dialogue's output: lines go to tnGate through SendCmd and leave in one write per reaction.
class RouterConnection::Output : public DialogueOutput
{
public:
    explicit Output(RouterConnection &connection)
        : m_connection(connection)
    {
    }

    bool SendCmd(std::string_view line) override { return m_connection.SendCmd(line); }
    bool flush() override { return m_connection.m_tnGate->flush(); }

private:
    RouterConnection &m_connection;
};

RouterConnection::RouterConnection(Edition edition, const CommandScript &script, std::function<std::string()> password,
                                   ConnectionListener &listener, QObject *parent)
    : QObject(parent)
    , m_listener(listener)
    , m_tnGate(std::make_unique<TelnetClient>())
    , m_output(std::make_unique<Output>(*this))
{
    m_dialogue = std::make_unique<RouterDialogue>(edition, script, std::move(password), *m_output,
                                                  static_cast<DialogueListener &>(*this));
    setResolver({});
    setConnectStep({});
    m_tnGate->setPort(kTelnetPort);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &RouterConnection::deadlinePassed);
    connect(m_tnGate.get(), &TelnetClient::dataAvailable, this, &RouterConnection::tnGateDataAvailable);
    connect(m_tnGate.get(), &TelnetClient::disconnectedByClient, this, &RouterConnection::tnGateDisconnect);
    connect(m_tnGate.get(), &TelnetClient::connectFinished, this, &RouterConnection::tnGateConnectFinished);
    connect(m_tnGate.get(), &TelnetClient::closedByRouter, this, &RouterConnection::tnGateClosedByRouter);
}

RouterConnection::~RouterConnection()
{
    // Closing with the program raises no disconnect notification.
    m_tnGate->disconnect(this);
    m_tnGate->close();
}

void RouterConnection::setResolver(Resolver resolver)
{
    if (!resolver) {
        resolver = [](const QString &host, QObject *context, std::function<void(const QHostInfo &)> done) {
            QHostInfo::lookupHost(host, context, std::move(done));
        };
    }
    m_resolver = std::move(resolver);
}

void RouterConnection::setConnectStep(ConnectStep step)
{
    if (!step) {
        step = [](TelnetClient &client, const QHostAddress &address, quint16 port) {
            client.setHost(address.toString());
            client.setPort(port);
            client.connectToRouter();
        };
    }
    m_connectStep = std::move(step);
}

void RouterConnection::ConnectRouter(const QString &host)
{
    // A connection left open by an earlier apply (no reboot) would make the client refuse to connect, and the
    // operator would be told the address is wrong; close it and start afresh.
    m_tnGate->close();
    m_deadline.stop();
    ++m_attempt;
    m_connecting = true;
    m_greeted = false;
    m_addresses.clear();
    const std::optional<RouterAddress> address = ParseRouterAddress(host.toStdString());
    if (!address) {
        // Reported from the event loop, as any other end, so the caller always hears of it after this returns.
        failLater(ConnectFailure::InvalidAddress, QString());
        return;
    }
    m_deadline.start(m_connectTimeout);
    const QString typed = host.trimmed();
    const QString name = QString::fromStdString(address->host);
    const quint16 port = address->port;
    const QHostAddress literal(name);
    if (!literal.isNull()) {
        QMetaObject::invokeMethod(
            this,
            [this, attempt = m_attempt, typed, port, literal] {
                if (attempt == m_attempt && m_connecting)
                    resolved(typed, port, { literal });
            },
            Qt::QueuedConnection);
        return;
    }
    m_resolver(name, this, [this, attempt = m_attempt, typed, port](const QHostInfo &info) {
        // A result that comes after the attempt was given up or replaced is no longer wanted.
        if (attempt != m_attempt || !m_connecting)
            return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            // A name the system knows but without addresses is as good as not found.
            const bool notFound = info.error() == QHostInfo::HostNotFound || info.error() == QHostInfo::NoError;
            fail(notFound ? ConnectFailure::NameNotFound : ConnectFailure::Other, info.errorString());
            return;
        }
        resolved(typed, port, info.addresses());
    });
}

void RouterConnection::resolved(const QString &typed, quint16 port, const QList<QHostAddress> &addresses)
{
    m_typed = typed;
    m_addresses = addresses;
    m_port = port;
    connectNext();
}

void RouterConnection::connectNext()
{
    const QHostAddress address = m_addresses.takeFirst();
    // Each address is judged just before it is tried, so the one asked about is the one connected to.
    if (m_publicAddressCheck && !IsLocalNetworkAddress(address.toString().toStdString())) {
        // The time spent on the question is the operator's, not the router's.
        const auto left = std::chrono::milliseconds(std::max(0, m_deadline.remainingTime()));
        m_deadline.stop();
        const QPointer<RouterConnection> self(this);
        const quint64 attempt = m_attempt;
        const bool go = m_publicAddressCheck(m_typed, address);
        if (!self || attempt != m_attempt || !m_connecting)
            return;
        if (!go) {
            fail(ConnectFailure::Declined, QString());
            return;
        }
        m_deadline.start(left);
    }
    m_connectStep(*m_tnGate, address, m_port);
}

bool RouterConnection::isConnecting() const
{
    return m_connecting;
}

void RouterConnection::abandonConnect()
{
    if (!m_connecting)
        return;
    ++m_attempt;
    m_deadline.stop();
    m_addresses.clear();
    m_tnGate->close();
    m_connecting = false;
    emit connectFinished(false);
}

bool RouterConnection::SendCmd(std::string_view line)
{
    // Inside a delivery the reaction leaves in one write that checks the connection first, and sendCh() drops
    // characters once the socket is closed; asking the system about the connection for every line would cost more
    // than the typing.
    if (!m_inDelivery && !m_tnGate->connected())
        return false;
    for (const char ch : line)
        m_tnGate->sendCh(ch);
    m_tnGate->sendCh('\r');
    // Inside a delivery the dialogue sends the whole reaction in one write; a line sent from elsewhere goes now.
    return m_inDelivery || m_tnGate->flush();
}

TelnetClient &RouterConnection::tnGate()
{
    return *m_tnGate;
}

void RouterConnection::fail(ConnectFailure reason, const QString &systemText)
{
    m_deadline.stop();
    m_addresses.clear();
    const QPointer<RouterConnection> self(this);
    m_listener.connectFailed(reason, systemText);
    if (!self)
        return;
    m_connecting = false;
    emit connectFinished(false);
}

void RouterConnection::failLater(ConnectFailure reason, const QString &systemText)
{
    QMetaObject::invokeMethod(
        this,
        [this, attempt = m_attempt, reason, systemText] {
            if (attempt == m_attempt && m_connecting)
                fail(reason, systemText);
        },
        Qt::QueuedConnection);
}

void RouterConnection::deadlinePassed()
{
    if (!m_connecting)
        return;
    ++m_attempt;
    m_tnGate->close();
    fail(ConnectFailure::TimedOut,
         QStringLiteral("No connection within %1 s").arg(double(m_connectTimeout.count()) / 1000.0));
}

void RouterConnection::tnGateConnectFinished(bool ok)
{
    if (!m_connecting)
        return;
    if (ok) {
        m_deadline.stop();
        m_addresses.clear();
        m_connecting = false;
        emit connectFinished(true);
        return;
    }
    if (!m_addresses.isEmpty()) {
        connectNext();
        return;
    }
    fail(failureOf(m_tnGate->connectError()), m_tnGate->connectErrorString());
}

void RouterConnection::verifyBeforeCommit(std::uint32_t run)
{
    m_dialogue->verifyBeforeCommit(run);
}

const ReadBack *RouterConnection::readBack() const
{
    return m_dialogue->readBack();
}

void RouterConnection::readOnly(std::vector<std::string> keys, std::uint32_t run)
{
    m_dialogue->readOnly(std::move(keys), run);
}

const ReadBack *RouterConnection::reading() const
{
    return m_dialogue->reading();
}

DialogueListener::Next RouterConnection::dialogueOutcome(DialogueOutcome outcome)
{
    if (outcome != DialogueOutcome::WrongPassword)
        m_greeted = true;
    return m_listener.dialogueOutcome(outcome);
}

void RouterConnection::tnGateDataAvailable(const std::string &received)
{
    m_inDelivery = true;
    const QPointer<RouterConnection> self(this);
    m_dialogue->tnGateDataAvailable(received);
    if (self)
        m_inDelivery = false;
}

void RouterConnection::tnGateClosedByRouter()
{
    m_listener.closedByRouter(m_greeted);
}

void RouterConnection::tnGateDisconnect()
{
    // close() raises no notification, so this handler cannot run a second time for the same disconnect.
    m_tnGate->close();
}
