// Linux: the framework's web view runs WebKitGTK in a child process and
// embeds that process's window (XEmbed) into a window of its own, which sits
// below the editor's native window. The embedding window plays the part of
// the browser host window and the embedded one the part of the web view's own
// window.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "QvShell/Platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace qv::platform
{

namespace
{
// The web view's child process runs our code too: it is the standalone
// program itself, or a helper that loads the plug-in library, started with
// this flag followed by its command pipe's read end. When the parent dies,
// the framework's reader there takes the pipe's end of file for "nothing
// yet" and spins on it for good, keeping WebKit's processes alive. So the
// child asks the kernel to end it with the thread that started it: the
// message thread, which outlives every web view.
constexpr const char* webViewChildFlag = "--juce-gtkwebkitfork-child";

// The command pipe's read end when this process is the web view's child,
// -1 otherwise. Plain system calls: this runs before any static of the
// framework is known to be set up.
int webViewChildPipe()
{
    const auto file = open ("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);

    if (file < 0)
        return -1;

    char args[16384] {};
    size_t length = 0;

    while (length < sizeof (args) - 1)
    {
        const auto got = read (file, args + length, sizeof (args) - 1 - length);

        if (got <= 0)
            break;

        length += (size_t) got;
    }

    close (file);

    for (const char* arg = args; arg < args + length; arg += std::strlen (arg) + 1)
        if (std::strcmp (arg, webViewChildFlag) == 0)
        {
            const auto* fd = arg + std::strlen (arg) + 1;
            return fd < args + length ? std::atoi (fd) : -1;
        }

    return -1;
}

bool endWithParentIfWebViewChild()
{
    const auto pipe = webViewChildPipe();

    if (pipe < 0)
        return false;

    prctl (PR_SET_PDEATHSIG, SIGKILL);

    // A parent that went before the request above left no writer on the
    // command pipe.
    pollfd commands { pipe, 0, 0 };

    if (poll (&commands, 1, 0) == 1 && (commands.revents & POLLHUP) != 0)
        _exit (0);

    return true;
}

[[maybe_unused]] const bool webViewChildWatched = endWithParentIfWebViewChild();
} // namespace

juce::File userDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::String executablePath()
{
    return juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName();
}

void quitOnTerminationSignal()
{
    // The handler may only write; the byte wakes the message loop, which
    // asks the application to quit as its window's close button does.
    static int wake[2] = { -1, -1 };

    if (wake[0] >= 0 || pipe2 (wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (wake[0], [] (int fd)
    {
        char drained[16];

        while (read (fd, drained, sizeof (drained)) > 0)
        {
        }

        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });

    struct sigaction action {};
    action.sa_handler = [] (int)
    {
        const auto saved = errno;
        [[maybe_unused]] const auto written = write (wake[1], "q", 1);
        errno = saved;
    };
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGTERM, &action, nullptr);
}

juce::juce_wchar pathSeparator()
{
    return '/';
}

int dpiAwareness()
{
    // X11 has no per-thread awareness: the framework scales every window by
    // one desktop-wide factor, which is what "system aware" means.
    return 1;
}

void keepWebViewEngineLoaded()
{
    // Loading WebKit into the host starts the heap scavenger of its
    // JavaScript engine, a thread that sleeps for seconds at a time and does
    // not end with the library. The framework unloads WebKit and the engine
    // when its last instance goes, and the thread's next wake-up then runs
    // unmapped code, which ends the host. Opened again without unloading,
    // the engine stays mapped whoever closes it; the framework's later loads
    // find it there.
    static const bool kept = []
    {
        for (const auto* engine : { "libjavascriptcoregtk-4.1.so.0", "libjavascriptcoregtk-4.0.so.18" })
            if (dlopen (engine, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr)
                return true;

        return false;
    }();

    (void) kept;
}

void adaptForWebView (juce::WebBrowserComponent::Resource& resource)
{
    // The framework's Linux web view hands WebKit no character set, and
    // WebKit then reads every page file as Latin-1, whatever the page itself
    // declares. A byte-order mark is the one sign that every decoder takes
    // first.
    static constexpr std::byte bom[] = { std::byte { 0xef }, std::byte { 0xbb }, std::byte { 0xbf } };
    auto& d = resource.data;

    if (! resource.mimeType.startsWith ("text/") || (d.size() >= 3 && std::equal (bom, bom + 3, d.begin())))
        return;

    d.insert (d.begin(), std::begin (bom), std::end (bom));
}

PipeGuard::PipeGuard()
{
    sigset_t pipe, old;
    sigemptyset (&pipe);
    sigaddset (&pipe, SIGPIPE);
    active = pthread_sigmask (SIG_BLOCK, &pipe, &old) == 0 && ! sigismember (&old, SIGPIPE);
}

PipeGuard::~PipeGuard()
{
    if (! active)
        return;

    // A write that failed left its signal pending: take it before unblocking.
    sigset_t pipe;
    sigemptyset (&pipe);
    sigaddset (&pipe, SIGPIPE);
    const timespec now {};

    while (sigtimedwait (&pipe, nullptr, &now) == SIGPIPE)
    {
    }

    pthread_sigmask (SIG_UNBLOCK, &pipe, nullptr);
}

void emitToPage (juce::WebBrowserComponent& browser, const juce::Identifier& eventId, const juce::var& object)
{
    // The framework's Linux web view frames each message to its browser
    // process by the text's length in characters but sends UTF-8 bytes, so a
    // state with any non-ASCII character would arrive cut short and be lost.
    // The same call with every such character written as an escape keeps the
    // message ASCII.
    if (! browser.isVisible())
        return;

    const auto json = juce::JSON::toString (object, juce::JSON::FormatOptions {}
                                                        .withSpacing (juce::JSON::Spacing::none)
                                                        .withEncoding (juce::JSON::Encoding::ascii));
    const auto quoted = json.replace ("\\", "\\\\").replace ("'", "\\'").quoted ('\'');
    const PipeGuard guard;
    browser.evaluateJavascript ("window.__JUCE__.backend.emitByBackend(" + eventId.toString().quoted() + ", " + quoted + ");");
}

namespace
{
using juce::X11Symbols;

// Windows of the browser's process may go at any moment; an X error about
// one must not reach a host whose own handler would end it.
class ErrorTrap
{
public:
    explicit ErrorTrap (::Display* d) : display (d) { previous = X11Symbols::getInstance()->xSetErrorHandler (ignore); }

    ~ErrorTrap()
    {
        X11Symbols::getInstance()->xSync (display, False);
        X11Symbols::getInstance()->xSetErrorHandler (previous);
    }

private:
    static int ignore (::Display*, XErrorEvent*) { return 0; }

    ::Display* display;
    XErrorHandler previous = nullptr;
};

struct Tree
{
    ::Window parent = 0;
    std::vector<::Window> children;
};

std::optional<Tree> queryTree (::Display* display, ::Window window)
{
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;

    if (X11Symbols::getInstance()->xQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return std::nullopt;

    Tree t;
    t.parent = parent;
    t.children.assign (children, children + count);

    if (children != nullptr)
        X11Symbols::getInstance()->xFree (children);

    return t;
}

std::optional<double> widthOf (::Display* display, ::Window window)
{
    XWindowAttributes attributes {};

    if (X11Symbols::getInstance()->xGetWindowAttributes (display, window, &attributes) == 0)
        return std::nullopt;

    return (double) attributes.width;
}

// The embedding window is the first window below the editor's (depth first,
// in stacking order) that holds a window of its own; the web view's window is
// that window's first child.
std::optional<std::pair<::Window, ::Window>> findWebViewWindows (::Display* display, ::Window top)
{
    const auto tree = queryTree (display, top);

    if (! tree)
        return std::nullopt;

    for (const auto child : tree->children)
    {
        if (const auto inner = queryTree (display, child); inner && ! inner->children.empty())
            return std::pair { child, inner->children.front() };

        if (auto deeper = findWebViewWindows (display, child))
            return deeper;
    }

    return std::nullopt;
}
} // namespace

namespace
{
// The width of an area of the editor in its native window's pixels. In a
// plug-in the native window is the editor's own; in the standalone program
// it is the whole window, whose frame is not part of the editor.
double widthIn (juce::ComponentPeer& peer, juce::Component& editor, juce::Rectangle<int> area)
{
    return peer.getComponent().getLocalArea (&editor, area).getWidth() * peer.getPlatformScaleFactor();
}
} // namespace

std::optional<WebViewWindows> measureWebViewWindows (juce::Component& editor, juce::Rectangle<int> faceArea)
{
    auto* peer = editor.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (peer == nullptr || display == nullptr)
        return std::nullopt;

    const auto top = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();

    if (top == 0)
        return std::nullopt;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ErrorTrap trap (display);
    const auto windows = findWebViewWindows (display, top);

    if (! windows)
        return std::nullopt;

    const auto embedding = widthOf (display, windows->first);
    const auto view = widthOf (display, windows->second);

    if (! embedding || ! view)
        return std::nullopt;

    return WebViewWindows { widthIn (*peer, editor, faceArea), *embedding, *view };
}

juce::Image captureWindow (juce::ComponentPeer& peer)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    auto& x = *X11Symbols::getInstance();

    if (display == nullptr || window == 0)
        return {};

    juce::XWindowSystemUtilities::ScopedXLock lock;
    const ErrorTrap trap (display);
    XWindowAttributes attributes {};

    if (x.xGetWindowAttributes (display, window, &attributes) == 0 || attributes.depth < 24)
        return {};

    auto* shot = x.xGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                              AllPlanes, ZPixmap);

    if (shot == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, shot->width, shot->height, false);
    const auto channel = [] (unsigned long pixel, unsigned long mask)
    {
        // Shift the mask's lowest set bit down to bit 0.
        return (juce::uint8) (mask == 0 ? 0 : (pixel & mask) / (mask & ~(mask - 1)));
    };

    for (int row = 0; row < shot->height; ++row)
        for (int col = 0; col < shot->width; ++col)
        {
            const auto pixel = shot->f.get_pixel (shot, col, row);
            image.setPixelAt (col, row, juce::Colour (channel (pixel, shot->red_mask), channel (pixel, shot->green_mask),
                                                      channel (pixel, shot->blue_mask)));
        }

    x.xDestroyImage (shot);
    return image;
}

} // namespace qv::platform
