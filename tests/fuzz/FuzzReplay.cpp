// Runs a fuzz target once over every file it is given (and every file in the
// folders it is given), as a plain program: the main build replays the seed
// corpus this way as a test.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

int main (int argc, char** argv)
{
    juce::Array<juce::File> inputs;

    for (int i = 1; i < argc; ++i)
    {
        const juce::File f (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));

        if (f.isDirectory())
            inputs.addArray (f.findChildFiles (juce::File::findFiles, false));
        else
            inputs.add (f);
    }

    if (inputs.isEmpty())
    {
        std::fprintf (stderr, "no inputs\n");
        return 1;
    }

    for (const auto& f : inputs)
    {
        juce::MemoryBlock bytes;

        if (! f.loadFileAsData (bytes))
        {
            std::fprintf (stderr, "cannot read %s\n", f.getFullPathName().toRawUTF8());
            return 1;
        }

        LLVMFuzzerTestOneInput (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
    }

    std::printf ("replayed %d inputs\n", inputs.size());
    return 0;
}
