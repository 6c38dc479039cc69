// Starts a program on the X server named by DISPLAY, in a process group of its own, and waits for
// the first frame drawn into one of its top-level windows that is not a single colour: at each
// drawing (X Damage) it reads the window's pixels, and a blank frame (a background, say) does not
// count. It prints the time from just before exec to that drawing and the memory of the whole
// process group so far (the sums of its processes' peaks and of their present resident sizes),
// then the same a while later (what the program did after its first frame included): half a
// second after the frame, or at the time after the start that --peak-at gives. Then it stops the
// process group. A process of the group that has already ended is not counted.
// The server must be otherwise idle (a private Xvfb): every new top-level window is watched.
//
// Usage: first-frame-watch [--peak-at MILLISECONDS] PROGRAM [ARGS...]
// Prints: first_frame_us <microseconds> peak_rss_kb <kB> rss_kb <kB> pss_kb <kB> area
// <width>x<height> later_peak_rss_kb <kB> later_rss_kb <kB> later_pss_kb <kB> processes <n>
// blank_frames <n> (the area is the window's; the peaks and sizes are sums over the group, the
// proportional size counting shared pages once; processes is the group's count at the frame)

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <X11/Xutil.h>
#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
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

long fieldKilobytes(const std::string& path, const char* field) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return 0;
}

long statusKilobytes(const std::string& pid, const char* field) {
    return fieldKilobytes("/proc/" + pid + "/status", field);
}

// The process group of a process, from /proc/<pid>/stat (after the command's closing bracket).
pid_t processGroupOf(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(end + 1));
    std::string state;
    pid_t parent = 0;
    pid_t group = -1;
    fields >> state >> parent >> group;
    return group;
}

struct GroupMemory {
    long peakKb = 0;
    long residentKb = 0;
    // Pages shared by several processes counted once, in shares (smaps_rollup's Pss).
    long proportionalKb = 0;
    int processes = 0;
};

// Every live process of the group, summed.
GroupMemory groupMemory(pid_t group) {
    GroupMemory memory;
    DIR* proc = opendir("/proc");
    if (!proc)
        return memory;
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            processGroupOf(pid) != group)
            continue;
        memory.peakKb += statusKilobytes(pid, "VmHWM:");
        memory.residentKb += statusKilobytes(pid, "VmRSS:");
        memory.proportionalKb += fieldKilobytes("/proc/" + pid + "/smaps_rollup", "Pss:");
        ++memory.processes;
    }
    closedir(proc);
    return memory;
}

// Whether every pixel of the window is the same; a window that cannot be read counts as blank.
bool isSingleColour(Display* display, Window window, int& width, int& height) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return true;
    width = attributes.width;
    height = attributes.height;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return true;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool single = true;
    for (int y = 0; y < height && single; ++y)
        for (int x = 0; x < width && single; ++x)
            single = XGetPixel(image, x, y) == first;
    XDestroyImage(image);
    return single;
}

void stop(pid_t group) {
    kill(-group, SIGKILL);
    waitpid(group, nullptr, 0);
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
        setpgid(0, 0);
        execvp(argv[first], argv + first);
        std::fprintf(stderr, "first-frame-watch: cannot run %s: %s\n", argv[first],
                     std::strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid); // as the child does, whichever of the two runs first
    // The watcher reads the program's memory the moment the frame is reported: on a busy machine
    // it must not wait for a turn on a core while the program goes on (allowed only to root).
    setpriority(PRIO_PROCESS, 0, -10);

    const long long deadline = start + 60 * 1000000LL;
    int blankFrames = 0;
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
                const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
                // Emptied before the pixels are read, so that whatever is drawn after them is
                // reported again, and whatever came before is in them.
                XDamageSubtract(display, damage.damage, None, None);
                int width = 0;
                int height = 0;
                if (isSingleColour(display, damage.drawable, width, height)) {
                    ++blankFrames;
                    continue;
                }
                const GroupMemory atFrame = groupMemory(pid);
                const long long wait = peakAtUs < 0 ? 500000 : peakAtUs - elapsed;
                if (wait > 0)
                    usleep(static_cast<useconds_t>(wait));
                const GroupMemory later = groupMemory(pid);
                stop(pid);
                std::printf("first_frame_us %lld peak_rss_kb %ld rss_kb %ld pss_kb %ld area %dx%d "
                            "later_peak_rss_kb %ld later_rss_kb %ld later_pss_kb %ld processes "
                            "%d blank_frames %d\n",
                            elapsed, atFrame.peakKb, atFrame.residentKb, atFrame.proportionalKb,
                            width, height, later.peakKb, later.residentKb, later.proportionalKb,
                            atFrame.processes, blankFrames);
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
