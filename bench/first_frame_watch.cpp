// Starts a program on the X server named by DISPLAY and waits for the first drawing into one of
// its top-level windows (X Damage), then prints the time from just before exec to that moment
// and the program's peak resident memory so far, then its peak a while later (what it did after
// its first frame included): half a second after the frame, or at the time after the start that
// --peak-at gives. Then it stops the program.
// The server must be otherwise idle (a private Xvfb): every new top-level window is watched.
//
// Usage: first-frame-watch [--peak-at MILLISECONDS] PROGRAM [ARGS...]
// Prints: first_frame_us <microseconds> peak_rss_kb <kB> area <width>x<height> later_peak_rss_kb
// <kB> (the area is the first drawing's extent: the whole window for a complete frame)

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long nowMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// A window may be gone before its damage object is made: such errors are expected.
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

long peakResidentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    int first = 1;
    long long peakAtUs = -1;
    if (argc > 3 && std::strcmp(argv[1], "--peak-at") == 0) {
        peakAtUs = std::atoll(argv[2]) * 1000;
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr,
                     "usage: first-frame-watch [--peak-at MILLISECONDS] PROGRAM [ARGS...]\n");
        return 2;
    }
    // A busy server may refuse a connection for a moment; the clock has not started yet.
    Display* display = XOpenDisplay(nullptr);
    for (int attempt = 0; !display && attempt < 50; ++attempt) {
        usleep(100000);
        display = XOpenDisplay(nullptr);
    }
    if (!display) {
        std::fprintf(stderr, "first-frame-watch: cannot open the display\n");
        return 2;
    }
    int damageEvent = 0;
    int damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "first-frame-watch: the X server has no Damage extension\n");
        return 2;
    }
    XSetErrorHandler(ignoreError);
    const int connection = ConnectionNumber(display);
    fcntl(connection, F_SETFD, FD_CLOEXEC);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const long long start = nowMicroseconds();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "first-frame-watch: cannot run %s: %s\n", argv[first],
                     std::strerror(errno));
        _exit(127);
    }
    // The watcher reads the program's memory the moment the frame is reported: on a busy machine
    // it must not wait for a turn on a core while the program goes on (allowed only to root).
    setpriority(PRIO_PROCESS, 0, -10);

    const long long deadline = start + 60 * 1000000LL;
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == CreateNotify) {
                // Made before the window is mapped, so no drawing into it is missed.
                XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
                XFlush(display);
            } else if (event.type == damageEvent + XDamageNotify) {
                const long long elapsed = nowMicroseconds() - start;
                const long peak = peakResidentKilobytes(pid);
                const long long wait = peakAtUs < 0 ? 500000 : peakAtUs - elapsed;
                if (wait > 0)
                    usleep(static_cast<useconds_t>(wait));
                const long laterPeak = peakResidentKilobytes(pid);
                stop(pid);
                const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
                std::printf(
                    "first_frame_us %lld peak_rss_kb %ld area %dx%d later_peak_rss_kb %ld\n",
                    elapsed, peak, damage.area.width, damage.area.height, laterPeak);
                return 0;
            }
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            std::fprintf(stderr, "first-frame-watch: %s exited before drawing\n", argv[first]);
            return 1;
        }
        const long long left = deadline - nowMicroseconds();
        if (left <= 0) {
            std::fprintf(stderr, "first-frame-watch: no frame within 60 s\n");
            stop(pid);
            return 1;
        }
        pollfd ready{connection, POLLIN, 0};
        poll(&ready, 1, static_cast<int>(std::min(left / 1000, 100LL)));
    }
}
