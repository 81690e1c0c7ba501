#pragma once
// A VST3 host made of the SDK's own interfaces, just large enough to drive
// the plug-in's view call by call as a given host does: the module opened
// with dlopen, its component and controller made and connected, states saved
// and loaded, and the view attached to a window of ours through a frame that
// records every size the view asks for.
//
// The frame answers like Ardour's plug-in window: the size the view has when
// it is attached becomes the window's minimum for the view's life, and every
// size, asked by the view or set by the window manager, is raised to that
// minimum and handed back to the view with onSize, after the call returns.
#include <juce_gui_basics/juce_gui_basics.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <atomic>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

namespace viewhost
{

struct Size
{
    int width = 0, height = 0;
    bool operator== (const Size& o) const { return width == o.width && height == o.height; }
    bool operator!= (const Size& o) const { return ! operator== (o); }
};

juce::String toString (Size s);
inline std::ostream& operator<< (std::ostream& o, Size s) { return o << toString (s); }
Size sizeOf (const Steinberg::ViewRect& r);

// The plug-in module. It is entered for the object's life but never closed:
// the plug-in's own threads may run on after ModuleExit.
class Module
{
public:
    explicit Module (const juce::File& library);
    ~Module();

    bool isOpen() const { return factory != nullptr; }
    Steinberg::IPluginFactory* getFactory() const { return factory; }

private:
    void* handle = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
};

// One plug-in instance: its component and controller, connected.
class Plugin
{
public:
    explicit Plugin (Module& module);
    ~Plugin();

    bool isValid() const { return component != nullptr && controller != nullptr; }

    juce::MemoryBlock getState() const;
    bool setState (const juce::MemoryBlock& state);

    // The editor's view, or null.
    Steinberg::IPlugView* createView();

private:
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
};

// A host window that keeps the view's attach size as its minimum. Runs the
// plug-in's event sources on the framework's message loop.
class MinimumAtAttachFrame : public Steinberg::IPlugFrame,
                             public Steinberg::Linux::IRunLoop
{
public:
    MinimumAtAttachFrame();
    ~MinimumAtAttachFrame();

    // getSize, canResize, attached to `parent` and getSize again, which
    // fixes the minimum; false when the view refuses a step.
    bool attach (Steinberg::IPlugView* view, void* parent);
    void detach();

    // The window manager gives the view's part of the window this size.
    void windowManagerResize (Size size);

    Size sizeBeforeAttach() const { return before; }
    Size minimum() const { return floor; }
    Size viewSize() const;
    // Sizes the view asked for that the window has not handed back yet.
    int waiting() const { return pending; }

    // Every resizeView since the view was attached, and every onSize handed back.
    std::vector<Size> asked, given;

    // IPlugFrame
    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    // Linux::IRunLoop
    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler*) override;
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler*, Steinberg::Linux::TimerInterval) override;
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler*) override;

    // FUnknown: the frame belongs to the test, the count only keeps the protocol.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs; }

private:
    Size raised (Size s) const;
    void giveSize (Size s);

    struct TimerCall;

    Steinberg::IPlugView* view = nullptr;
    Size before, floor;
    int pending = 0;
    std::map<int, std::vector<Steinberg::Linux::IEventHandler*>> handlers;
    std::vector<std::unique_ptr<TimerCall>> timers;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    std::atomic<Steinberg::uint32> refs { 1 };
};

} // namespace viewhost
