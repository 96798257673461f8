// Runs one program and prints its wall time in milliseconds, its peak RSS in KiB and its
// exit status. A spawned program's peak RSS starts at its parent's, so the benchmarks
// measure through this small process rather than from their own, larger one.
// Usage: peak_rss_launcher PROGRAM [ARGUMENT...]
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: peak_rss_launcher PROGRAM [ARGUMENT...]\n", stderr);
        return 64;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[1], &actions, nullptr, argv + 1, environ) != 0) {
        std::perror(argv[1]);
        return 127;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    timespec end{};
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    const double wallMs = static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 +
                          static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
    std::printf("%.3f %ld %d\n", wallMs, usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
