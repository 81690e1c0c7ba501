// Linux: the framework's web view runs WebKitGTK in a child process and
// embeds that process's window (XEmbed) into a window of its own, which sits
// below the editor's native window. The embedding window plays the part of
// the browser host window and the embedded one the part of the web view's own
// window.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "QvShell/Platform.h"

#include <csignal>
#include <ctime>
#include <pthread.h>

namespace qv::platform
{

juce::File userDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::String executablePath()
{
    return juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName();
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
