#pragma once

class QCoreApplication;

// SIGINT (Ctrl+C in a terminal) and SIGTERM end the event loop, so that the window closes as it
// does when the user closes it. Also when the process inherited them ignored: a non-interactive
// shell starts its background jobs with SIGINT ignored, and exec keeps it so.
void quitOnStopSignals(QCoreApplication& application);
