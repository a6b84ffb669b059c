// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small HTTPS/1.1 server on 127.0.0.1 for download tests, with a self-signed certificate made
// at run time by the openssl command. It runs on the test's thread: the download's own event
// loop drives it.

#include <QHash>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QString>

struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
    QString error; // why it could not be made
};

// One certificate for the whole test program (CN and subjectAltName 127.0.0.1).
const TestCertificate &testCertificate();

// A client configuration that trusts testCertificate() besides the system's CAs.
QSslConfiguration trustingTestCertificate();

class TestHttpsServer {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray location; // sent as "Location" when not empty
        bool sendLength = true; // false: no Content-Length, the body ends when the connection closes
    };

    explicit TestHttpsServer(const TestCertificate &certificate);
    bool isListening() const { return m_server.isListening(); }
    QString url(const QString &path) const;
    void serve(const QString &path, const Response &response) { m_routes.insert(path, response); }
    int hits(const QString &path) const { return m_hits.value(path); }

private:
    void answer(class QSslSocket *socket, const QByteArray &request);

    QSslServer m_server;
    QHash<QString, Response> m_routes;
    QHash<QString, int> m_hits;
};

// A port on 127.0.0.1 on which nothing listens.
quint16 closedPort();

// Template for QTemporaryDir in memory (/dev/shm) when there is one: every downloaded chunk is
// synced to disk, which is slow on a real disk and costs nothing there.
QString scratchTemplate();
