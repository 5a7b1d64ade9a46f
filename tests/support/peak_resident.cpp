// Runs a program as its child and prints the child's peak resident set in kilobytes (the
// kernel's account of that child alone). The tests run lumora-fx through it: a child forked
// from the test process itself would start its account at the test's own size.
//   lumora_peak_resident PROGRAM [ARGUMENT ...]   exit status: the program's, 125 if it was
//                                                 ended by a signal, 127 if it could not start
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) return 127;
    const pid_t child = ::fork();
    if (child == 0) {
        // The program's own output is not wanted; ours is the figure.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    if (child < 0) return 127;
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR) return 127;
    std::printf("%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
