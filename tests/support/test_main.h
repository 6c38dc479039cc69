#pragma once

class QObject;

// Runs a QtTest object with its log on a copy of the original standard output, so that the
// log stays visible while a test captures the process's stdout and stderr (OutputCapture).
int runTestsWithSeparateLog(QObject* test, int argc, char** argv);
