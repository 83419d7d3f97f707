#include "RouterConnection.h"

#include "RouterDialogue.h"
#include "TelnetClient.h"

#include <QMetaObject>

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

RouterConnection::RouterConnection(Edition edition, MessageBoxes &boxes, const CommandScript &script,
                                   std::function<std::string()> password, QObject *parent)
    : QObject(parent)
    , m_tnGate(std::make_unique<TelnetClient>())
    , m_boxes(boxes)
    , m_output(std::make_unique<Output>(*this))
{
    m_dialogue = std::make_unique<RouterDialogue>(edition, script, std::move(password), *m_output, boxes);
    m_tnGate->setPort(kTelnetPort);
    connect(m_tnGate.get(), &TelnetClient::dataAvailable, this, &RouterConnection::tnGateDataAvailable);
    connect(m_tnGate.get(), &TelnetClient::disconnectedByClient, this, &RouterConnection::tnGateDisconnect);
    connect(m_tnGate.get(), &TelnetClient::connectFinished, this, &RouterConnection::onConnectFinished);
}

RouterConnection::~RouterConnection()
{
    // Closing with the program raises no disconnect notification.
    m_tnGate->disconnect(this);
    m_tnGate->close();
}

void RouterConnection::ConnectRouter(const QString &host)
{
    // A connection left open by an earlier apply (no reboot) would make the client refuse to connect, and the
    // operator would be told the address is wrong; close it and start afresh.
    m_tnGate->close();
    m_connecting = true;
    const std::optional<RouterAddress> address = ParseRouterAddress(host.toStdString());
    if (address) {
        m_tnGate->setHost(QString::fromStdString(address->host));
        m_tnGate->setPort(address->port);
        if (m_tnGate->connectToRouter())
            return;
    }
    // Reported from the event loop, as a failed connect is, so the caller always hears of the end after this
    // returns.
    QMetaObject::invokeMethod(
        this, [this] { onConnectFinished(false); }, Qt::QueuedConnection);
}

bool RouterConnection::isConnecting() const
{
    return m_connecting;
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

void RouterConnection::onConnectFinished(bool ok)
{
    if (!m_connecting)
        return;
    if (!ok) {
        m_boxes.show(std::string(RouterMessages::kConnectFailedText),
                     std::string(RouterMessages::kConnectFailedCaption), MessageBoxes::Icon::Error);
    }
    m_connecting = false;
    emit connectFinished(ok);
}

void RouterConnection::tnGateDataAvailable(const std::string &received)
{
    m_inDelivery = true;
    m_dialogue->tnGateDataAvailable(received);
    m_inDelivery = false;
}

void RouterConnection::tnGateDisconnect()
{
    // close() raises no notification, so this handler cannot run a second time for the same disconnect.
    m_tnGate->close();
}
