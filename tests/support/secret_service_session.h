#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A private D-Bus session bus in a temporary HOME, and on demand a real Secret Service on it:
// gnome-keyring-daemon with a login keyring unlocked by a known test password. The bus activates
// nothing, so no other service (and no unlock prompt) appears. Everything stops with the object.
class SecretServiceSession {
public:
    SecretServiceSession();
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // Empty when the bus did not start; errors() says why.
    QString busAddress() const { return m_busAddress; }
    QString home() const { return m_home.path(); }
    QString errors() const { return m_errors; }

    // Each returns false and fills errors() on failure.
    bool startKeyring();
    // As the README tells a user: secret-tool store ... user ENTRY server SERVICE type plaintext.
    bool store(const QString& service, const QString& entry, const QByteArray& secret);
    // The command line as a shell in this session runs it, with `input` on its standard input.
    bool runInShell(const QString& commandLine, const QByteArray& input);
    bool lockKeyring();
    // Stops the daemon without ending it: it keeps its name on the bus and answers nothing.
    bool freezeKeyring();

    // HOME, XDG_* and DBUS_SESSION_BUS_ADDRESS for a program that is to use this session.
    QProcessEnvironment environment() const;

private:
    bool run(const QString& program, const QStringList& arguments, const QByteArray& input);

    QTemporaryDir m_home;
    QProcess m_bus;
    std::unique_ptr<QProcess> m_keyring;
    QString m_busAddress;
    QString m_errors;
};
