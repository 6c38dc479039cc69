#pragma once

#include "platform/url_launcher.h"

#include <QObject>
#include <QStringList>

// A scripted URL launcher installed as the process-wide one. It records every URL text it is
// given, answers canLaunch as told, can fail on purpose, and can hold canLaunch answers back
// until `release()`.
class FakeUrlLauncher : public QObject, public platform::UrlLauncher {
    Q_OBJECT
public:
    // Installs a new fake in place of the current launcher; the launcher registry owns it.
    static FakeUrlLauncher& install();

    QCoro::Task<bool> canLaunch(QString url) override;
    QCoro::Task<> launch(QString url) override;

    // Lets every held canLaunch answer.
    void release() { Q_EMIT released(); }

    bool answer = true;
    bool holdCanLaunch = false;
    bool failCanLaunch = false;
    bool failLaunch = false;
    QStringList canLaunchCalls;
    QStringList launchCalls;
    int pendingCanLaunch = 0;

Q_SIGNALS:
    void released();
};
