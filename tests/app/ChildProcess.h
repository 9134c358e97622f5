#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::test
{

/** How a test starts a program. */
struct ChildOptions
{
    std::vector<std::string> arguments;   // the program's path first
    std::vector<std::string> environment; // NAME=value, added to the test's own or replacing it
    std::string outputFile;               // where its stdout and stderr go
    std::vector<std::string> hiddenFiles; // made unreadable to it alone (a mount namespace of its own; root only)
};

/*  A program that a test starts, stopped by the test on every path: killed
    when the object goes while it still runs, and by the kernel if the test
    process itself dies first (a watchdog's kill included).
*/
class ChildProcess
{
public:
    explicit ChildProcess (const ChildOptions& options);
    ~ChildProcess();

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    pid_t pid() const noexcept { return processId; }

    void sendSignal (int signal) const;

    /** Whether it has exited, without waiting. */
    bool hasExited();

    /** Waits for it to exit: its exit status, or 128 + the signal that ended it. */
    int waitForExit();

    /** Asks it to stop with a signal and waits. */
    int stop (int signal);

    /** Whether this process may hide the file from its children (root,
        where mount namespaces are allowed). */
    static bool canHide (const std::string& file);

private:
    pid_t processId = -1;
    int exitStatus = -1;
};

} // namespace velmora::test
