/*
 * Turns a page message into an action on the processor or the editor, and packs the processor's
 * current values into the object sent back. handlePageMessage picks the action by the message's
 * "t" field and, where "v" gets converted, checks its type first. The caller's list of grabbed ids
 * is the state shared between calls: grabs add and remove ids there, and endOpenGestures later
 * closes what is still listed.
 */
#include "QvShell/PageProtocol.h"

#include "QvShell/EditorGeometry.h"

#include <cmath>

namespace qv
{

namespace
{
constexpr int maxIdLength = 64;

bool isNumberOrBool (const juce::var& v)
{
    // Text in a var would also convert to a double, with 0 for plain words, so the type is tested
    // before setParameter converts it.
    return v.isInt() || v.isInt64() || v.isDouble() || v.isBool();
}

void setParameter (ShellProcessor& processor, const juce::String& id, const juce::var& v)
{
    const auto index = processor.paramIndex (id);
    const auto value = v.isBool() ? ((bool) v ? 1.0 : 0.0) : (double) v;

    // NaN has to stop here: it fails both comparisons of the clamp below and would pass through
    // it.
    if (index < 0 || ! std::isfinite (value))
        return;

    auto* parameter = processor.apvts.getParameter (id);

    if (parameter == nullptr)
        return;

    const auto& spec = processor.definition.params[(size_t) index];
    const auto plain = (float) value;
    // The host takes a position from 0 to 1, so the plain value is clamped before converting: on a
    // linear 0 to 10 range, 12 becomes 10 and then 1.0.
    const auto clamped = plain < spec.min ? spec.min : std::min (plain, spec.max);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (clamped));
}

void grabParameter (ShellProcessor& processor, juce::StringArray& grabbedIds, const juce::String& id, bool begin)
{
    auto* parameter = processor.apvts.getParameter (id);

    if (parameter == nullptr)
        return;

    // A repeated begin, or an end without a begin, changes nothing, so begin and end reach the
    // parameter in pairs.
    const auto held = grabbedIds.contains (id, false);

    if (begin && ! held)
    {
        grabbedIds.add (id);
        parameter->beginChangeGesture();
    }
    else if (! begin && held)
    {
        grabbedIds.removeString (id, false);
        parameter->endChangeGesture();
    }
}

void zoom (const ShellProcessor& processor, double v, const PageHooks& hooks)
{
    const auto size = zoomSize (v, hooks.fitScale(), processor.definition.width, processor.definition.height);

    if (size)
        hooks.setSize (size->x, size->y);
}
} // namespace

void handlePageMessage (ShellProcessor& processor, juce::StringArray& grabbedIds, const juce::var& payload,
                        const PageHooks& hooks)
{
    if (! payload.isObject())
        return;

    const auto kind = payload["t"].toString();
    const auto v = payload["v"];
    const auto id = payload["id"].toString().substring (0, maxIdLength);

    // A known kind whose v has the wrong type matches no branch and is dropped.
    if (kind == "ready")
        hooks.ready();
    else if (kind == "set" && isNumberOrBool (v))
        setParameter (processor, id, v);
    else if (kind == "grab" && v.isBool())
        grabParameter (processor, grabbedIds, id, (bool) v);
    else if (kind == "ui" && v.isString())
        processor.setUiText (v.toString());
    else if (kind == "msg")
        processor.engine->message (v);
    else if (kind == "zoom" && (v.isInt() || v.isDouble()))
        zoom (processor, (double) v, hooks);
}

std::optional<juce::Point<int>> zoomSize (double v, double fit, int width, int height)
{
    const auto wanted = v < 0.5 ? 0.5 : std::min (v, 4.0);
    // std::min (fit, NaN) would return fit, so NaN is kept by hand for the check below to refuse.
    // Otherwise fit wins over both limits: at 800 by 600, v = 3 with fit 1.5 gives 1200 by 900. An
    // infinite v counts as 4.
    const auto s = std::isnan (v) ? v : std::min (fit, wanted);

    if (! std::isfinite (s))
        return std::nullopt;

    return juce::Point<int> { editor::roundEven (width * s), editor::roundEven (height * s) };
}

// Leaves the list as it is, so the caller must empty it before reuse; a second call would end the
// same gestures again.
void endOpenGestures (ShellProcessor& processor, const juce::StringArray& grabbedIds)
{
    for (const auto& id : grabbedIds)
        if (auto* parameter = processor.apvts.getParameter (id))
            parameter->endChangeGesture();
}

juce::var pageValue (const ParamSpec& spec, float value)
{
    if (spec.type == ParamSpec::Bool)
        return value > 0.5f;

    if (spec.type == ParamSpec::Choice)
        return (int) std::nearbyint (value);

    return (double) value;
}

juce::var makePageState (ShellProcessor& processor, bool full, double clip)
{
    auto* values = new juce::DynamicObject();
    std::vector<float> current (processor.definition.params.size());
    processor.copyValues (current.data());

    for (size_t i = 0; i < current.size(); ++i)
        values->setProperty (processor.definition.params[i].id, pageValue (processor.definition.params[i], current[i]));

    auto* report = new juce::DynamicObject();
    processor.engine->telemetry (*report);

    auto* state = new juce::DynamicObject();
    state->setProperty ("p", juce::var (values));
    state->setProperty ("x", juce::var (report));
    // Reading the peak also resets it to 0, so a second reader would find it already taken.
    state->setProperty ("peak", (double) processor.peak.exchange (0.0f));
    state->setProperty ("rms", (double) processor.rms.load());
    state->setProperty ("clip", clip);
    state->setProperty ("bpm", (double) processor.bpm.load());
    state->setProperty ("playing", processor.playing.load());
    state->setProperty ("ppq", processor.ppq.load());
    state->setProperty ("hasPos", processor.hasPosition.load());

    if (full)
    {
        juce::String ui;
        {
            const juce::ScopedLock lock (processor.uiLock);
            ui = processor.uiText;
        }

        state->setProperty ("ui", ui);
        state->setProperty ("sr", processor.getSampleRate());
        state->setProperty ("standalone", processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    }

    return juce::var (state);
}

bool stateCountChanged (int& seen, int count)
{
    // Tests for a difference, not an increase, so a counter that wraps or goes back also counts as
    // moved.
    const auto changed = count != seen;
    seen = count;
    return changed;
}

} // namespace qv
