#include "Shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vlx {

bool ShellOpenFile(const std::string& Utf8FileName)
{
    posix_spawn_file_actions_t Actions;
    if (posix_spawn_file_actions_init(&Actions) != 0)
        return false;
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
    std::string Prog = "xdg-open";
    std::string Arg = Utf8FileName;
    // A name that starts with '-' must not be read as an option of the opener.
    if (!Arg.empty() && Arg[0] == '-')
        Arg = "./" + Arg;
    std::vector<char*> Argv = {Prog.data(), Arg.data(), nullptr};
    pid_t Pid = 0;
    const int Rc = posix_spawnp(&Pid, Prog.c_str(), &Actions, nullptr, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    if (Rc != 0)
        return false;
    // Reap the opener without making the caller wait for it.
    std::thread([Pid] { int St = 0; waitpid(Pid, &St, 0); }).detach();
    return true;
}

}  // namespace vlx
