/*
 * Adds a log option that points at a duplicate of standard output before running the tests, unless
 * the caller passed "-o" already.
 */
#include "test_main.h"

#include <QByteArray>
#include <QTest>

#include <unistd.h>
#include <vector>

int runTestsWithSeparateLog(QObject* test, int argc, char** argv) {
    std::vector<char*> arguments(argv, argv + argc);
    bool hasOutput = false;
    for (char* argument : arguments)
        hasOutput = hasOutput || qstrcmp(argument, "-o") == 0;
    QByteArray output;
    QByteArray option = "-o";
    if (!hasOutput) {
        const int logFd = ::dup(STDOUT_FILENO);
        output = "/dev/fd/" + QByteArray::number(logFd) + ",txt";
        // The list stores bare pointers, so both byte arrays must outlive qExec().
        arguments.push_back(option.data());
        arguments.push_back(output.data());
    }
    return QTest::qExec(test, static_cast<int>(arguments.size()), arguments.data());
}
