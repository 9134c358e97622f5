#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 #include <cstdlib>

/*  A test display (Xvfb) runs no window manager, so the atoms that every
    desktop's window manager creates do not exist, and JUCE, which only looks
    them up, would hand X a null atom as soon as a real window appears.
    Create them as a window manager would. */
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        if (std::getenv ("DISPLAY") == nullptr)
            return;

        // Kept open for the whole run: an X server forgets its atoms when its
        // last client disconnects.
        display = XOpenDisplay (nullptr);

        if (display != nullptr)
            for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                      "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                      "_NET_WM_STATE_HIDDEN" })
                XInternAtom (display, name, False);
    }

    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    Display* display = nullptr;
};
#else
struct WindowManagerAtoms {};
#endif

// JUCE's message manager and its GUI pieces must exist before any processor or
// editor does; one for the whole run, as in a host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const WindowManagerAtoms atoms;
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
