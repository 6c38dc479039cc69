#pragma once

#include <QByteArray>
#include <QStringList>

#include <cstdio>

// Redirects one standard stream (stdout or stderr) of this process into a temporary file for the
// lifetime of the object, so tests can read what the application really wrote.
class OutputCapture {
public:
    explicit OutputCapture(FILE* stream);
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Everything written so far, as bytes.
    QByteArray bytes() const;
    // The lines written so far (split at '\n', decoded as UTF-8), without the line breaks.
    QStringList lines() const;
    // The lines that start with the given prefix.
    QStringList linesStartingWith(const QString& prefix) const;

private:
    FILE* m_stream;
    FILE* m_file;
    int m_savedFd;
};

// The unhandled-error reports written to standard error so far.
QStringList unhandledErrorReports(const OutputCapture& stderrCapture);
