/*
 * Starts a headless Chromium on a profile of its own and drives its page through DevTools. start()
 * launches the process, reads the port from a file in the profile, asks over HTTP for the page's
 * WebSocket address and connects to it. After that command() sends one JSON request and waits in a
 * nested event loop for its answer; evaluate() and open() are built on it. Failures are not thrown
 * but left in m_error, which command() clears first, so it has to be read before the next command.
 */
#include "headless_chromium.h"

#include <httplib.h>

#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimer>

#include <signal.h>
#include <sys/prctl.h>

namespace {

// Each wait in starting and stopping has this limit to itself, so a start that fails late can take
// several times as long.
constexpr int startTimeoutMs = 30000;
// A command may wait on the page's own timers for seconds (4.5 s measured on two processors).
constexpr int commandTimeoutMs = 60000;

// Without the background networking flags the browser tries to reach the network on its own.
const QStringList browserArguments{"--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-dev-shm-usage",
                                   "--hide-scrollbars",
                                   "--remote-debugging-address=127.0.0.1",
                                   "--remote-debugging-port=0"};

} // namespace

HeadlessChromium::HeadlessChromium() {
    // A failed start does not throw: the reason stays in m_error, and a browser that is already up
    // is ended here.
    if (!start()) {
        m_process.kill();
        m_process.waitForFinished(startTimeoutMs);
    }
}

HeadlessChromium::~HeadlessChromium() {
    if (m_process.state() == QProcess::NotRunning) {
        return;
    }
    // With a connection the browser is asked to close by itself; it is killed only if it outstays
    // the wait. The wait comes before the members are destroyed, m_profile among them.
    if (isRunning()) {
        command("Browser.close");
        m_socket.close();
    }
    if (!m_process.waitForFinished(startTimeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(startTimeoutMs);
    }
}

// The result is false so that a bool method can record the reason and return in one statement.
bool HeadlessChromium::fail(const QString& reason) {
    m_error = reason;
    return false;
}

bool HeadlessChromium::start() {
    const QString executable = QStandardPaths::findExecutable("chromium");
    if (executable.isEmpty()) {
        return fail("chromium is not installed (Debian package chromium; scripts/install-deps.sh "
                    "installs it)");
    }
    if (!m_profile.isValid()) {
        return fail("no temporary folder for the browser profile");
    }
    // Its log is mostly about the desktop services a headless test does not have.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    // The log is kept in the profile so that a failed start can quote its end.
    m_process.setStandardErrorFile(m_profile.filePath("chromium.log"));
    // A test that crashes takes the browser with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_process.start(executable,
                    browserArguments +
                        QStringList{"--user-data-dir=" + m_profile.path(), "about:blank"});
    if (!m_process.waitForStarted(startTimeoutMs)) {
        return fail("chromium did not start: " + m_process.errorString());
    }
    // The browser writes its port into the profile once it listens: the file is watched from
    // the moment it appears, so that the writing that follows is seen too.
    const QString portPath = m_profile.filePath("DevToolsActivePort");
    // Zero means not known yet. The browser is told to use port 0, that is, to pick a free one, so
    // the number can only be learnt from the file.
    int port = 0;
    QEventLoop portWritten;
    QFileSystemWatcher profile({m_profile.path()});
    const auto lookAtPortFile = [&] {
        QFile portFile(portPath);
        if (!portFile.open(QIODevice::ReadOnly)) {
            return;
        }
        // The file is watched before it is read: a write that comes after the reading is then
        // signalled. The other way round, a write between the two could be missed and the wait
        // would run to its limit.
        if (!profile.files().contains(portPath)) {
            profile.addPath(portPath);
        }
        port = portFile.readLine().trimmed().toInt();
        // A file that is still empty reads as 0, and the wait goes on to the next change.
        if (port != 0) {
            portWritten.quit();
        }
    };
    QObject::connect(&profile, &QFileSystemWatcher::directoryChanged, &portWritten, lookAtPortFile);
    QObject::connect(&profile, &QFileSystemWatcher::fileChanged, &portWritten, lookAtPortFile);
    // A browser that exits early ends the wait at once, with the port still 0.
    QObject::connect(&m_process, &QProcess::finished, &portWritten, &QEventLoop::quit);
    QTimer::singleShot(startTimeoutMs, &portWritten, &QEventLoop::quit);
    // The file may have appeared before the watcher was set up, and then no signal would tell of
    // it.
    lookAtPortFile();
    // A quit() before exec() has no effect, so the loop is entered only while there is still
    // something to wait for.
    if (port == 0 && m_process.state() == QProcess::Running) {
        portWritten.exec();
    }
    if (port == 0) {
        QFile log(m_profile.filePath("chromium.log"));
        log.open(QIODevice::ReadOnly);
        return fail("chromium did not open its DevTools port; its log ends:\n" +
                    QString::fromLocal8Bit(log.readAll().right(2000)));
    }

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(std::chrono::milliseconds(startTimeoutMs));
    const auto targets = client.Get("/json/list");
    if (!targets || targets->status != 200) {
        return fail("chromium did not list its pages");
    }
    QString pageSocketUrl;
    for (const QJsonValue target :
         QJsonDocument::fromJson(QByteArray::fromStdString(targets->body)).array()) {
        // DevTools may list targets of other types too; the first page is taken.
        if (target["type"].toString() == "page") {
            pageSocketUrl = target["webSocketDebuggerUrl"].toString();
            break;
        }
    }
    if (pageSocketUrl.isEmpty()) {
        return fail("chromium has no page to drive");
    }

    // Connecting, failing and running out of time all end this loop; isRunning() then tells them
    // apart.
    QEventLoop loop;
    QObject::connect(&m_socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(startTimeoutMs, &loop, &QEventLoop::quit);
    m_socket.open(QUrl(pageSocketUrl));
    loop.exec();
    if (!isRunning()) {
        return fail("no DevTools connection to chromium's page: " + m_socket.errorString());
    }
    return true;
}

// The result can be empty on success too, for commands that return nothing, so callers tell
// failure by m_error and not by the returned object.
QJsonObject HeadlessChromium::command(const QString& method, const QJsonObject& params) {
    m_error.clear();
    if (!isRunning()) {
        fail("no browser to send " + method + " to");
        return {};
    }
    // Each command has its own id, so a late answer to one that timed out is not taken for the
    // answer to the next.
    const int id = m_nextId++;
    QJsonObject answer;
    QEventLoop loop;
    // Events arrive on the same socket; only the answer with our id ends the wait.
    const auto connection = QObject::connect(
        &m_socket, &QWebSocket::textMessageReceived, &loop, [&](const QString& text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message["id"].toInt() == id) {
                answer = message;
                loop.quit();
            }
        });
    QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(commandTimeoutMs, &loop, &QEventLoop::quit);
    m_socket.sendTextMessage(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", id}, {"method", method}, {"params", params}})
            .toJson(QJsonDocument::Compact)));
    loop.exec();
    QObject::disconnect(connection);

    // Nothing came before the time limit or the loss of the connection.
    if (answer.isEmpty()) {
        fail(method + ": no answer from chromium");
    } else if (answer.contains("error")) {
        fail(method + ": " + answer["error"].toObject()["message"].toString());
    }
    return answer["result"].toObject();
}

// A promise is waited for and the value comes back as JSON rather than as a handle: "1 + 1" gives
// 2. Undefined with m_error empty means that the script itself gave undefined.
QJsonValue HeadlessChromium::evaluate(const QString& expression) {
    const QJsonObject result =
        command("Runtime.evaluate",
                {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (!m_error.isEmpty()) {
        return QJsonValue::Undefined;
    }
    // A script that throws is still an answered command, so m_error is empty at this point. A
    // thrown value without a description, such as a plain string, is reported by the general text
    // instead.
    if (result.contains("exceptionDetails")) {
        const QJsonObject details = result["exceptionDetails"].toObject();
        fail("script failed: " +
             details["exception"].toObject()["description"].toString(details["text"].toString()));
        return QJsonValue::Undefined;
    }
    return result["result"]["value"];
}

bool HeadlessChromium::open(const QString& url) {
    // Page.navigate answers once the new document is committed; its load may still be running.
    // The load is told by a DevTools event of the Page domain, whether the page runs scripts or
    // not.
    command("Page.enable");
    if (!m_error.isEmpty()) {
        return false;
    }
    // The listener is in place before the navigation, since the load event may arrive while
    // command() is still waiting in its own loop. The quit() then does nothing, and only this flag
    // keeps the event.
    bool loaded = false;
    QEventLoop loop;
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &loop, [&](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message["method"].toString() == "Page.loadEventFired") {
            loaded = true;
            loop.quit();
        }
    });
    const QJsonObject navigation = command("Page.navigate", {{"url", url}});
    if (!m_error.isEmpty()) {
        return false;
    }
    // An address that cannot be reached is reported inside a successful answer, not as a command
    // error.
    if (navigation.contains("errorText")) {
        return fail("could not open " + url + ": " + navigation["errorText"].toString());
    }
    // Entering the loop after the event has passed would wait out the whole time limit.
    if (!loaded) {
        QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(commandTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return loaded || fail(url + " did not finish loading");
}
