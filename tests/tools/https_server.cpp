// SPDX-License-Identifier: GPL-3.0-or-later
#include "https_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <memory>

namespace {

// Makes a key and certificate with openssl and serves canned HTTPS answers with them. The server
// presents testCertificate() and the client configuration trusts the same one, so the two match.
// Incoming bytes are collected per connection until the header is complete; answer() then counts
// the path, looks up its route, writes the response and closes. All of this hangs on Qt signals,
// so the server's thread must run an event loop while a client waits.
TestCertificate makeCertificate()
{
    TestCertificate result;
    // The files vanish with this folder on return, so key and certificate are loaded into the
    // result before that.
    QTemporaryDir dir;
    const QString openssl = QStringLiteral("/usr/bin/openssl");
    if (!QFile::exists(openssl)) {
        result.error = QStringLiteral("/usr/bin/openssl is missing (Debian package \"openssl\")");
        return result;
    }
    const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
    QProcess p;
    // "-nodes" leaves the key unencrypted, so it loads without a passphrase. The subjectAltName
    // entry matters because clients connect by IP address and check it against the certificate.
    p.start(openssl,
        { "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            keyPath, "-out", certPath, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
            "subjectAltName=IP:127.0.0.1" });
    if (!p.waitForFinished(30000) || p.exitCode() != 0) {
        result.error = QStringLiteral("openssl failed: ") + QString::fromUtf8(p.readAllStandardError());
        return result;
    }
    QFile key(keyPath);
    QFile cert(certPath);
    if (!key.open(QIODevice::ReadOnly) || !cert.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("cannot read the generated key or certificate");
        return result;
    }
    // The algorithm has to match the "ec" key requested above; otherwise the key comes out null.
    result.key = QSslKey(key.readAll(), QSsl::Ec);
    result.certificate = QSslCertificate(cert.readAll());
    if (result.key.isNull() || result.certificate.isNull())
        result.error = QStringLiteral("the generated key or certificate does not load");
    return result;
}

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

const TestCertificate &testCertificate()
{
    // Made on the first call and kept; a failure is kept too and not tried again.
    static const TestCertificate certificate = makeCertificate();
    return certificate;
}

QSslConfiguration trustingTestCertificate()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificate(testCertificate().certificate);
    return config;
}

TestHttpsServer::TestHttpsServer(const TestCertificate &certificate)
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate.certificate);
    config.setPrivateKey(certificate.key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(config);

    QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] {
        // One signal may stand for several queued connections, so the queue is emptied.
        while (m_server.hasPendingConnections()) {
            auto *socket = static_cast<QSslSocket *>(m_server.nextPendingConnection());
            // Shared because the buffer must outlive this lambda: the readyRead handler holds it
            // for as long as the connection exists.
            auto request = std::make_shared<QByteArray>();
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, request] {
                *request += socket->readAll();
                if (request->contains("\r\n\r\n")) {
                    answer(socket, *request);
                    request->clear();
                }
            });
        }
    });
    // Port 0 lets the system choose a free port, which url() reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString TestHttpsServer::url(const QString &path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

void TestHttpsServer::answer(QSslSocket *socket, const QByteArray &request)
{
    // "GET /a.zip HTTP/1.1" splits into three parts, and the second, "/a.zip", is the route's key.
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = line.size() > 1 ? QString::fromUtf8(line[1]) : QString();
    // Counted before the lookup, so requests answered with 404 count as well.
    ++m_hits[path];
    const Response response = m_routes.value(path, Response { 404, "no such file", {}, true });

    QByteArray head
        = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    if (!response.location.isEmpty())
        head += "Location: " + response.location + "\r\n";
    if (response.sendLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    else
        // No length: the body comes in chunks with an explicit end, so the client
        // never has to tell the end of the body from the end of the connection.
        head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (response.sendLength) {
        socket->write(response.body);
    } else {
        constexpr qsizetype piece = 64 * 1024;
        // A body of 100000 bytes goes out as chunks of 65536 and 34464 bytes, with the sizes
        // written in hex as 10000 and 86a0. An empty body skips the loop and sends only the end
        // marker.
        for (qsizetype at = 0; at < response.body.size(); at += piece) {
            const QByteArray part = response.body.mid(at, piece);
            socket->write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
        }
        socket->write("0\r\n\r\n");
    }
    // Closes only after the data still waiting has been written, so the response is not cut short.
    socket->disconnectFromHost();
}

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    // Once closed, the port that the system had just found free has no listener.
    probe.close();
    return port;
}

QString scratchTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isDir() && shm.isWritable())
        return QStringLiteral("/dev/shm/kestrune-tools-XXXXXX");
    return QDir::temp().filePath(QStringLiteral("kestrune-tools-XXXXXX"));
}
