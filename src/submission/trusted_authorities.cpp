/*
 * Joins the system's certificate bundle and the user's caFile into one PEM file and returns its
 * path. trustedAuthoritiesFile first compares the sources' sizes and times with those in lastMade
 * and reuses that path if nothing changed. Otherwise make does the reading, hashing and writing on
 * a worker thread and reports back in a Made, which the coroutine turns into an exception or a new
 * lastMade. The worker never touches lastMade.
 */
#include "submission/trusted_authorities.h"

#include "submission/settings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <optional>
#include <string>

namespace submission {

namespace {

// Debian's bundle of the system's authorities: the same certificates as its CA directory.
const QString systemBundle = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");

// A file that cannot be opened reads as empty: for caFile, make then reports no certificate; for
// the system's bundle, only the user's authorities remain.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Holds one of three outcomes: a path, an error text, or noCertificate.
struct Made {
    QString path;
    std::optional<std::string> error;
    bool noCertificate = false;
};

// What the files were when the last one was made: while they stay so, it is still the one.
struct Sources {
    QString caFile;
    qint64 size = -1;
    QDateTime modified;
    qint64 systemSize = -1;
    QDateTime systemModified;
    bool operator==(const Sources&) const = default;
};

Sources sourcesOf(const QString& caFile) {
    const QFileInfo own(caFile);
    const QFileInfo system(systemBundle);
    return {caFile, own.size(), own.lastModified(), system.size(), system.lastModified()};
}

struct LastMade {
    Sources sources;
    QString path;
};
std::optional<LastMade> lastMade;

Made make(const QString& caFile) {
    const QByteArray own = contentOf(caFile);
    if (!own.contains("-----BEGIN CERTIFICATE-----"))
        return {{}, {}, true};
    // The line break keeps the last END line of a bundle without a final newline from running into
    // the first BEGIN line of caFile.
    const QByteArray all = contentOf(systemBundle) + '\n' + own;
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + u"/nortavel"_qs;
    const QString path =
        folder + u"/trusted-"_qs +
        QString::fromLatin1(QCryptographicHash::hash(all, QCryptographicHash::Sha256).toHex()) +
        u".pem"_qs;
    // The name is the content's hash, so a file of the full size is taken as already made. A
    // missing file has size 0, which never matches, as the content holds at least the BEGIN line.
    if (QFileInfo(path).size() == all.size())
        return {path, {}, false};
    // Trust is given to what this file holds: it is the user's alone.
    QSaveFile file(path);
    // The order matters: the folder exists and is private before the file is opened, and the file
    // is private before it is written. commit then renames it into place, so no half-written file
    // appears under the final name.
    const bool written =
        QDir().mkpath(folder) &&
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
        file.open(QIODevice::WriteOnly) &&
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) && file.write(all) >= 0 &&
        file.commit();
    if (!written)
        return {{},
                "The certificate authorities could not be written to " + path.toStdString() + ": " +
                    file.errorString().toStdString(),
                false};
    return {path, {}, false};
}

} // namespace

QCoro::Task<QString> trustedAuthoritiesFile(QString caFile, QString origin) {
    // Taken before the files are read: if one changes during the making, the next call sees a
    // difference and makes the file again.
    const Sources sources = sourcesOf(caFile);
    if (lastMade && lastMade->sources == sources && QFileInfo::exists(lastMade->path))
        co_return lastMade->path;
    QFuture<Made> making = QtConcurrent::run([caFile] { return make(caFile); });
    const Made made = co_await making;
    if (made.noCertificate)
        throw SettingError(QStringLiteral("caFile in %1 names %2, which holds no certificate "
                                          "(in PEM form, from -----BEGIN CERTIFICATE-----)")
                               .arg(origin, caFile)
                               .toStdString());
    if (made.error)
        throw std::runtime_error(*made.error);
    // Reached on success only, so a failure is tried afresh at the next call.
    lastMade = LastMade{sources, made.path};
    co_return made.path;
}

} // namespace submission
