// Start-up time of the real meter on an X server: from launching it to its
// first painted frame. "Painted" means the first pixels the meter puts into
// one of its windows, as the X server's Damage extension reports them: Qt
// creates its windows without a background, so the server draws nothing into
// them on its own and the first damage is the meter's first frame arriving.
// The floor (a bare Qt Widgets window) and the same window painting a line
// of text are launched in turn with the meter, so all see the same machine,
// and the resident memory of each is read a second after its first frame. With xdotool at hand the meter's
// alignment tone is then switched on with its key and the memory read again.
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

bool waitForEvent(Display *display, int timeoutMs)
{
    if (XPending(display))
        return true;
    pollfd descriptor { ConnectionNumber(display), POLLIN, 0 };
    return poll(&descriptor, 1, timeoutMs) > 0;
}

// Playback streams open on the sound server, as pactl lists them.
int playbackStreams()
{
    FILE *pactl = popen("pactl list short sink-inputs 2>/dev/null", "r");
    if (!pactl)
        return 0;
    int lines = 0;
    char line[512];
    while (std::fgets(line, sizeof line, pactl))
        ++lines;
    pclose(pactl);
    return lines;
}

struct Launch
{
    double mappedMs = -1;
    double paintedMs = -1;
    int width = 0;
    int height = 0;
    double residentMib = 0;
    double toneOnResidentMib = 0; // 0: not measured
};

double residentMib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// Lets the program run on while draining X events, so that nothing the
// benchmark subscribed to piles up.
void settle(Display *display, int ms)
{
    const Clock::time_point start = Clock::now();
    while (msSince(start) < ms) {
        if (!waitForEvent(display, 20))
            continue;
        XEvent event;
        XNextEvent(display, &event);
    }
}

// Focuses the window and types one key through xdotool (XTEST), as a person
// would; false when xdotool is not there.
bool pressKey(Window window, const char *key)
{
    const std::string id = std::to_string(window);
    char *argv[] = { const_cast<char *>("xdotool"), const_cast<char *>("windowfocus"), const_cast<char *>("--sync"),
        const_cast<char *>(id.c_str()), const_cast<char *>("key"), const_cast<char *>(key), nullptr };
    pid_t child = 0;
    if (posix_spawnp(&child, "xdotool", nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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

Launch launch(Display *display, int damageEventBase, const char *meter, bool toneKey, const char *option = nullptr)
{
    const std::filesystem::path settings = seedSettings();
    std::vector<std::string> variables = childEnvironment(settings);
    std::vector<char *> envp;
    for (std::string &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    char *argv[] = { const_cast<char *>(meter), const_cast<char *>(option), nullptr };

    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    Launch result;
    Window mapped = 0;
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
            mapped = event.xmap.window;
        } else if (event.type == damageEventBase + XDamageNotify) {
            result.paintedMs = msSince(start);
            const auto &damage = reinterpret_cast<const XDamageNotifyEvent &>(event);
            result.width = damage.geometry.width;
            result.height = damage.geometry.height;
        }
    }

    settle(display, 1000);
    result.residentMib = residentMib(child);
    if (toneKey && mapped && pressKey(mapped, "t")) {
        settle(display, 1000);
        // Counted only when the sound server really has the meter's stream.
        if (playbackStreams() > 0)
            result.toneOnResidentMib = residentMib(child);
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

struct Series
{
    std::vector<double> mapped, painted, resident, toneOnResident;

    void add(const Launch &launch)
    {
        mapped.push_back(launch.mappedMs);
        painted.push_back(launch.paintedMs);
        resident.push_back(launch.residentMib);
        if (launch.toneOnResidentMib > 0)
            toneOnResident.push_back(launch.toneOnResidentMib);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    const char *meter = argc > 1 ? argv[1] : QUARNEL_METER_PATH;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;
    const char *floor = argc > 3 ? argv[3] : QUARNEL_FLOOR_PATH;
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

    // The first launch of each also warms the page cache and font caches; it
    // is shown but not counted.
    const Launch cold = launch(display, damageEventBase, meter, false);
    launch(display, damageEventBase, floor, false);
    launch(display, damageEventBase, floor, false, "--text");
    std::printf("warm-up launch: mapped %.1f ms, first frame %.1f ms\n", cold.mappedMs, cold.paintedMs);
    Series meterRuns, floorRuns, textFloorRuns;
    for (int run = 1; run <= runs; ++run) {
        const Launch result = launch(display, damageEventBase, meter, true);
        std::printf("launch %2d: mapped %.1f ms, first frame %.1f ms (%dx%d), %.1f MiB", run, result.mappedMs,
            result.paintedMs, result.width, result.height, result.residentMib);
        if (result.toneOnResidentMib > 0)
            std::printf(", tone on %.1f MiB", result.toneOnResidentMib);
        const Launch bare = launch(display, damageEventBase, floor, false);
        const Launch text = launch(display, damageEventBase, floor, false, "--text");
        std::printf("; floor: first frame %.1f ms, %.1f MiB; with text: %.1f ms, %.1f MiB\n", bare.paintedMs,
            bare.residentMib, text.paintedMs, text.residentMib);
        meterRuns.add(result);
        floorRuns.add(bare);
        textFloorRuns.add(text);
    }
    const double painted = median(meterRuns.painted);
    std::printf("STARTUP median of %d: window mapped %.1f ms, first painted frame %.1f ms (min %.1f, max %.1f; "
                "target <= 300)\n",
        runs, median(meterRuns.mapped), painted, *std::min_element(meterRuns.painted.begin(), meterRuns.painted.end()),
        *std::max_element(meterRuns.painted.begin(), meterRuns.painted.end()));
    const double floorPainted = median(floorRuns.painted);
    const double floorResident = median(floorRuns.resident);
    std::printf(
        "FLOOR median of %d: first painted frame %.1f ms, %.1f MiB resident\n", runs, floorPainted, floorResident);
    std::printf(
        "RATIO start-up to first frame: %.2fx the floor (by time; the target, by instructions, is in scripts/bench)\n",
        painted / floorPainted);
    std::printf("RATIO resident memory, tone off: %.1f MiB, %.2fx the bare floor\n", median(meterRuns.resident),
        median(meterRuns.resident) / floorResident);
    if (meterRuns.toneOnResident.size() == meterRuns.resident.size())
        std::printf("RATIO resident memory, tone on: %.1f MiB, %.2fx the bare floor\n",
            median(meterRuns.toneOnResident), median(meterRuns.toneOnResident) / floorResident);
    else
        std::printf("tone on not measured in every launch (needs xdotool, pactl and a sound server)\n");
    // The target's floor: a window that paints a line of text, so that
    // what the meter adds beyond any window with text shows.
    const double textFloorResident = median(textFloorRuns.resident);
    std::printf("TEXT FLOOR median of %d: first painted frame %.1f ms, %.1f MiB resident\n", runs,
        median(textFloorRuns.painted), textFloorResident);
    std::printf("RATIO resident memory, tone off, to the floor with text: %.2fx (target <= 1.25)\n",
        median(meterRuns.resident) / textFloorResident);
    XCloseDisplay(display);
    return 0;
}
