// Watches a program's event loop from outside: sends _NET_WM_PING to one of its windows, waits
// for the answer that its event loop sends back to the root window, and sends the next ping a
// millisecond later, until it is stopped (SIGTERM or SIGINT) or the window is gone. A ping that
// arrives while the loop is busy waits until the loop runs again, so the longest round trip in a
// stretch of time is the longest stall of the loop in it.
// Needs an X server without a window manager (a private Xvfb), which would answer some pings.
//
// Usage: nortavel-ping-watch WINDOW_ID
// Prints "ready" once the first answer came, then, when stopped, one line per answered ping:
// "ping <sent_ns> <answered_ns>" (CLOCK_MONOTONIC).

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <utility>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
bool windowGone = false;

void requestStop(int) {
    stopRequested = 1;
}

int noteError(Display*, XErrorEvent* error) {
    if (error->error_code == BadWindow)
        windowGone = true;
    return 0;
}

long long nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nortavel-ping-watch WINDOW_ID\n");
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "nortavel-ping-watch: cannot open the display\n");
        return 2;
    }
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    XSetErrorHandler(noteError);
    const Window root = DefaultRootWindow(display);
    // The answer is sent to the root window for its (sub)structure listeners.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);

    std::vector<std::pair<long long, long long>> answered;
    answered.reserve(1 << 20);
    const int connection = ConnectionNumber(display);
    long serial = 0;
    while (!stopRequested && !windowGone) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = protocols;
        message.xclient.format = 32;
        message.xclient.data.l[0] = static_cast<long>(ping);
        message.xclient.data.l[1] = ++serial; // in place of a server time: tells answers apart
        message.xclient.data.l[2] = static_cast<long>(window);
        const long long sent = nowNanoseconds();
        XSendEvent(display, window, False, NoEventMask, &message);
        XFlush(display);
        bool back = false;
        while (!back && !stopRequested && !windowGone) {
            while (!back && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                back = event.type == ClientMessage &&
                       static_cast<Atom>(event.xclient.data.l[0]) == ping &&
                       event.xclient.data.l[1] == serial;
            }
            if (back) {
                answered.emplace_back(sent, nowNanoseconds());
                if (answered.size() == 1) {
                    std::printf("ready\n");
                    std::fflush(stdout);
                }
            } else {
                pollfd ready{connection, POLLIN, 0};
                poll(&ready, 1, 100);
                XSync(display, False); // notices a window that is gone
            }
        }
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    for (const auto& [sent, back] : answered)
        std::printf("ping %lld %lld\n", sent, back);
    XCloseDisplay(display);
    return answered.empty() ? 1 : 0;
}
