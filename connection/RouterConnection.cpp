#include "RouterConnection.h"

#include "IpAddress.h"
#include "LocalNetwork.h"
#include "RouterAddress.h"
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

/// The dialogue's output: it speaks only from inside a delivery, whose reaction leaves in one write that checks the
/// connection first (sendCh() drops characters once the socket is closed; asking the system about the connection for
/// every line would cost more than the typing).
class RouterConnection::Output : public DialogueOutput
{
public:
    explicit Output(TelnetClient &tnGate)
        : m_tnGate(tnGate)
    {
    }

    bool SendCmd(std::string_view line) override
    {
        if (held && held())
            return false;
        typeLine(m_tnGate, line);
        ++accepted;
        return true;
    }
    bool flush() override { return m_tnGate.flush(); }

    std::function<bool()> held;
    std::size_t accepted = 0; ///< lines handed to the connection so far

    static void typeLine(TelnetClient &tnGate, std::string_view line)
    {
        for (const char ch : line)
            tnGate.sendCh(ch);
        tnGate.sendCh('\r');
    }

private:
    TelnetClient &m_tnGate;
};

RouterConnection::RouterConnection(Edition edition, const CommandScript &script, std::function<std::string()> password,
                                   ConnectionListener &listener, QObject *parent)
    : QObject(parent)
    , m_listener(listener)
    , m_tnGate(std::make_unique<TelnetClient>())
    , m_output(std::make_unique<Output>(*m_tnGate))
{
    m_dialogue = std::make_unique<RouterDialogue>(edition, script, std::move(password));
    setResolver({});
    setConnectStep({});
    m_tnGate->setPort(kTelnetPort);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &RouterConnection::deadlinePassed);
    m_greetingLimit.setSingleShot(true);
    connect(&m_greetingLimit, &QTimer::timeout, this, &RouterConnection::greetingLimitPassed);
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

void RouterConnection::enter(State state)
{
    const auto timed = [](State s) { return s == State::Resolving || s == State::Connecting; };
    if (timed(m_state) && !timed(state))
        m_deadlineLeft = std::chrono::milliseconds(std::max(0, m_deadline.remainingTime()));
    if (!timed(state))
        m_deadline.stop();
    else if (!timed(m_state))
        m_deadline.start(m_deadlineLeft);
    if (state != State::LoggingIn)
        m_greetingLimit.stop();
    else if (m_state != State::LoggingIn && m_greetingTimeout)
        m_greetingLimit.start(*m_greetingTimeout);
    m_state = state;
}

bool RouterConnection::attemptUnderway() const
{
    return m_state == State::Failing || m_state == State::Resolving || m_state == State::AwaitingConsent
        || m_state == State::Connecting;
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
    const std::optional<RouterAddress> address = parseRouterAddress(host.toStdString());
    if (!address) {
        startAttempt();
        // Reported from the event loop, as any other end, so the caller always hears of it after this returns.
        enter(State::Failing);
        failLater(ConnectFailure::InvalidAddress, QString());
        return;
    }
    connectTo(*address, host.trimmed());
}

void RouterConnection::startAttempt()
{
    // A connection left open by an earlier apply (no reboot) would make the client refuse to connect, and the
    // operator would be told the address is wrong; close it and start afresh.
    m_tnGate->close();
    // What the last connection left unheard belongs to it, not to this one.
    m_notices.clear();
    ++m_attempt;
    enter(State::Idle);
    m_addresses.clear();
    m_dialogue->newLogin();
}

void RouterConnection::connectTo(const RouterAddress &address, const QString &typed)
{
    startAttempt();
    m_deadlineLeft = m_connectTimeout;
    enter(State::Resolving);
    const QString name = QString::fromStdString(address.host);
    const quint16 port = address.port;
    // The address is read here by the one reader that judged it, never again by another with other rules.
    if (const std::optional<Ipv4> bytes = ReadIpv4(address.host)) {
        const QHostAddress literal(quint32((*bytes)[0]) << 24 | quint32((*bytes)[1]) << 16 | quint32((*bytes)[2]) << 8
                                   | quint32((*bytes)[3]));
        QMetaObject::invokeMethod(
            this,
            [this, attempt = m_attempt, typed, port, literal] {
                if (attempt == m_attempt && m_state == State::Resolving)
                    resolved(typed, port, { literal });
            },
            Qt::QueuedConnection);
        return;
    }
    m_resolver(name, this, [this, attempt = m_attempt, typed, port](const QHostInfo &info) {
        // A result that comes after the attempt was given up or replaced is no longer wanted.
        if (attempt != m_attempt || m_state != State::Resolving)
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
    if (m_publicAddressCheck && !isLocalNetworkAddress(address.toString().toStdString())) {
        enter(State::AwaitingConsent);
        const QPointer<RouterConnection> self(this);
        const quint64 attempt = m_attempt;
        const bool go = m_publicAddressCheck(m_typed, address);
        if (!self || attempt != m_attempt || m_state != State::AwaitingConsent)
            return;
        if (!go) {
            fail(ConnectFailure::Declined, QString());
            return;
        }
    }
    enter(State::Connecting);
    m_connectStep(*m_tnGate, address, m_port);
}

bool RouterConnection::isConnecting() const
{
    return attemptUnderway();
}

void RouterConnection::abandonConnect()
{
    if (!attemptUnderway())
        return;
    ++m_attempt;
    enter(State::Idle);
    m_addresses.clear();
    m_tnGate->close();
    emit connectFinished(false);
}

bool RouterConnection::SendCmd(std::string_view line)
{
    if (!m_tnGate->connected() || (m_output->held && m_output->held()))
        return false;
    Output::typeLine(*m_tnGate, line);
    return m_tnGate->flush();
}

void RouterConnection::setTypingHeld(std::function<bool()> held)
{
    m_output->held = std::move(held);
}

TelnetClient &RouterConnection::tnGate()
{
    return *m_tnGate;
}

void RouterConnection::setWaitForWrites(bool wait)
{
    m_tnGate->setWaitForWrites(wait);
}

void RouterConnection::stopAnswering()
{
    enter(State::Silent);
}

bool RouterConnection::connected() const
{
    return m_tnGate->connected();
}

bool RouterConnection::everythingWritten() const
{
    return m_tnGate->everythingWritten();
}

std::size_t RouterConnection::unacknowledgedBytes() const
{
    return m_tnGate->unacknowledgedBytes();
}

void RouterConnection::close()
{
    m_tnGate->close();
    m_notices.clear();
}

void RouterConnection::fail(ConnectFailure reason, const QString &systemText)
{
    enter(State::Failing);
    m_addresses.clear();
    const QPointer<RouterConnection> self(this);
    m_listener.connectFailed(reason, systemText);
    if (!self)
        return;
    enter(State::Idle);
    emit connectFinished(false);
}

void RouterConnection::failLater(ConnectFailure reason, const QString &systemText)
{
    QMetaObject::invokeMethod(
        this,
        [this, attempt = m_attempt, reason, systemText] {
            if (attempt == m_attempt && m_state == State::Failing)
                fail(reason, systemText);
        },
        Qt::QueuedConnection);
}

void RouterConnection::deadlinePassed()
{
    if (!attemptUnderway())
        return;
    ++m_attempt;
    m_tnGate->close();
    fail(ConnectFailure::TimedOut,
         QStringLiteral("No connection within %1 s").arg(double(m_connectTimeout.count()) / 1000.0));
}

void RouterConnection::greetingLimitPassed()
{
    if (m_state != State::LoggingIn)
        return;
    enter(State::Idle);
    m_tnGate->close();
    m_listener.greetingTimedOut();
}

void RouterConnection::tnGateConnectFinished(bool ok)
{
    if (m_state != State::Connecting)
        return;
    if (ok) {
        m_addresses.clear();
        enter(State::LoggingIn);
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

void RouterConnection::readOnly(std::vector<std::string> keys, std::uint32_t run)
{
    m_dialogue->readOnly(std::move(keys), run);
}

const ReadBack *RouterConnection::lastRead() const
{
    return m_dialogue->lastRead();
}

std::optional<int> RouterConnection::commitStatus() const
{
    return m_dialogue->commitStatus();
}

std::optional<BootIdentity> RouterConnection::bootAtCommit() const
{
    return m_dialogue->bootAtCommit();
}

void RouterConnection::backupBeforeSet(std::uint32_t run)
{
    m_dialogue->backupBeforeSet(run);
}

bool RouterConnection::proceed()
{
    DialogueStep step = m_dialogue->proceed();
    if (!step.event && step.lines.empty())
        return false;
    answer(std::move(step));
    return true;
}

void RouterConnection::answer(DialogueStep step)
{
    const bool carriesSets = step.carriesSets;
    const std::size_t acceptedBefore = m_output->accepted;
    std::optional<DialogueEvent> event = typeStep(*m_dialogue, std::move(step), *m_output);
    if (carriesSets && m_output->accepted > acceptedBefore)
        m_setsTyped = true;
    if (!event)
        return;
    if (event->outcome == DialogueOutcome::WrongPassword) {
        // The dialogue answers nothing more, so the router's next prompt would only wait; closing leaves the router
        // its remaining tries and lets the operator correct the password and connect again.
        enter(State::Idle);
        m_tnGate->close();
    } else if (m_state == State::LoggingIn) {
        enter(State::Greeted);
    }
    notify([this, event = std::move(*event)] { m_listener.dialogueOutcome(event); });
}

void RouterConnection::notify(std::function<void()> notice)
{
    m_notices.push_back(std::move(notice));
    if (std::exchange(m_noticesPosted, true))
        return;
    QMetaObject::invokeMethod(this, &RouterConnection::deliverNotices, Qt::QueuedConnection);
}

void RouterConnection::deliverNotices()
{
    m_noticesPosted = false;
    const QPointer<RouterConnection> self(this);
    // A listener that closes the connection or starts another drops what is left (close(), ConnectRouter()).
    while (self && !m_notices.empty()) {
        const std::function<void()> notice = std::move(m_notices.front());
        m_notices.pop_front();
        notice();
    }
}

void RouterConnection::tnGateDataAvailable(const std::string &received)
{
    // The dialogue's lines are typed here, inside the delivery, so they follow what they answer at once; what they
    // mean is heard from the event loop.
    if (m_state != State::Silent)
        answer(m_dialogue->tnGateDataAvailable(received));
    notify([this] { emit this->received(); });
}

void RouterConnection::tnGateClosedByRouter()
{
    const bool afterGreeting = m_state == State::Greeted || m_state == State::Silent;
    notify([this, afterGreeting] { m_listener.closedByRouter(afterGreeting); });
}

void RouterConnection::tnGateDisconnect()
{
    // close() raises no notification, so this handler cannot run a second time for the same disconnect.
    m_tnGate->close();
}
