/*
 * Loads a VST3 module, takes its first audio effect class and plays the host's part towards that
 * effect's view. The calls nest: a Module must outlive the Plugin built from it, and a view from
 * createView goes to the frame's attach, which sets the frame on it before attaching. States
 * travel as memory blocks wrapped in a small stream that reads and writes in place. Size requests
 * are noted at once but answered later from the message loop, so a caller has to let that loop run
 * before it looks at the answers. The same loop serves the timers and file descriptors that the
 * view registers.
 */
#include "ViewHost.h"

#include <dlfcn.h>

namespace viewhost
{

using namespace Steinberg;

juce::String toString (Size s)
{
    return juce::String (s.width) + " x " + juce::String (s.height);
}

Size sizeOf (const ViewRect& r)
{
    return { r.getWidth(), r.getHeight() };
}

namespace
{
// The parameters decay to pointers, but sizeof names the array type itself, so all 16 bytes of the
// id are compared.
bool sameIid (const TUID a, const TUID b)
{
    return std::memcmp (a, b, sizeof (TUID)) == 0;
}

// An IBStream over a memory block of ours.
class BlockStream : public IBStream
{
public:
    BlockStream() = default;
    explicit BlockStream (const juce::MemoryBlock& b) : block (b) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // Reads stop at the end of the block and still report success: with 10 bytes, position 8
        // and a request for 4, n is 2. At the end n is 0, and a negative request also gives 0.
        const auto n = (int32) juce::jlimit<int64> (0, (int64) block.getSize() - position, numBytes);
        std::memcpy (buffer, static_cast<const char*> (block.getData()) + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        // Writing past the end grows the block just enough: 4 bytes at position 8 of 10 make it 12
        // long. Writes inside it overwrite in place and keep its length.
        if ((int64) block.getSize() < position + numBytes)
            block.setSize ((size_t) (position + numBytes));
        block.copyFrom (buffer, (size_t) position, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // An unknown mode counts from the start, as kIBSeekSet does. The clamp below keeps
        // position within the block, which read and write rely on: 5 past the end of 10 bytes
        // lands on 10.
        const auto base = mode == kIBSeekCur ? position : mode == kIBSeekEnd ? (int64) block.getSize() : 0;
        position = juce::jlimit<int64> (0, (int64) block.getSize(), base + pos);
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (sameIid (iid, FUnknown_iid) || sameIid (iid, IBStream_iid))
        {
            // The caller receives a counted reference and gives it back with release.
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return ++refs; }
    // Reaching zero deletes nothing, because the streams here are locals of getState and setState
    // and die with their scope.
    uint32 PLUGIN_API release() override { return --refs; }

    juce::MemoryBlock block;

private:
    int64 position = 0;
    std::atomic<uint32> refs { 1 };
};

// Null when the object is null or lacks the interface. Otherwise the result carries a reference
// that the caller must release, as the Plugin destructor does for both connection points.
template <typename Interface>
Interface* query (FUnknown* object, const TUID iid)
{
    void* obj = nullptr;
    if (object == nullptr || object->queryInterface (iid, &obj) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (obj);
}
} // namespace

//==============================================================================
Module::Module (const juce::File& library)
{
    // RTLD_NOW resolves every symbol here, so a library with a missing one fails at this call and
    // not in the middle of a test. On failure factory stays null and isOpen is false.
    handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return;

    using Entry = bool (*) (void*);
    using GetFactory = IPluginFactory* (PLUGIN_API*) ();
    auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));

    // The entry function has to run, and succeed, before the factory is asked for.
    if (entry != nullptr && getFactory != nullptr && entry (handle))
        factory = getFactory();
}

Module::~Module()
{
    if (factory != nullptr)
    {
        // The factory's code lives in the module, so its reference goes back before ModuleExit
        // runs.
        factory->release();
        if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
            exit();
    }
}

//==============================================================================
Plugin::Plugin (Module& module)
{
    auto* factory = module.getFactory();
    if (factory == nullptr)
        return;

    // The loop ends at the first audio effect class that yields a component; other classes in the
    // module are passed over.
    for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info;
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory->createInstance (info.cid, Vst::IComponent_iid, reinterpret_cast<void**> (&component));
    }

    if (component == nullptr || component->initialize (nullptr) != kResultOk)
        return;

    // The component names the class of its controller, which is then made by the same factory as a
    // separate object.
    TUID controllerId;
    if (component->getControllerClassId (controllerId) != kResultOk
        || factory->createInstance (controllerId, Vst::IEditController_iid, reinterpret_cast<void**> (&controller)) != kResultOk
        || controller == nullptr)
        return;

    controller->initialize (nullptr);
    componentPoint = query<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
    controllerPoint = query<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);

    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        // Each side is told of the other, so messages can pass in both directions.
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }
}

Plugin::~Plugin()
{
    // Teardown mirrors construction: the two sides are parted first, then the connection points
    // released, and only then are controller and component terminated.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    for (auto* p : { componentPoint, controllerPoint })
        if (p != nullptr)
            p->release();

    if (controller != nullptr)
    {
        controller->terminate();
        controller->release();
    }

    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
}

// Needs a valid plugin, as the component is used without a test.
juce::MemoryBlock Plugin::getState() const
{
    BlockStream stream;
    component->getState (&stream);
    return stream.block;
}

bool Plugin::setState (const juce::MemoryBlock& state)
{
    BlockStream stream (state);
    if (component->setState (&stream) != kResultOk)
        return false;

    // The component's reading has moved the position, so without the rewind the controller would
    // start where the component stopped.
    stream.seek (0, IBStream::kIBSeekSet, nullptr);
    return controller->setComponentState (&stream) == kResultOk;
}

IPlugView* Plugin::createView()
{
    return controller->createView (Vst::ViewType::kEditor);
}

//==============================================================================
struct MinimumAtAttachFrame::TimerCall : private juce::Timer
{
    TimerCall (Linux::ITimerHandler* h, int ms) : handler (h) { startTimer (ms); }
    ~TimerCall() override { stopTimer(); }
    void timerCallback() override { handler->onTimer(); }

    Linux::ITimerHandler* handler;
};

MinimumAtAttachFrame::MinimumAtAttachFrame() = default;

MinimumAtAttachFrame::~MinimumAtAttachFrame()
{
    *alive = false;
    // By now the alive flag is down, so size answers still queued on the message loop return
    // without touching the frame.
    detach();

    for (const auto& h : handlers)
        juce::LinuxEventLoop::unregisterFdCallback (h.first);
}

bool MinimumAtAttachFrame::attach (IPlugView* v, void* parent)
{
    view = v;
    asked.clear();
    given.clear();
    // With no minimum yet, a size asked for during attached is answered as it was asked.
    floor = {};
    pending = 0;

    ViewRect r;
    if (view->setFrame (this) != kResultOk || view->getSize (&r) != kResultOk)
        return false;
    before = sizeOf (r);

    view->canResize();
    if (view->attached (parent, kPlatformTypeX11EmbedWindowID) != kResultOk || view->getSize (&r) != kResultOk)
        return false;

    floor = sizeOf (r);
    return true;
}

// Does nothing without a view, so the destructor may call it again after a test has. The view's
// own reference stays with the caller.
void MinimumAtAttachFrame::detach()
{
    if (view == nullptr)
        return;

    // The frame is still set while removed runs, so the view can reach the run loop to unregister
    // its handlers and timers.
    view->removed();
    view->setFrame (nullptr);
    view = nullptr;
}

void MinimumAtAttachFrame::windowManagerResize (Size size)
{
    giveSize (raised (size));
}

Size MinimumAtAttachFrame::viewSize() const
{
    ViewRect r;
    return view != nullptr && view->getSize (&r) == kResultOk ? sizeOf (r) : Size {};
}

Size MinimumAtAttachFrame::raised (Size s) const
{
    return { std::max (s.width, floor.width), std::max (s.height, floor.height) };
}

void MinimumAtAttachFrame::giveSize (Size s)
{
    if (view == nullptr)
        return;

    given.push_back (s);
    ViewRect r { 0, 0, s.width, s.height };
    view->onSize (&r);
}

tresult PLUGIN_API MinimumAtAttachFrame::resizeView (IPlugView* v, ViewRect* newSize)
{
    if (v == nullptr || v != view || newSize == nullptr)
        return kInvalidArgument;

    // asked keeps the raw wish and given the raised one: with a minimum of 800 x 600, a wish for
    // 700 x 900 is answered with 800 x 900. The minimum applied is the one in force now, not when
    // the answer runs.
    const auto wanted = sizeOf (*newSize);
    asked.push_back (wanted);
    ++pending;

    // The window takes the size later, from its own event loop.
    juce::MessageManager::callAsync ([this, flag = alive, s = raised (wanted)]
    {
        if (! *flag)
            return;
        --pending;
        giveSize (s);
    });
    return kResultTrue;
}

//==============================================================================
tresult PLUGIN_API MinimumAtAttachFrame::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr)
        return kInvalidArgument;

    // One callback serves all handlers of a descriptor, so only the first of them registers it
    // with the event loop.
    auto& list = handlers[fd];
    if (list.empty())
    {
        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int descriptor)
        {
            // Walks a copy, since a handler may register or unregister from inside its own call
            // and so change the list.
            for (auto* h : std::vector (handlers[descriptor]))
                h->onFDIsSet (descriptor);
        });
    }
    list.push_back (handler);
    return kResultTrue;
}

tresult PLUGIN_API MinimumAtAttachFrame::unregisterEventHandler (Linux::IEventHandler* handler)
{
    // A handler may sit under several descriptors, so all lists are searched. A descriptor whose
    // list runs empty is taken off the event loop, and erase supplies the next iterator.
    for (auto it = handlers.begin(); it != handlers.end();)
    {
        auto& list = it->second;
        list.erase (std::remove (list.begin(), list.end(), handler), list.end());

        if (list.empty())
        {
            juce::LinuxEventLoop::unregisterFdCallback (it->first);
            it = handlers.erase (it);
        }
        else
        {
            ++it;
        }
    }
    return kResultTrue;
}

tresult PLUGIN_API MinimumAtAttachFrame::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms)
{
    if (handler == nullptr)
        return kInvalidArgument;

    timers.push_back (std::make_unique<TimerCall> (handler, (int) ms));
    return kResultTrue;
}

tresult PLUGIN_API MinimumAtAttachFrame::unregisterTimer (Linux::ITimerHandler* handler)
{
    timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const auto& t) { return t->handler == handler; }),
                  timers.end());
    return kResultTrue;
}

tresult PLUGIN_API MinimumAtAttachFrame::queryInterface (const TUID iid, void** obj)
{
    // The frame has two interface bases, each with its own FUnknown part, so the pointer must be
    // cast to the one asked for. FUnknown is answered through IPlugFrame, giving one identity.
    if (sameIid (iid, FUnknown_iid) || sameIid (iid, IPlugFrame_iid))
        *obj = static_cast<IPlugFrame*> (this);
    else if (sameIid (iid, Linux::IRunLoop_iid))
        *obj = static_cast<Linux::IRunLoop*> (this);
    else
    {
        *obj = nullptr;
        return kNoInterface;
    }

    addRef();
    return kResultOk;
}

} // namespace viewhost
