/*
 * Reads a secret key from a private file and makes the file first when there is none. Creation and
 * reading are separate steps: the maker only puts a file in place, and the reader then opens it by
 * name and checks it like any other, so a key that another process made first is accepted on the
 * same terms. Every failure leaves as one exception type whose message names the path.
 */
#include "submission/service_key_file.h"

#include "submission/local_service_error.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace submission {

namespace {

// A key is one line of visible ASCII; the service makes 64 characters.
constexpr qsizetype maxKeyBytes = 4096;

[[noreturn]] void fail(const QString& path, const QString& problem) {
    throw LocalServiceError(QStringLiteral("The local countdown service's key file %1 %2")
                                .arg(path, problem)
                                .toStdString());
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

void makePrivateFolder(const QString& path, const QString& folder) {
    if (QFileInfo(folder).isDir())
        return;
    // Only the last folder is made with mode 0700; missing parents get the default permissions. A
    // failure here shows up in the mkdir below.
    QDir().mkpath(QFileInfo(folder).path());
    // EEXIST means that something took the name since the check above, such as another process
    // making the same folder.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        fail(path,
             QStringLiteral("cannot be made: its folder cannot be made (%1)").arg(systemError()));
}

// Written in full under a temporary name, then linked into place: link() never replaces a key
// that another process made meanwhile, and nobody ever reads a half-written key.
void createKeyFile(const QString& path) {
    const QString folder = QFileInfo(path).path();
    makePrivateFolder(path, folder);
    // In the key's own folder, because a hard link cannot cross file systems.
    QByteArray draft = QFile::encodeName(folder + QStringLiteral("/.service.key.XXXXXX"));
    // Replaces the X's in draft itself, so draft is from here on the real name that link and
    // unlink need.
    const int descriptor = ::mkostemp(draft.data(), O_CLOEXEC); // mode 0600
    if (descriptor < 0)
        fail(path, QStringLiteral("cannot be made (%1)").arg(systemError()));
    std::array<quint32, 8> random{};
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    // Eight 32-bit numbers are 32 bytes, which gives 64 hex digits; the newline ends the line and
    // is trimmed on reading.
    const QByteArray key =
        QByteArray(reinterpret_cast<const char*>(random.data()), sizeof random).toHex() + '\n';
    // A short write counts as failure, so a truncated key is never linked into place.
    const bool written = ::write(descriptor, key.constData(), static_cast<size_t>(key.size())) ==
                         static_cast<ssize_t>(key.size());
    const bool closed = ::close(descriptor) == 0;
    // EEXIST is success too: another process won, and the caller reads that key instead of this
    // one.
    const bool linked =
        written && closed &&
        (::link(draft.constData(), QFile::encodeName(path).constData()) == 0 || errno == EEXIST);
    // Taken before unlink, which may change errno.
    const QString linkError = systemError();
    ::unlink(draft.constData());
    if (!linked)
        fail(path, QStringLiteral("cannot be made (%1)").arg(linkError));
}

} // namespace

QString serviceKeyFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/nortavel/service.key");
}

QString readOrCreateServiceKey(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW makes a link at the last part of the path fail with ELOOP, and O_NONBLOCK keeps a
    // FIFO in the file's place from blocking the open.
    int descriptor = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0 && errno == ENOENT) {
        createKeyFile(path);
        descriptor = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (descriptor < 0) {
        if (errno == ELOOP)
            fail(path,
                 QStringLiteral("is a symbolic link; remove it, and Nortavel makes a new one"));
        fail(path, QStringLiteral("cannot be read (%1)").arg(systemError()));
    }
    // Asked of the open descriptor, not the path, so the checks below concern the very file that
    // was read even if the name is replaced meanwhile.
    struct stat status {};
    const bool statted = ::fstat(descriptor, &status) == 0;
    // One byte more than a key may have: a file of 4097 bytes or more reads as 4097 and is refused
    // below, where a buffer of 4096 would cut it silently.
    std::array<char, maxKeyBytes + 1> bytes{};
    const ssize_t length =
        statted && S_ISREG(status.st_mode) ? ::read(descriptor, bytes.data(), bytes.size()) : -1;
    ::close(descriptor);
    if (!statted || !S_ISREG(status.st_mode))
        fail(path, QStringLiteral("is not a regular file"));
    if (status.st_uid != ::geteuid())
        fail(path, QStringLiteral("belongs to another user (uid %1); remove it, and Nortavel makes "
                                  "a new one")
                       .arg(status.st_uid));
    // Any bit for group or others refuses the file: 0640 leaves 040, while 0600 and 0400 leave 0.
    if ((status.st_mode & 077) != 0)
        fail(path, QStringLiteral("may be read by other users; make it private with: chmod 600 %1")
                       .arg(path));
    if (length < 0 || length > maxKeyBytes)
        fail(path, QStringLiteral("cannot be read, or is larger than %1 bytes").arg(maxKeyBytes));
    // Trimming takes off the final newline; a space or line break inside the key still fails the
    // check below.
    const QByteArray key = QByteArray(bytes.data(), length).trimmed();
    bool visible = !key.isEmpty();
    for (const char c : key)
        visible = visible && c >= '!' && c <= '~';
    if (!visible)
        fail(path, QStringLiteral("holds no key: remove it, and Nortavel makes a new one"));
    return QString::fromLatin1(key);
}

} // namespace submission
