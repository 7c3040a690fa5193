// Start-up time of the real meter on an X server: from launching it to its
// first painted frame. "Painted" means the first pixels the meter puts into
// one of its windows, as the X server's Damage extension reports them: Qt
// creates its windows without a background, so the server draws nothing into
// them on its own and the first damage is the meter's first frame arriving.
// Needs DISPLAY (scripts/bench starts a private Xvfb).
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Launch
{
    double mappedMs = -1;
    double paintedMs = -1;
    int width = 0;
    int height = 0;
};

// A settings folder that points the meter at a loopback port nothing listens
// on, so that it never reaches for its default address.
std::filesystem::path seedSettings()
{
    char pattern[] = "/tmp/quarnel-startup-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    std::filesystem::create_directories(root / "Quarnel");
    std::ofstream(root / "Quarnel" / "DishCalibration.conf") << "[General]\nquarnel_host=ws://127.0.0.1:9\n";
    return root;
}

std::vector<std::string> childEnvironment(const std::filesystem::path &settings)
{
    std::vector<std::string> variables;
    for (char **variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        if (entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
            continue;
        variables.push_back(entry);
    }
    variables.push_back("XDG_CONFIG_HOME=" + settings.string());
    return variables;
}

bool waitForEvent(Display *display, int timeoutMs)
{
    if (XPending(display))
        return true;
    pollfd descriptor { ConnectionNumber(display), POLLIN, 0 };
    return poll(&descriptor, 1, timeoutMs) > 0;
}

Launch launch(Display *display, int damageEventBase, const char *meter)
{
    const std::filesystem::path settings = seedSettings();
    std::vector<std::string> variables = childEnvironment(settings);
    std::vector<char *> envp;
    for (std::string &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    char *argv[] = { const_cast<char *>(meter), nullptr };

    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    Launch result;
    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, meter, nullptr, nullptr, argv, envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    while (result.paintedMs < 0 && msSince(start) < 20000) {
        if (!waitForEvent(display, 100))
            continue;
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify) {
            // Watched from its creation, before it can be mapped and drawn.
            XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
            XFlush(display);
        } else if (event.type == MapNotify && result.mappedMs < 0) {
            result.mappedMs = msSince(start);
        } else if (event.type == damageEventBase + XDamageNotify) {
            result.paintedMs = msSince(start);
            const auto &damage = reinterpret_cast<const XDamageNotifyEvent &>(event);
            result.width = damage.geometry.width;
            result.height = damage.geometry.height;
        }
    }

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // The damage objects went with the meter's windows.
    XSelectInput(display, root, NoEventMask);
    XSync(display, True);
    std::filesystem::remove_all(settings);
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Requests about windows the meter has just destroyed fail harmlessly.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const char *meter = argc > 1 ? argv[1] : QUARNEL_METER_PATH;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display (set DISPLAY, e.g. to a private Xvfb)\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    int damageEventBase = 0;
    int damageErrorBase = 0;
    if (!XDamageQueryExtension(display, &damageEventBase, &damageErrorBase)) {
        std::fprintf(stderr, "the X server has no Damage extension\n");
        return 1;
    }

    // The first launch also warms the page cache and font caches; it is shown
    // but not counted.
    const Launch cold = launch(display, damageEventBase, meter);
    std::printf("warm-up launch: mapped %.1f ms, first frame %.1f ms\n", cold.mappedMs, cold.paintedMs);
    std::vector<double> mapped, painted;
    for (int run = 1; run <= runs; ++run) {
        const Launch result = launch(display, damageEventBase, meter);
        std::printf("launch %2d: mapped %.1f ms, first frame %.1f ms (%dx%d)\n", run, result.mappedMs, result.paintedMs,
            result.width, result.height);
        mapped.push_back(result.mappedMs);
        painted.push_back(result.paintedMs);
    }
    std::printf("STARTUP median of %d: window mapped %.1f ms, first painted frame %.1f ms (min %.1f, max %.1f; "
                "target <= 300)\n",
        runs, median(mapped), median(painted), *std::min_element(painted.begin(), painted.end()),
        *std::max_element(painted.begin(), painted.end()));
    XCloseDisplay(display);
    return 0;
}
