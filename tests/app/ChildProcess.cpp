/*
 * Runs programs for tests as children through fork and execve, and turns the way they end into one
 * number. The constructor builds the argument and environment arrays, forks, and returns in the
 * parent at once; a failure in the child up to and including execve shows only as exit status 126
 * or 127. The later calls share exitStatus, which stays -1 until waitpid has collected the child,
 * so that signalling and waiting know whether processId still stands for it.
 */
#include "ChildProcess.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::test
{
namespace
{

std::vector<std::string> mergedEnvironment (const std::vector<std::string>& additions)
{
    std::vector<std::string> merged;

    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string variable (*entry);
        // The "=" stays in the name so that only whole names match: the addition PATH=/x drops
        // PATH=/usr/bin but keeps PATHEXT=1.
        const auto name = variable.substr (0, variable.find ('=') + 1);
        auto replaced = false;

        for (const auto& addition : additions)
            replaced = replaced || addition.compare (0, name.size(), name) == 0;

        if (! replaced)
            merged.push_back (variable);
    }

    merged.insert (merged.end(), additions.begin(), additions.end());
    return merged;
}

// The pointers lead into the strings' own buffers, so the vector must outlive them unchanged.
std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (auto& s : strings)
        pointers.push_back (s.data());

    pointers.push_back (nullptr);
    return pointers;
}

// Between fork and exec the child may only make async-signal-safe calls:
// the test process runs JACK's threads.
[[noreturn]] void becomeChild (const ChildOptions& options, char* const* argv, char* const* envp, pid_t parent)
{
    prctl (PR_SET_PDEATHSIG, SIGKILL);

    // The parent may have died before prctl took effect, and then no signal would come.
    if (getppid() != parent)
        _exit (127);

    if (! options.hiddenFiles.empty())
    {
        // Private propagation keeps the bind mounts below out of the parent's namespace.
        if (unshare (CLONE_NEWNS) != 0 || mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit (126);

        for (const auto& file : options.hiddenFiles)
            if (mount ("/dev/null", file.c_str(), nullptr, MS_BIND, nullptr) != 0)
                _exit (126);
    }

    if (! options.outputFile.empty())
    {
        const auto fd = open (options.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

        if (fd < 0 || dup2 (fd, STDOUT_FILENO) < 0 || dup2 (fd, STDERR_FILENO) < 0)
            _exit (127);
    }

    execve (argv[0], argv, envp);
    _exit (127);
}

} // namespace

ChildProcess::ChildProcess (const ChildOptions& options)
{
    // Whatever allocates memory comes before the fork; the child only reads it.
    auto arguments = options.arguments;
    auto environment = mergedEnvironment (options.environment);
    const auto argv = pointersTo (arguments);
    const auto envp = pointersTo (environment);
    const auto parent = getpid();

    processId = fork();

    if (processId < 0)
        throw std::runtime_error (std::string ("fork: ") + std::strerror (errno));

    if (processId == 0)
        becomeChild (options, argv.data(), envp.data(), parent);
}

ChildProcess::~ChildProcess()
{
    if (! hasExited())
        stop (SIGKILL);
}

void ChildProcess::sendSignal (int signal) const
{
    // Once waitpid has collected the child, its number may belong to another process.
    if (exitStatus < 0)
        kill (processId, signal);
}

bool ChildProcess::hasExited()
{
    if (exitStatus >= 0)
        return true;

    int status = 0;

    if (waitpid (processId, &status, WNOHANG) != processId)
        return false;

    // A child ended by SIGKILL, signal 9, gives 137.
    exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return true;
}

int ChildProcess::waitForExit()
{
    while (exitStatus < 0)
    {
        int status = 0;

        if (waitpid (processId, &status, 0) == processId)
            exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        else if (errno != EINTR)
            throw std::runtime_error (std::string ("waitpid: ") + std::strerror (errno));
    }

    return exitStatus;
}

int ChildProcess::stop (int signal)
{
    sendSignal (signal);
    return waitForExit();
}

bool ChildProcess::canHide (const std::string& file)
{
    // Tried, not guessed: a container may refuse mount namespaces even to root.
    ChildProcess probe ({ { "/bin/true" }, {}, {}, { file } });
    // The child exits with 126 if its namespace or the bind mount is refused.
    return probe.waitForExit() == 0;
}

} // namespace velmora::test
