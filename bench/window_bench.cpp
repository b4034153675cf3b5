// Start-up and click latency, peak memory and file size of Form1 against a plain yardstick that
// opens the same window with nothing in between, timed from outside in alternation: on a private
// Xvfb the Windows build against the plain Win32 program, both under Wine, or the native build
// against the plain Xlib program; with --wayland, the native build on Wayland against the plain
// Wayland client on a private headless sway.
//
// Start-up runs from the fork of the process to the first frame on the screen that shows both
// buttons raised; a click runs from the moment the X server has taken the click to the frame
// that shows the small button flipped. A native program's frames are the server's reports (the
// DAMAGE extension's), each confirmed by reading its pixels once. Start-up is also counted in CPU
// time: the program's, the X server's and under Wine the Wine server's until the first frame, a
// figure that the machine's other load disturbs far less than the time on the clock. Peak memory is
// the process's largest resident set until it is closed (VmHWM), read from /proc: wait4's figure
// would count the harness's own pages that the child had before it started the program. The whole
// run's CPU time (start, clicks and close) is the process's own as wait reports it; the shared
// objects are those in /proc/PID/maps at the peak, counted with their files' sizes.
//
// Under Wayland the compositor stands in for the X server: its CPU time is counted, the frames
// and their presentation times come from its screen copy and the click from the harness's
// virtual pointer.
#include "harness/desktop.h"
#include "harness/form1_model.h"
#include "harness/options.h"
#include "harness/wlsession.h"
#include "harness/xsession.h"

#include "platform/raster/raster.h"

#include "screencopy-client.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <poll.h>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <wayland-client.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct TOptions {
    std::filesystem::path Form1;
    std::filesystem::path Plain;
    TBuild Build;
    std::filesystem::path LogDir; // a new one under the temporary directory when none is given
    int Rounds{20};
    int Clicks{20};
    bool Wayland{false};
};

struct TProgram {
    std::string Name; // the executable's file name
    std::filesystem::path Exe;
    std::vector<double> StartMs;
    std::vector<double> StartCpuMs;
    std::vector<double> OwnCpuMs; // the program's alone, without the server's
    std::vector<double> ClickMs;
    std::vector<double> PeakRssMiB;
    std::vector<double> RunCpuMs; // the process's own, from its start to its end
    std::vector<double> Objects;  // shared objects mapped
    std::vector<double> ObjectsMiB;
    // Resident KiB at the peak by what is mapped: each file by name, and the anonymous kinds.
    std::map<std::string, std::vector<double>> ResidentKiB;
    int Failures{0};
    std::optional<TScreenRect> Client; // where its client area was last shown (Wayland)
};

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

TImage Crop(const TImage& image, const TScreenRect& r)
{
    TImage part{r.Width, r.Height, {}};
    for (int y = r.Y; y < r.Y + r.Height; ++y)
        for (int x = r.X; x < r.X + r.Width; ++x)
            part.Pixels.push_back(image.Pixel(x, y));
    return part;
}

// Milliseconds that the live threads of a process have spent on a CPU so far; 0 once it is gone.
double CpuMs(pid_t pid)
{
    double ns = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double onCpu = 0;
        if (schedstat >> onCpu)
            ns += onCpu;
    }
    return ns / 1e6;
}

// The process whose command name begins with `name` and whose /proc file `file` (cmdline or
// environ) holds `entry` among its strings; 0 when there is none.
pid_t FindProcess(std::string_view name, const char* file, const std::string& entry)
{
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        std::string comm;
        std::getline(std::ifstream(process.path() / "comm"), comm);
        if (!comm.starts_with(name))
            continue;
        std::ifstream in(process.path() / file, std::ios::binary);
        const std::string strings{std::istreambuf_iterator<char>(in), {}};
        if (std::string('\0' + strings).find('\0' + entry + '\0') != std::string::npos)
            return static_cast<pid_t>(std::atoi(process.path().filename().c_str()));
    }
    return 0;
}

// The harness's own child whose command name is `name`, such as the X server it started with
// -displayfd (whose command line names no display); 0 when there is none.
pid_t FindChild(std::string_view name)
{
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        std::string comm;
        std::getline(std::ifstream(process.path() / "comm"), comm);
        if (comm != name)
            continue;
        // "pid (comm) state ppid ...": the parent follows the state after the closing bracket.
        std::string stat;
        std::getline(std::ifstream(process.path() / "stat"), stat);
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid())
            return static_cast<pid_t>(std::atoi(process.path().filename().c_str()));
    }
    return 0;
}

// The largest resident set of a process so far, in MiB; 0 once it is gone.
double PeakRssMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

// Records the shared objects that a process maps, and the size of their files.
void RecordSharedObjects(TProgram& program, pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> paths;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos &&
            std::filesystem::path(line.substr(slash)).filename().string().find(".so") !=
                std::string::npos)
            paths.insert(line.substr(slash));
    }
    double bytes = 0;
    for (const std::string& path : paths) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        bytes += error ? 0 : static_cast<double>(size);
    }
    program.Objects.push_back(static_cast<double>(paths.size()));
    program.ObjectsMiB.push_back(bytes / (1024 * 1024));
}

// Records what is resident by mapping: the executable, each library, the heap, the stack, the
// other anonymous memory and shared memory segments, so that a difference in peak memory can be
// told apart. A kind a run does not map counts as 0 in it.
void RecordResident(TProgram& program, pid_t pid, int run)
{
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, double> kib;
    std::string name;
    for (std::string line; std::getline(smaps, line);) {
        if (line.starts_with("Rss:")) {
            kib[name] += std::atof(line.c_str() + 4);
            continue;
        }
        // A mapping's line: address range, permissions, offset, device, inode, then its name.
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, path;
        if (!(fields >> range >> permissions >> offset >> device >> inode) ||
            range.find('-') == std::string::npos)
            continue;
        std::getline(fields >> std::ws, path);
        if (path.empty())
            name = "(anonymous)";
        else if (path.starts_with("/SYSV"))
            name = "(shared memory)";
        else if (path.starts_with("["))
            name = path;
        else
            name = std::filesystem::path(path).filename().string();
    }
    for (auto& [kind, values] : program.ResidentKiB)
        values.resize(static_cast<std::size_t>(run), 0);
    for (const auto& [kind, value] : kib) {
        auto& values = program.ResidentKiB[kind];
        values.resize(static_cast<std::size_t>(run), 0);
        values.push_back(value);
    }
}

// User and system CPU time of the children reaped so far, in milliseconds.
double ReapedChildrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The value of NAME=value in an environment.
std::string Variable(const std::vector<std::string>& environment, const std::string& name)
{
    for (const std::string& variable : environment)
        if (variable.starts_with(name + "="))
            return variable.substr(name.size() + 1);
    return {};
}

// The small button with its bevel, in client coordinates.
constexpr TScreenRect SmallButton{160, 120, 51, 21};

// After the close: whether the program ended with code 0 and its window went with it, so that
// the next program cannot take this one's window for its own; says what went wrong otherwise.
// Records the run's CPU time: the harness reaps no other child while it waits for this one.
bool EndsWithItsWindow(TProgram& program, TChildProcess& process,
                       const std::function<bool()>& windowGone, bool record)
{
    const double reapedBefore = ReapedChildrenCpuMs();
    const auto status = process.Wait(10s);
    if (record && status)
        program.RunCpuMs.push_back(ReapedChildrenCpuMs() - reapedBefore);
    if (!status || *status != 0) {
        std::fprintf(stderr, "%s: %s after the close\n", program.Name.c_str(),
                     status ? DescribeWaitStatus(*status).c_str() : "still running");
        return false;
    }
    if (!PollUntil(windowGone, 10s)) {
        std::fprintf(stderr, "%s: the window stays after the program ended\n",
                     program.Name.c_str());
        return false;
    }
    return true;
}

// The program's frames as the X server reports them: DAMAGE on every window made on the root,
// so that the first put of a new window is seen the moment the server has done it. Each report
// is taken with the time it was read; the pixels are read afterwards to confirm the picture, and
// a report whose picture does not match yet is cleared before the read, so that a put after the
// read raises the next report.
class TDamageWatch {
public:
    explicit TDamageWatch(const std::string& display)
        : m_display(XOpenDisplay(display.empty() ? nullptr : display.c_str()))
    {
        int error = 0;
        if (!m_display || !XDamageQueryExtension(m_display, &m_event, &error))
            throw std::runtime_error("the X server has no DAMAGE extension");
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
    }
    ~TDamageWatch()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    TDamageWatch(const TDamageWatch&) = delete;
    TDamageWatch& operator=(const TDamageWatch&) = delete;

    // A report of new pixels: the window, and when it was read.
    struct TReport {
        Window Drawable;
        Clock::time_point At;
    };

    // The next report, waiting up to `timeout`; new windows are watched on the way.
    std::optional<TReport> Next(Clock::duration timeout)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == CreateNotify) {
                    m_damages[event.xcreatewindow.window] =
                        XDamageCreate(m_display, event.xcreatewindow.window, XDamageReportNonEmpty);
                    XFlush(m_display);
                } else if (event.type == DestroyNotify) {
                    m_damages.erase(event.xdestroywindow.window);
                } else if (event.type == m_event + XDamageNotify) {
                    const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
                    return TReport{damage.drawable, Clock::now()};
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd descriptor{ConnectionNumber(m_display), POLLIN, 0};
            poll(&descriptor, 1, static_cast<int>(left.count()) + 1);
        }
    }

    // Clears what the window's damage holds, then reads its pixels in `rect` (window
    // coordinates) as 0x00BBGGRR: a put after the clear raises a new report.
    TImage ClearAndGrab(Window window, const TScreenRect& rect)
    {
        if (const auto damage = m_damages.find(window); damage != m_damages.end())
            XDamageSubtract(m_display, damage->second, None, None);
        // The harness's error handler ignores a window gone meanwhile: then there is no image.
        XImage* image =
            XGetImage(m_display, window, rect.X, rect.Y, static_cast<unsigned>(rect.Width),
                      static_cast<unsigned>(rect.Height), AllPlanes, ZPixmap);
        if (!image)
            return {};
        TImage result = ImageOf(*image);
        XDestroyImage(image);
        return result;
    }

    // Forgets the reports so far, for a window's next change.
    void Drain()
    {
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == DestroyNotify)
                m_damages.erase(event.xdestroywindow.window);
            else if (event.type == CreateNotify)
                m_damages[event.xcreatewindow.window] =
                    XDamageCreate(m_display, event.xcreatewindow.window, XDamageReportNonEmpty);
        }
        for (const auto& [window, damage] : m_damages)
            XDamageSubtract(m_display, damage, None, None);
        XSync(m_display, False);
    }

private:
    Display* m_display;
    int m_event{0};
    std::map<Window, Damage> m_damages;
};

// The compositor's frames as it presents them, through its screen copy protocol: each copy waits
// for a frame that changed the output (copy_with_damage) and comes with the frame's presentation
// time, on the clock steady_clock reads (CLOCK_MONOTONIC). A copy is of a region of the output,
// so that reading a button's pixels costs the compositor a button's copy. One connection for the
// whole run, so that what changed between two copies is still reported to the second.
class TFrameWatch {
public:
    explicit TFrameWatch(const std::string& socket) : m_display(wl_display_connect(socket.c_str()))
    {
        if (!m_display)
            throw std::runtime_error("cannot connect to the compositor at " + socket);
        m_registry = wl_display_get_registry(m_display);
        static const wl_registry_listener listener{
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
                auto* self = static_cast<TFrameWatch*>(data);
                if (std::string_view(interface) == wl_shm_interface.name)
                    self->m_shm = static_cast<wl_shm*>(
                        wl_registry_bind(registry, name, &wl_shm_interface, 1));
                else if (std::string_view(interface) == wl_output_interface.name && !self->m_output)
                    self->m_output = static_cast<wl_output*>(
                        wl_registry_bind(registry, name, &wl_output_interface, 1));
                else if (std::string_view(interface) == zwlr_screencopy_manager_v1_interface.name &&
                         version >= 2)
                    self->m_manager = static_cast<zwlr_screencopy_manager_v1*>(
                        wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 2));
            },
            [](void*, wl_registry*, std::uint32_t) {}};
        wl_registry_add_listener(m_registry, &listener, this);
        wl_display_roundtrip(m_display);
        if (!m_shm || !m_output || !m_manager)
            throw std::runtime_error("the compositor offers no screen copy of version 2");
    }
    ~TFrameWatch()
    {
        ReleaseBuffer();
        if (m_manager)
            zwlr_screencopy_manager_v1_destroy(m_manager);
        if (m_output)
            wl_output_destroy(m_output);
        if (m_shm)
            wl_shm_destroy(m_shm);
        if (m_registry)
            wl_registry_destroy(m_registry);
        wl_display_disconnect(m_display);
    }
    TFrameWatch(const TFrameWatch&) = delete;
    TFrameWatch& operator=(const TFrameWatch&) = delete;

    // How many frames were read without waiting for a change: each a first frame or click whose
    // time is the read's, later than the frame's; none in a sound run.
    int Forced() const { return m_forced; }

    struct TFrame {
        Clock::time_point Presented;
        TImage Image; // 0x00BBGGRR
    };

    // The region's pixels in the next frame that changes the output, waiting up to `timeout`;
    // with `anyFrame`, in the next frame whether it changes anything or not (a frame the
    // compositor makes for the copy). Nothing when the time ran out or the copy failed.
    std::optional<TFrame> Next(const TScreenRect& region, Clock::duration timeout, bool anyFrame)
    {
        TCopy copy;
        zwlr_screencopy_frame_v1* frame = zwlr_screencopy_manager_v1_capture_output_region(
            m_manager, 0, m_output, region.X, region.Y, region.Width, region.Height);
        static const zwlr_screencopy_frame_v1_listener listener{
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
               std::uint32_t height, std::uint32_t stride) {
                auto* c = static_cast<TCopy*>(data);
                c->Format = format, c->Width = static_cast<int>(width),
                c->Height = static_cast<int>(height), c->Stride = static_cast<int>(stride);
            },
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
                static_cast<TCopy*>(data)->YInvert = flags & 1;
            },
            [](void* data, zwlr_screencopy_frame_v1*, std::uint32_t secondsHigh,
               std::uint32_t secondsLow, std::uint32_t nanoseconds) {
                auto* c = static_cast<TCopy*>(data);
                const auto seconds = static_cast<std::int64_t>(
                    static_cast<std::uint64_t>(secondsHigh) << 32 | secondsLow);
                c->Presented = Clock::time_point(std::chrono::seconds(seconds) +
                                                 std::chrono::nanoseconds(nanoseconds));
                c->Done = true;
                c->Ready = true;
            },
            [](void* data, zwlr_screencopy_frame_v1*) { static_cast<TCopy*>(data)->Done = true; },
            [](void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) {}};
        zwlr_screencopy_frame_v1_add_listener(frame, &listener, &copy);
        // The buffer's description comes at once.
        wl_display_roundtrip(m_display);
        if (copy.Done || copy.Width <= 0 || !Buffer(copy)) {
            zwlr_screencopy_frame_v1_destroy(frame);
            return std::nullopt;
        }
        if (anyFrame)
            zwlr_screencopy_frame_v1_copy(frame, m_buffer);
        else
            zwlr_screencopy_frame_v1_copy_with_damage(frame, m_buffer);
        const auto deadline = Clock::now() + timeout;
        while (!copy.Done && Clock::now() < deadline) {
            while (wl_display_prepare_read(m_display) != 0)
                wl_display_dispatch_pending(m_display);
            wl_display_flush(m_display);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd descriptor{wl_display_get_fd(m_display), POLLIN, 0};
            if (poll(&descriptor, 1, static_cast<int>(std::max<long>(left.count(), 0)) + 1) > 0)
                wl_display_read_events(m_display);
            else
                wl_display_cancel_read(m_display);
            wl_display_dispatch_pending(m_display);
        }
        zwlr_screencopy_frame_v1_destroy(frame);
        wl_display_flush(m_display);
        if (!copy.Ready)
            return std::nullopt;
        m_forced += anyFrame;
        TFrame result{copy.Presented, {copy.Width, copy.Height, {}}};
        result.Image.Pixels.reserve(static_cast<std::size_t>(copy.Width) *
                                    static_cast<std::size_t>(copy.Height));
        for (int y = 0; y < copy.Height; ++y) {
            const int row = copy.YInvert ? copy.Height - 1 - y : y;
            const auto* pixels = reinterpret_cast<const std::uint32_t*>(
                static_cast<const unsigned char*>(m_memory) +
                static_cast<std::size_t>(row) * static_cast<std::size_t>(copy.Stride));
            for (int x = 0; x < copy.Width; ++x) {
                const std::uint32_t p = pixels[x]; // XRGB8888 or ARGB8888: 0xXXRRGGBB
                result.Image.Pixels.push_back((p >> 16 & 0xFF) | (p & 0xFF00) | (p & 0xFF) << 16);
            }
        }
        return result;
    }

private:
    struct TCopy {
        std::uint32_t Format{0};
        int Width{0}, Height{0}, Stride{0};
        bool YInvert{false};
        bool Done{false};
        bool Ready{false};
        Clock::time_point Presented;
    };

    // A shared-memory buffer of the copy's description, kept while the description stays.
    bool Buffer(const TCopy& copy)
    {
        if (copy.Format != WL_SHM_FORMAT_XRGB8888 && copy.Format != WL_SHM_FORMAT_ARGB8888)
            return false;
        if (m_buffer && copy.Format == m_format && copy.Width == m_width &&
            copy.Height == m_height && copy.Stride == m_stride)
            return true;
        ReleaseBuffer();
        const std::size_t bytes =
            static_cast<std::size_t>(copy.Stride) * static_cast<std::size_t>(copy.Height);
        const int fd = memfd_create("window-bench-copy", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            if (fd >= 0)
                close(fd);
            return false;
        }
        m_memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (m_memory == MAP_FAILED) {
            m_memory = nullptr;
            close(fd);
            return false;
        }
        m_bytes = bytes;
        wl_shm_pool* pool = wl_shm_create_pool(m_shm, fd, static_cast<std::int32_t>(bytes));
        m_buffer =
            wl_shm_pool_create_buffer(pool, 0, copy.Width, copy.Height, copy.Stride, copy.Format);
        wl_shm_pool_destroy(pool);
        close(fd);
        m_format = copy.Format, m_width = copy.Width, m_height = copy.Height,
        m_stride = copy.Stride;
        return true;
    }

    void ReleaseBuffer()
    {
        if (m_buffer)
            wl_buffer_destroy(m_buffer);
        if (m_memory)
            munmap(m_memory, m_bytes);
        m_buffer = nullptr;
        m_memory = nullptr;
    }

    wl_display* m_display;
    wl_registry* m_registry{nullptr};
    wl_shm* m_shm{nullptr};
    wl_output* m_output{nullptr};
    zwlr_screencopy_manager_v1* m_manager{nullptr};
    wl_buffer* m_buffer{nullptr};
    void* m_memory{nullptr};
    std::size_t m_bytes{0};
    std::uint32_t m_format{0};
    int m_width{0}, m_height{0}, m_stride{0};
    int m_forced{0};
};

// One start, `clicks` clicks and the close; false when the program misbehaved. A native program's
// frames are taken from the server's damage reports (`watch`); under Wine, where the X window
// holds Wine's frame as well, by reading the screen until it shows the picture.
bool MeasureRun(TDesktop& desktop, TDamageWatch* watch, TProgram& program, int clicks, bool record)
{
    TXSession& x = desktop.X();
    const TImage firstFrame = RenderForm1Client({}, HarnessButtonFace);

    // The servers that work for the program: the desktop's X server, and the prefix's Wine
    // server for a Windows build.
    const auto environment = desktop.Runner().Environment();
    const std::string prefix = Variable(environment, "WINEPREFIX");
    const pid_t servers[] = {
        prefix.empty() ? 0 : FindProcess("wineserver", "environ", "WINEPREFIX=" + prefix),
        FindChild("Xvfb"),
    };
    double serversCpuBefore = 0;
    for (pid_t server : servers)
        serversCpuBefore += server ? CpuMs(server) : 0;
    const auto serversCpu = [&] {
        double cpu = -serversCpuBefore;
        for (pid_t server : servers)
            cpu += server ? CpuMs(server) : 0;
        return cpu;
    };

    if (watch)
        watch->Drain();
    const auto started = Clock::now();
    TChildProcess process = desktop.Runner().Start(program.Exe.string());
    std::optional<TTopLevel> window;
    std::optional<TScreenRect> client;
    bool shown = false;
    Clock::time_point firstFrameAt;
    double own = 0, cpu = 0;
    if (watch) {
        // The first report on a window whose pixels are then the expected picture.
        const TScreenRect whole{0, 0, firstFrame.Width, firstFrame.Height};
        const TImage firstProbe = Crop(firstFrame, SmallButton);
        const auto deadline = started + 60s;
        while (!shown && Clock::now() < deadline) {
            const auto report = watch->Next(deadline - Clock::now());
            if (!report)
                break;
            own = CpuMs(process.Pid());
            cpu = own + serversCpu();
            // The small button first: reading the whole picture takes long enough for a report
            // that comes meanwhile to be read late, and the program goes on working after its
            // first frame (the X11 program sets its icon), which that late reading would count.
            if (watch->ClearAndGrab(report->Drawable, SmallButton) == firstProbe &&
                watch->ClearAndGrab(report->Drawable, whole) == firstFrame) {
                shown = true;
                firstFrameAt = report->At;
            }
        }
        if (shown) {
            window = x.FindWindow(Form1Title);
            if (window)
                client = window->Own;
        }
    } else {
        // The X window holds the frame Wine draws around the client area.
        shown = PollUntil(
            [&] {
                if (!client) {
                    window = x.FindWindow(Form1Title);
                    client = window ? Form1ClientArea(window->Own) : std::nullopt;
                }
                return client && x.Grab(*client) == firstFrame;
            },
            60s, 1ms);
        firstFrameAt = Clock::now();
        own = CpuMs(process.Pid());
        cpu = own + serversCpu();
    }
    if (!shown || !client) {
        std::fprintf(stderr, "%s: no first frame within 60 s\n", program.Name.c_str());
        return false;
    }
    if (record) {
        program.StartMs.push_back(Milliseconds(firstFrameAt - started));
        program.StartCpuMs.push_back(cpu);
        program.OwnCpuMs.push_back(own);
    }

    const TScreenRect region{client->X + SmallButton.X, client->Y + SmallButton.Y,
                             SmallButton.Width, SmallButton.Height};
    x.MoveTo(region.X + region.Width / 2, region.Y + region.Height / 2);
    x.Sync();
    TForm1State state;
    for (int i = 0; i < clicks; ++i) {
        state.SmallRaised = !state.SmallRaised;
        const TImage expected = Crop(RenderForm1Client(state, HarnessButtonFace), SmallButton);
        // A pause like a user's between clicks, so that each click meets an idle program.
        std::this_thread::sleep_for(100ms);
        if (watch)
            watch->Drain();
        x.Click(xbLeft);
        x.Sync();
        const auto clicked = Clock::now();
        std::optional<Clock::time_point> painted;
        if (watch) {
            const auto deadline = clicked + 10s;
            while (!painted && Clock::now() < deadline) {
                const auto report = watch->Next(deadline - Clock::now());
                if (!report)
                    break;
                if (report->Drawable == window->Id &&
                    watch->ClearAndGrab(report->Drawable, SmallButton) == expected)
                    painted = report->At;
            }
        } else if (PollUntil([&] { return x.Grab(region) == expected; }, 10s, 100us)) {
            painted = Clock::now();
        }
        if (!painted) {
            std::fprintf(stderr, "%s: click %d was not painted within 10 s\n", program.Name.c_str(),
                         i + 1);
            return false;
        }
        if (record)
            program.ClickMs.push_back(
                Milliseconds(std::max(*painted - clicked, Clock::duration{})));
    }

    if (record) {
        program.PeakRssMiB.push_back(PeakRssMiB(process.Pid()));
        RecordSharedObjects(program, process.Pid());
        RecordResident(program, process.Pid(), static_cast<int>(program.PeakRssMiB.size()) - 1);
    }

    // Closed as the desktop would: Wine handles Alt+F4 itself; with no window manager, the native
    // window gets the WM_DELETE_WINDOW that one would send.
    if (desktop.Build().Native())
        x.SendDeleteWindow(window->Id);
    else
        x.KeyChord({"Alt_L", "F4"});
    x.Sync();
    return EndsWithItsWindow(
        program, process, [&] { return !x.FindWindow(Form1Title); }, record);
}

// The same under Wayland: one start on the compositor, `clicks` clicks and the close that the
// compositor sends; false when the program misbehaved. Each frame is the compositor's, as it
// presents it (`frames`).
bool MeasureWaylandRun(TSway& sway, TFrameWatch& frames, TProgram& program, int clicks, bool record)
{
    const TImage firstFrame = RenderForm1Client({}, DefaultSystemColors()[15]);
    // The plain clients name themselves "plain"; form1 is forced onto Wayland.
    const std::string appId = program.Name.starts_with("plain") ? "plain" : "form1";
    const pid_t compositor = FindProcess(
        "sway", "environ",
        "XDG_RUNTIME_DIR=" + std::filesystem::path(sway.Socket()).parent_path().string());
    if (!compositor) {
        std::fprintf(stderr, "%s: sway's process is not found, so its CPU time cannot be counted\n",
                     program.Name.c_str());
        return false;
    }
    const double compositorCpuBefore = CpuMs(compositor);

    const auto started = Clock::now();
    TChildProcess process = sway.Start({program.Exe.string()}, {"FORM1_BACKEND=wayland"});
    // The first frame whose client area is the expected picture: where the window was shown in
    // the last run (sway floats it at the same place each time), else where sway's tree says.
    const TScreenRect output{0, 0, TSway::OutputWidth, TSway::OutputHeight};
    const auto shows = [&](const TImage& image, const TScreenRect& at, const TScreenRect& client) {
        return image.Width == at.Width && client.X >= at.X && client.Y >= at.Y &&
               client.X + client.Width <= at.X + at.Width &&
               client.Y + client.Height <= at.Y + at.Height &&
               Crop(image, {client.X - at.X, client.Y - at.Y, client.Width, client.Height}) ==
                   firstFrame;
    };
    bool shown = false;
    Clock::time_point firstFrameAt;
    double own = 0, cpu = 0;
    for (const auto deadline = started + 60s; !shown && Clock::now() < deadline;) {
        const TScreenRect at = program.Client ? *program.Client : output;
        auto frame = frames.Next(at, 2s, false);
        // A frame that came before the copy was asked for is not reported as a change: read it.
        if (!frame)
            frame = frames.Next(at, 2s, true);
        if (!frame)
            continue;
        own = CpuMs(process.Pid());
        cpu = own + CpuMs(compositor) - compositorCpuBefore;
        if (program.Client) {
            shown = shows(frame->Image, at, *program.Client);
        } else if (const auto view = sway.FindView(appId); view && view->Client.Width > 0) {
            shown = shows(frame->Image, at, view->Client);
            if (shown)
                program.Client = view->Client;
        }
        if (shown)
            firstFrameAt = frame->Presented;
    }
    if (!shown) {
        std::fprintf(stderr, "%s: no first frame within 60 s\n", program.Name.c_str());
        return false;
    }
    const std::optional<TSwayView> view = sway.FindView(appId);
    if (!view || view->Client != *program.Client) {
        std::fprintf(stderr, "%s: the window is not where its first frame was\n",
                     program.Name.c_str());
        return false;
    }
    if (record) {
        program.StartMs.push_back(Milliseconds(firstFrameAt - started));
        program.StartCpuMs.push_back(cpu);
        program.OwnCpuMs.push_back(own);
    }

    // Clicked near the button's bottom-right corner, and only the part up and to the left of the
    // pointer compared: the compositor draws its cursor into the frames it copies.
    const TScreenRect region{view->Client.X + SmallButton.X, view->Client.Y + SmallButton.Y,
                             SmallButton.Width, SmallButton.Height};
    const TScreenRect compared{0, 0, SmallButton.Width - 10, SmallButton.Height - 8};
    TForm1State state;
    TVirtualPointer& pointer = sway.Pointer();
    pointer.MoveTo(region.X + region.Width - 4, region.Y + region.Height - 4);
    for (int i = 0; i < clicks; ++i) {
        state.SmallRaised = !state.SmallRaised;
        const TImage expected =
            Crop(Crop(RenderForm1Client(state, DefaultSystemColors()[15]), SmallButton), compared);
        std::this_thread::sleep_for(100ms);
        pointer.Click(wbLeft); // returns once the compositor has taken it
        const auto clicked = Clock::now();
        std::optional<Clock::time_point> painted;
        for (const auto deadline = clicked + 10s; !painted && Clock::now() < deadline;) {
            auto frame = frames.Next(region, 2s, false);
            if (!frame)
                frame = frames.Next(region, 2s, true);
            if (frame && frame->Image.Width == region.Width &&
                Crop(frame->Image, compared) == expected)
                painted = frame->Presented;
        }
        if (!painted) {
            std::fprintf(stderr, "%s: click %d was not painted within 10 s\n", program.Name.c_str(),
                         i + 1);
            return false;
        }
        if (record)
            program.ClickMs.push_back(
                Milliseconds(std::max(*painted - clicked, Clock::duration{})));
    }
    // Off the window again, so that the next program's first frame has no cursor on it.
    pointer.MoveTo(TSway::OutputWidth - 1, TSway::OutputHeight - 1);

    if (record) {
        program.PeakRssMiB.push_back(PeakRssMiB(process.Pid()));
        RecordSharedObjects(program, process.Pid());
        RecordResident(program, process.Pid(), static_cast<int>(program.PeakRssMiB.size()) - 1);
    }

    sway.Message({"[con_id=" + std::to_string(view->Id) + "]", "kill"});
    return EndsWithItsWindow(
        program, process, [&] { return !sway.FindView(appId); }, record);
}

struct TSummary {
    double Median, Min, Max;
};

TSummary Summarise(std::vector<double> values)
{
    if (values.empty())
        return {0, 0, 0};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

void PrintRow(const char* what, const TSummary& a, const TSummary& b, const char* unit)
{
    std::printf("%-26s %9.1f %-3s %9.1f %-3s %6.2f   (%.1f-%.1f | %.1f-%.1f)\n", what, a.Median,
                unit, b.Median, unit, b.Median > 0 ? a.Median / b.Median : 0.0, a.Min, a.Max, b.Min,
                b.Max);
}

// The peak's resident memory by mapping, largest difference first (native runs only).
void PrintResident(TProgram (&programs)[2])
{
    std::set<std::string> kinds;
    for (TProgram& program : programs) {
        for (auto& [kind, values] : program.ResidentKiB)
            values.resize(program.PeakRssMiB.size(), 0);
        for (const auto& [kind, values] : program.ResidentKiB)
            kinds.insert(kind);
    }
    if (kinds.empty())
        return;
    const auto median = [](TProgram& program, const std::string& kind) {
        auto& values = program.ResidentKiB[kind];
        values.resize(program.PeakRssMiB.size(), 0);
        return Summarise(values).Median;
    };
    std::vector<std::tuple<double, std::string, double, double>> rows;
    for (const std::string& kind : kinds) {
        const double a = median(programs[0], kind), b = median(programs[1], kind);
        rows.emplace_back(a - b, kind, a, b);
    }
    std::sort(rows.begin(), rows.end(), std::greater<>());
    std::printf("\nresident after the clicks, when the peak is read, by mapping (median KiB)\n");
    std::printf("%-34s %9s %9s %9s\n", "", programs[0].Name.c_str(), programs[1].Name.c_str(),
                "more");
    for (const auto& [more, kind, a, b] : rows)
        if (a > 0 || b > 0)
            std::printf("%-34s %9.0f %9.0f %9.0f\n", kind.c_str(), a, b, more);
}

int Usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s --form1=PROGRAM --plain=PROGRAM "
                 "[--wine=LOADER --winearch=win64|win32 --wineprefix=DIR] "
                 "[--wayland] [--logdir=DIR] [--rounds=N] [--clicks=N]\n"
                 "Without --wine, both programs are native and started directly: on a private\n"
                 "Xvfb, or with --wayland on a private headless sway.\n",
                 self);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string value;
        const std::string_view arg = argv[i];
        if (TakeOption(arg, "--form1", value))
            options.Form1 = value;
        else if (TakeOption(arg, "--plain", value))
            options.Plain = value;
        else if (TakeOption(arg, "--wine", value))
            options.Build.Wine.Loader = value;
        else if (TakeOption(arg, "--winearch", value))
            options.Build.Wine.Arch = value;
        else if (TakeOption(arg, "--wineprefix", value))
            options.Build.WinePrefix = value;
        else if (TakeOption(arg, "--logdir", value))
            options.LogDir = value;
        else if (TakeOption(arg, "--rounds", value))
            options.Rounds = std::max(1, std::atoi(value.c_str()));
        else if (arg == "--wayland")
            options.Wayland = true;
        else if (TakeOption(arg, "--clicks", value))
            options.Clicks = std::max(1, std::atoi(value.c_str()));
        else
            return Usage(argv[0]);
    }
    const bool native = options.Build.Native();
    if (options.Form1.empty() || options.Plain.empty() ||
        (!native && (options.Build.WinePrefix.empty() || options.Build.Wine.Arch.empty())))
        return Usage(argv[0]);
    for (const auto& exe : {options.Form1, options.Plain})
        if (!std::filesystem::exists(exe)) {
            std::fprintf(stderr, "%s does not exist: build the %s preset first\n", exe.c_str(),
                         native ? "linux" : "win64");
            return 1;
        }

    TProgram programs[2];
    for (TProgram& program : programs) {
        const auto& exe = &program == programs ? options.Form1 : options.Plain;
        program.Name = exe.filename().string();
        program.Exe = std::filesystem::absolute(exe);
    }
    if (options.LogDir.empty()) {
        std::string dir = (std::filesystem::temp_directory_path() / "window_bench.XXXXXX").string();
        if (!mkdtemp(dir.data())) {
            std::perror("window_bench: a log directory");
            return 1;
        }
        options.LogDir = dir;
    }
    try {
        std::filesystem::create_directories(options.LogDir);
        if (options.Wayland) {
            if (!native)
                return Usage(argv[0]);
            // Both windows float at the size they ask for, as on a stacking desktop.
            TSway sway(options.LogDir, "bench", "for_window [title=\"^Form1$\"] floating enable");
            TFrameWatch frames(sway.Socket());
            for (int round = 0; round <= options.Rounds; ++round)
                for (TProgram& program : programs)
                    if (!MeasureWaylandRun(sway, frames, program, options.Clicks, round > 0))
                        ++program.Failures;
            if (frames.Forced())
                std::fprintf(stderr, "%d frames were read without the compositor's report\n",
                             frames.Forced());
        } else {
            if (!native)
                options.Build.WinePrefix = std::filesystem::absolute(options.Build.WinePrefix);
            TDesktop desktop(options.Build, options.LogDir, "bench");
            desktop.Runner().Prepare();
            // A server that stays up between runs, as Windows stays up between program starts;
            // each program's first run is a warm-up and is not counted.
            if (!native)
                RunToEnd({"wineserver", "--persistent=60"},
                         {desktop.Runner().Environment(), {}, {}}, 30s);
            std::optional<TDamageWatch> watch;
            if (native)
                watch.emplace(Variable(desktop.Runner().Environment(), "DISPLAY"));
            for (int round = 0; round <= options.Rounds; ++round)
                for (TProgram& program : programs)
                    if (!MeasureRun(desktop, watch ? &*watch : nullptr, program, options.Clicks,
                                    round > 0))
                        ++program.Failures;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    const TProgram& form1 = programs[0];
    const TProgram& plain = programs[1];
    std::printf("%d rounds of %d clicks, alternating; median (min-max)\n\n", options.Rounds,
                options.Clicks);
    std::printf("%-26s %13s %13s %6s\n", "", form1.Name.c_str(), plain.Name.c_str(), "ratio");
    PrintRow("start to first frame", Summarise(form1.StartMs), Summarise(plain.StartMs), "ms");
    PrintRow("  CPU time until then", Summarise(form1.StartCpuMs), Summarise(plain.StartCpuMs),
             "ms");
    PrintRow("  the program's alone", Summarise(form1.OwnCpuMs), Summarise(plain.OwnCpuMs), "ms");
    PrintRow("click to repainted frame", Summarise(form1.ClickMs), Summarise(plain.ClickMs), "ms");
    PrintRow("peak memory (RSS)", Summarise(form1.PeakRssMiB), Summarise(plain.PeakRssMiB), "MiB");
    PrintRow("process CPU, whole run", Summarise(form1.RunCpuMs), Summarise(plain.RunCpuMs), "ms");
    PrintRow("shared objects mapped", Summarise(form1.Objects), Summarise(plain.Objects), "");
    PrintRow("  their files", Summarise(form1.ObjectsMiB), Summarise(plain.ObjectsMiB), "MiB");
    const double form1Size = static_cast<double>(std::filesystem::file_size(form1.Exe));
    const double plainSize = static_cast<double>(std::filesystem::file_size(plain.Exe));
    std::printf("%-26s %9.0f %-3s %9.0f %-3s %6.2f\n", "executable size", form1Size / 1024, "KiB",
                plainSize / 1024, "KiB", form1Size / plainSize);
    PrintResident(programs);
    std::printf("\nlogs: %s\n", options.LogDir.c_str());
    if (form1.Failures || plain.Failures) {
        std::printf("\nfailed runs: %s %d, %s %d\n", form1.Name.c_str(), form1.Failures,
                    plain.Name.c_str(), plain.Failures);
        return 1;
    }
    return 0;
}
