#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QWebSocket>

// Debian's chromium, headless with a fresh profile, driven over the DevTools protocol on a
// loopback port: one page, commands sent one at a time and answered in order. Every failure
// (no browser, no answer, an error answer, a script that threw) leaves its reason in error()
// until the next command.
class HeadlessChromium {
public:
    HeadlessChromium();
    ~HeadlessChromium();
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;

    bool isRunning() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QString error() const { return m_error; }

    // A DevTools command to the page; its result, or an empty object and error() set.
    QJsonObject command(const QString& method, const QJsonObject& params = {});
    // The value of a JavaScript expression in the page, a promise awaited; undefined on failure.
    QJsonValue evaluate(const QString& expression);
    // Opens the URL and waits until the page has loaded.
    bool open(const QString& url);

private:
    bool start();
    bool fail(const QString& reason);

    QTemporaryDir m_profile;
    QProcess m_process;
    QWebSocket m_socket;
    QString m_error;
    int m_nextId = 1;
};
