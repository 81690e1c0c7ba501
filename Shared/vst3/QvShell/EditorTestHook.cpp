/*
 * Lets a test drive the editor through files in a folder. A timer takes the command file, run()
 * picks the action by its first word, and answer() publishes the result. Most commands answer
 * before run() returns; a script's result arrives later through the listener that extend() adds,
 * so the browser has to be built from the extended options. Without the build flag, only a factory
 * that returns null remains.
 */
#include "QvShell/EditorTestHook.h"

#if QV_TEST_HOOKS

 #include "QvShell/Platform.h"
 #include "QvShell/ShellEditor.h"

 #include <cstdlib>

namespace qv
{

namespace
{
// Handles one command at a time on the message thread, where the timer calls back. It holds the
// editor by reference, so the editor must outlive it.
class FolderHook : public EditorTestHook,
                   private juce::Timer
{
public:
    FolderHook (ShellEditor& e, const juce::File& f) : editor (e), folder (f) { startTimer (20); }
    ~FolderHook() override
    {
        // Once the timer is stopped no poll can start; clearing the flag then turns away listeners
        // the browser may still hold.
        stopTimer();
        *alive = false;
    }

private:
    void timerCallback() override
    {
        const auto cmd = folder.getChildFile ("cmd");

        // A script that never answers (a syntax error, a page reloading)
        // must not leave the hook deaf.
        if (busy && juce::Time::getMillisecondCounter() - busySince > 5000)
        {
            busy = false;
            answer ("error: the page did not answer");
        }

        // While a script is pending, a new command stays in its file and is taken on a later tick.
        if (busy || ! cmd.existsAsFile())
            return;

        const auto line = cmd.loadFileAsString().trim();
        // Deleted before it runs, so the next tick does not run the same command again.
        cmd.deleteFile();
        run (line);
    }

    void run (const juce::String& line)
    {
        // "set gain 0.5" splits into the verb "set" and the words "gain" and "0.5". eval and shot
        // take the rest unsplit, because scripts and paths may contain spaces. A wrong number of
        // words ends as an unknown command.
        const auto verb = line.upToFirstOccurrenceOf (" ", false, false);
        const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
        auto words = juce::StringArray::fromTokens (rest, " ", "");

        if (verb == "info")
            answer (juce::JSON::toString (info(), true));
        else if (verb == "eval")
            evaluate (rest);
        else if (verb == "set" && words.size() == 2)
            answer (setParameter (words[0], words[1].getFloatValue()));
        else if (verb == "get" && words.size() == 1)
            answer (getParameter (words[0]));
        else if (verb == "shot" && rest.isNotEmpty())
            answer (screenshot (juce::File (rest)));
        else if (verb == "size" && words.size() == 2)
        {
            editor.setSize (words[0].getIntValue(), words[1].getIntValue());
            answer ("ok");
        }
        else
            answer ("error: unknown command");
    }

    juce::var info() const
    {
        // The var returned at the end takes ownership by reference count.
        auto* o = new juce::DynamicObject();
        o->setProperty ("ready", editor.pageReady);
        o->setProperty ("width", editor.getWidth());
        o->setProperty ("height", editor.getHeight());
        o->setProperty ("webScale", editor.webScale);
        o->setProperty ("clip", editor.clip);
        o->setProperty ("ticks", editor.ticks);
        o->setProperty ("winScale", editor.processor.winScale.load());
        o->setProperty ("loads", editor.processor.stateLoads.load());
        o->setProperty ("grabbed", editor.grabbedIds.size());

        // The editor's place in its window: below a title bar and any notice.
        const auto inWindow = editor.getTopLevelComponent()->getLocalPoint (&editor, juce::Point<int>());
        o->setProperty ("inWindow", juce::Array<juce::var> { inWindow.x, inWindow.y });

        // Where the page's pixels start on screen: the web view's corner.
        const auto at = editor.browser != nullptr ? editor.browser->getScreenPosition() : editor.getScreenPosition();
        o->setProperty ("screen", juce::Array<juce::var> { at.x, at.y });

        // Without a browser this property is absent, while "screen" falls back to the editor's own
        // corner.
        if (auto* b = editor.browser.get())
            o->setProperty ("browser", juce::Array<juce::var> { b->getX(), b->getY(), b->getWidth(), b->getHeight() });

        return juce::var (o);
    }

    juce::WebBrowserComponent::Options extend (juce::WebBrowserComponent::Options options) override
    {
        // The lambda holds its own share of the alive flag, so the flag can still be read after
        // the hook is destroyed.
        return options.withEventListener ("qvTest", [this, alive = alive] (juce::var result)
        {
            // The flag must be tested first, because busy is a member of the hook. A reply that
            // finds no script pending is dropped.
            if (*alive && busy)
            {
                busy = false;
                // The page sends JSON text holding either "ok" or "err". An undefined result loses
                // its "ok" key in JSON and so is answered as an error.
                const auto outcome = juce::JSON::parse (result["v"].toString());
                answer (outcome.hasProperty ("ok") ? juce::JSON::toString (outcome["ok"], true)
                                                   : "error: " + outcome["err"].toString());
            }
        });
    }

    void evaluate (const juce::String& script)
    {
        if (editor.browser == nullptr)
        {
            answer ("error: no browser");
            return;
        }

        // Set before the script starts, since the listener ignores replies while busy is false.
        busy = true;
        // The timeout check subtracts unsigned values, so it stays correct when the counter wraps.
        busySince = juce::Time::getMillisecondCounter();
        // The answer travels as ASCII-only JSON text: the framework's Linux
        // bridge loses messages with other characters.
        editor.browser->evaluateJavascript (
            "(function () { let r; try { r = { ok: (" + script + ") }; } catch (e) { r = { err: String (e) }; }"
            " const text = JSON.stringify (r).replace (/[\\u007f-\\uffff]/g, (c) => '\\\\u' + c.charCodeAt (0).toString (16).padStart (4, '0'));"
            " window.__JUCE__.backend.emitEvent ('qvTest', { v: text }); }) ();");
    }

    juce::String setParameter (const juce::String& id, float plain)
    {
        auto* p = editor.processor.apvts.getParameter (id);

        if (p == nullptr)
            return "error: no parameter " + id;

        // The parameter takes a normalised value: on a linear range of 0 to 200, a plain 50 is
        // sent as 0.25.
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
        return "ok";
    }

    juce::String getParameter (const juce::String& id) const
    {
        auto* raw = editor.processor.apvts.getRawParameterValue (id);
        return raw == nullptr ? "error: no parameter " + id : juce::String (raw->load());
    }

    juce::String screenshot (const juce::File& file) const
    {
        // An editor that is not on screen has no peer; that and a failed capture both end as an
        // invalid image.
        auto* peer = editor.getPeer();
        const auto image = peer != nullptr ? platform::captureWindow (*peer) : juce::Image();

        if (! image.isValid())
            return "error: no window";

        file.getParentDirectory().createDirectory();
        // The output stream appends to an existing file, so an old picture has to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (! out.openedOk() || ! png.writeImageToStream (image, out))
            return "error: cannot write " + file.getFullPathName();

        return "ok";
    }

    void answer (const juce::String& text)
    {
        // The rename means a test polling for "out" never reads a half-written answer.
        const auto tmp = folder.getChildFile ("out.tmp");
        tmp.replaceWithText (text);
        tmp.moveFileTo (folder.getChildFile ("out"));
    }

    ShellEditor& editor;
    const juce::File folder;
    // True from the start of a script until its reply or the five-second timeout.
    bool busy = false;
    juce::uint32 busySince = 0;
    // Shared with the listener lambdas, which may outlast the hook.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};
} // namespace

std::unique_ptr<EditorTestHook> EditorTestHook::createIfEnabled (ShellEditor& editor)
{
    const auto* dir = std::getenv ("QV_TEST_HOOK_DIR");

    // juce::File expects an absolute path, so a relative one leaves the hook off, as an unset or
    // empty variable does.
    if (dir == nullptr || *dir == 0 || ! juce::File::isAbsolutePath (dir))
        return nullptr;

    return std::make_unique<FolderHook> (editor, juce::File (dir));
}

} // namespace qv

#else

namespace qv
{
// Keeps the factory available in builds without hooks, so callers need no condition of their own
// beyond the null check.
std::unique_ptr<EditorTestHook> EditorTestHook::createIfEnabled (ShellEditor&)
{
    return nullptr;
}
} // namespace qv

#endif
