#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

// A throw-away CA and a server certificate it signed for 127.0.0.1 and localhost, made with the
// openssl command-line tool on first use, in a temporary directory that lives as long as the
// process. Throws std::runtime_error when the tool fails.
class TestCertificates {
public:
    static const TestCertificates& instance();

    // PEM file holding the CA certificate, for the client to trust.
    QString caFile() const { return m_caFile; }
    QSslCertificate serverCertificate() const { return m_serverCertificate; }
    QSslKey serverKey() const { return m_serverKey; }

private:
    TestCertificates();

    QString m_caFile;
    QSslCertificate m_serverCertificate;
    QSslKey m_serverKey;
};
