// The Linux platform layer: what it gives in place of the system calls the
// editor needs, and how it prepares files for the web view.
#include "QvShell/EditorGeometry.h"
#include "QvShell/Platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

using namespace qv;

TEST (Platform, FoldersAndNames)
{
    EXPECT_EQ (platform::pathSeparator(), '/');
    EXPECT_EQ (platform::dpiAwareness(), 1);
    EXPECT_TRUE (juce::File::isAbsolutePath (platform::userDataFolder().getFullPathName()));

    const auto exe = platform::executablePath();
    EXPECT_TRUE (exe.endsWith ("/editor_tests")) << exe;
    // The underscore is dropped from editor_tests. Both checks depend on the name of the test
    // executable.
    EXPECT_EQ (editor::hostName (exe, platform::pathSeparator()), "editortests");
}

TEST (Platform, TextFilesGetAByteOrderMarkOnce)
{
    const auto bytes = [] (std::initializer_list<int> list)
    {
        std::vector<std::byte> v;
        for (auto b : list)
            v.push_back (std::byte (b));
        return v;
    };

    struct Case
    {
        const char* mime;
        std::vector<std::byte> in, out;
    };
    // The three bytes are the UTF-8 mark, which tells a browser the encoding. Text types get it
    // even when empty, a file that already starts with it is left alone, and fonts and unknown
    // types must keep their bytes.
    const Case cases[] = {
        { "text/html", bytes ({ '<', 'p' }), bytes ({ 0xef, 0xbb, 0xbf, '<', 'p' }) },
        { "text/javascript", bytes ({}), bytes ({ 0xef, 0xbb, 0xbf }) },
        { "text/css", bytes ({ 0xef, 0xbb, 0xbf, 'a' }), bytes ({ 0xef, 0xbb, 0xbf, 'a' }) },
        { "font/woff2", bytes ({ 'w', 'O', 'F', '2' }), bytes ({ 'w', 'O', 'F', '2' }) },
        { "application/octet-stream", bytes ({ 1, 2 }), bytes ({ 1, 2 }) },
    };

    for (const auto& c : cases)
    {
        juce::WebBrowserComponent::Resource r { c.in, c.mime };
        platform::adaptForWebView (r);
        EXPECT_EQ (r.data, c.out) << c.mime;
        EXPECT_EQ (r.mimeType, c.mime);
    }
}

TEST (Platform, AWriteToAGonePipeFailsInsteadOfEndingTheProcess)
{
    // With the default action a SIGPIPE ends the process, so the test survives only if the guard
    // works.
    const auto previous = std::signal (SIGPIPE, SIG_DFL);
    int fds[2];
    ASSERT_EQ (pipe (fds), 0);
    // With the reading end closed, a write to the pipe fails with EPIPE.
    close (fds[0]);

    {
        const platform::PipeGuard guard;
        const char byte = 1;
        EXPECT_EQ (write (fds[1], &byte, 1), -1);
        EXPECT_EQ (errno, EPIPE);
    }

    // Checked after the guard's scope has ended: a signal still pending could end the process
    // later, far from the write that caused it.
    sigset_t pending;
    sigpending (&pending);
    EXPECT_FALSE (sigismember (&pending, SIGPIPE)) << "the failed write's signal was taken";
    close (fds[1]);
    std::signal (SIGPIPE, previous);
}
