// The app's side of bench/click-to-dialog, from outside: drives the real nortavel window on a
// private X server with XTest and times a click on Submit to the first frame that shows the
// result dialog, seen through X Damage and checked on the window's pixels (the first drawing
// after a click is the busy overlay, not the dialog).
//
// Set-up, once the window "Nortavel" is there: types a name, finds Submit (the blue band under
// the app bar), rests the pointer on it, and learns two pictures: the form, and the dialog that
// an untimed Submit shows. Then, for every line "click" on standard input: clicks Submit, prints
// "dialog_us <microseconds from the click to the frame>", closes the dialog with Escape and
// waits for the form again. Prints "ready" after the set-up.
//
// Usage: click-dialog-watch   (DISPLAY names the server; nothing else may draw there)

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

long long nowMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "click-dialog-watch: %s\n", what);
    std::exit(1);
}

using Picture = std::vector<uint32_t>;

class Watch {
public:
    Watch() {
        m_display = XOpenDisplay(nullptr);
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        if (!m_display || !XDamageQueryExtension(m_display, &m_damageEvent, &error) ||
            !XTestQueryExtension(m_display, &event, &error, &major, &minor) ||
            !XShmQueryExtension(m_display))
            fail("no display with Damage, XTest and MIT-SHM");
    }

    // Waits for the app's window and makes the shared picture of its size.
    void findWindow() {
        const long long deadline = nowMicroseconds() + 30000000LL;
        while (!(m_window = windowNamed("Nortavel"))) {
            if (nowMicroseconds() > deadline)
                fail("no window named Nortavel within 30 s");
            usleep(20000);
        }
        XWindowAttributes attributes{};
        XGetWindowAttributes(m_display, m_window, &attributes);
        m_width = attributes.width;
        m_height = attributes.height;
        m_image = XShmCreateImage(m_display, attributes.visual, attributes.depth, ZPixmap, nullptr,
                                  &m_shm, m_width, m_height);
        if (!m_image || m_image->bits_per_pixel != 32)
            fail("the window's pixels are not 32 bits each");
        m_shm.shmid = shmget(IPC_PRIVATE, m_image->bytes_per_line * m_height, IPC_CREAT | 0600);
        m_shm.shmaddr = m_image->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        XShmAttach(m_display, &m_shm);
        XSync(m_display, False);
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
        m_damage = XDamageCreate(m_display, m_window, XDamageReportNonEmpty);
        XSync(m_display, False);
    }

    // Fast, so that a frame's Damage report is not read late: a grab runs between reports.
    Picture grab() {
        XShmGetImage(m_display, m_window, m_image, 0, 0, AllPlanes);
        Picture picture(static_cast<size_t>(m_width) * m_height);
        for (int y = 0; y < m_height; ++y) {
            const auto* row =
                reinterpret_cast<const uint32_t*>(m_image->data + y * m_image->bytes_per_line);
            for (int x = 0; x < m_width; ++x)
                picture[static_cast<size_t>(y) * m_width + x] = row[x] & 0xffffff;
        }
        return picture;
    }

    // Submit is the second blue band down the window's middle; the first is the app bar.
    void pointAtSubmit() {
        const Picture picture = grab();
        int bands = 0;
        bool inBlue = false;
        int top = 0;
        for (int y = 0; y < m_height; ++y) {
            const uint32_t pixel = picture[static_cast<size_t>(y) * m_width + m_width / 2];
            const bool blue = (pixel & 0xff) > 0xc0 && (pixel >> 16) < 0x80;
            if (blue && !inBlue && ++bands == 2)
                top = y;
            if (!blue && inBlue && bands == 2) {
                int x = 0;
                int y0 = 0;
                Window child = 0;
                XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display),
                                      m_width / 2, (top + y) / 2, &x, &y0, &child);
                XTestFakeMotionEvent(m_display, -1, x, y0, CurrentTime);
                XFlush(m_display);
                return;
            }
            inBlue = blue;
        }
        fail("no Submit button found");
    }

    void type(const char* text) {
        for (const char* c = text; *c; ++c)
            key(XStringToKeysym(std::string(1, *c).c_str()));
    }

    void key(KeySym symbol) {
        const KeyCode code = XKeysymToKeycode(m_display, symbol);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XFlush(m_display);
    }

    void click() {
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
        XFlush(m_display);
    }

    // Waits until no drawing has come for quietMs, or until timeoutMs have passed.
    void settle(int quietMs, int timeoutMs) {
        const long long deadline = nowMicroseconds() + timeoutMs * 1000LL;
        long long last = nowMicroseconds();
        while (nowMicroseconds() < deadline && nowMicroseconds() - last < quietMs * 1000LL)
            if (nextDamage(5000))
                last = nowMicroseconds();
    }

    // The time of the first drawing after which the window shows `target` (see matches).
    long long untilShown(const Picture& target, const Picture& other, long long timeoutUs) {
        const long long deadline = nowMicroseconds() + timeoutUs;
        for (;;) {
            const long long left = deadline - nowMicroseconds();
            if (left <= 0)
                fail("the expected picture never came");
            if (!nextDamage(left))
                continue;
            const long long at = nowMicroseconds();
            if (matches(grab(), target, other))
                return at;
        }
    }

private:
    // Of the pixels in which target and other differ, at least 99% are as in target (a caret
    // blinking in a field may change some).
    static bool matches(const Picture& now, const Picture& target, const Picture& other) {
        size_t differing = 0;
        size_t same = 0;
        for (size_t i = 0; i < target.size(); ++i) {
            if (target[i] == other[i])
                continue;
            ++differing;
            same += now[i] == target[i];
        }
        return differing > 0 && same * 100 >= differing * 99;
    }

    // Waits up to timeoutUs for a Damage report and clears the window's damage.
    bool nextDamage(long long timeoutUs) {
        const long long deadline = nowMicroseconds() + timeoutUs;
        for (;;) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == m_damageEvent + XDamageNotify) {
                    XDamageSubtract(m_display, m_damage, None, None);
                    return true;
                }
            }
            const long long left = deadline - nowMicroseconds();
            if (left <= 0)
                return false;
            pollfd ready{ConnectionNumber(m_display), POLLIN, 0};
            poll(&ready, 1, static_cast<int>((left + 999) / 1000));
        }
    }

    Window windowNamed(const char* name) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        Window found = 0;
        XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count);
        for (unsigned i = 0; i < count && !found; ++i) {
            char* title = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(m_display, children[i], &title) && title &&
                std::strcmp(title, name) == 0 &&
                XGetWindowAttributes(m_display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
            XFree(title);
        }
        XFree(children);
        return found;
    }

    Display* m_display = nullptr;
    int m_damageEvent = 0;
    Window m_window = 0;
    Damage m_damage = 0;
    int m_width = 0;
    int m_height = 0;
    XShmSegmentInfo m_shm{};
    XImage* m_image = nullptr;
};

} // namespace

int main() {
    Watch watch;
    watch.findWindow();
    // The window's first frames (fonts, the icon) come first.
    watch.settle(300, 5000);
    watch.type("bench");
    watch.pointAtSubmit();
    // An untimed round shows the dialog, and the form as it is between rounds: Submit hovered
    // and focused. A caret may blink in a field, so quiet is not waited for long.
    watch.settle(300, 2000);
    watch.click();
    watch.settle(1000, 3000);
    const Picture dialog = watch.grab();
    watch.key(XK_Escape);
    watch.settle(300, 3000);
    const Picture form = watch.grab();
    // One more untimed round: both pictures come again.
    watch.click();
    watch.untilShown(dialog, form, 10000000LL);
    watch.key(XK_Escape);
    watch.untilShown(form, dialog, 10000000LL);
    watch.settle(100, 1000);
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line != "click")
            fail("unknown command");
        const long long start = nowMicroseconds();
        watch.click();
        const long long shown = watch.untilShown(dialog, form, 10000000LL);
        std::printf("dialog_us %lld\n", shown - start);
        std::fflush(stdout);
        watch.key(XK_Escape);
        watch.untilShown(form, dialog, 10000000LL);
        watch.settle(100, 1000);
    }
    return 0;
}
