/*
 * Builds a small certificate chain by running openssl three times and loads the results into Qt
 * objects. The order matters: the self-signed CA comes first, then the server's key and request,
 * then the CA signs that request. The first call of instance() does all of this and later calls
 * share the result; the files stay in one static directory, because clients read the CA from disk.
 */
#include "test_certificates.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

// The working directory lets the arguments use bare file names. A tool that cannot be started,
// runs over 60 seconds or exits with another code than 0 throws.
void runOpenssl(const QString& directory, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        throw std::runtime_error("openssl " + arguments.join(QLatin1Char(' ')).toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    }
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

QTemporaryDir& certificateDirectory() {
    static QTemporaryDir directory;
    if (!directory.isValid())
        throw std::runtime_error("cannot create a temporary directory for certificates");
    return directory;
}

} // namespace

const TestCertificates& TestCertificates::instance() {
    // Initialised once, even with several threads. If the constructor throws, the next call tries
    // again.
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates() {
    const QString dir = certificateDirectory().path();
    // With -nodes the private keys are written unencrypted, so neither the signing step nor
    // QSslKey needs a passphrase.
    const QStringList ecKey{
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    runOpenssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                        QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                    QStringLiteral("-out"), QStringLiteral("ca.pem"),
                                    QStringLiteral("-days"), QStringLiteral("2"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=Nortavel Test CA"),
                                    QStringLiteral("-addext"),
                                    QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                    QStringLiteral("-addext"),
                                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    // Without -x509 this yields only a signing request; the certificate comes from the last call.
    runOpenssl(dir, QStringList{QStringLiteral("req")} + ecKey +
                        QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                    QStringLiteral("-out"), QStringLiteral("server.csr"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    QFile extensions(dir + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write server.ext");
    // Clients compare the host they connect to with subjectAltName, so the address must be listed
    // there as an IP. The file is passed to the signing call, which sets the extensions of the
    // certificate.
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                     "basicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n");
    // Must be closed before openssl reads it, or buffered text could be missing.
    extensions.close();
    runOpenssl(dir, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                     QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                     QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                     QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext"),
                     QStringLiteral("-out"), QStringLiteral("server.pem")});

    m_caFile = dir + QStringLiteral("/ca.pem");
    m_serverCertificate = QSslCertificate(readFile(dir + QStringLiteral("/server.pem")));
    // The algorithm has to match the EC key made above, since QSslKey does not detect it here.
    m_serverKey = QSslKey(readFile(dir + QStringLiteral("/server.key")), QSsl::Ec);
    // Data that cannot be parsed gives null objects, not an error, hence this check.
    if (m_serverCertificate.isNull() || m_serverKey.isNull())
        throw std::runtime_error("the generated server certificate or key does not load");
}
