// Hangs on purpose, for the check that a hung test ends with ctest's timeout:
// it leaves an orphan behind (its child's child, whose parent has gone) and
// then waits for ever itself. The orphan writes MARKER before the program
// starts to wait, so the check knows that there was one to end.
//   hang_on_purpose MARKER
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hang_on_purpose MARKER\n");
        return 2;
    }
    int up[2];
    if (pipe(up) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        if (fork() == 0) {
            if (std::FILE* marker = std::fopen(argv[1], "w")) {
                std::fputs("orphan up\n", marker);
                std::fclose(marker);
            }
            (void)!write(up[1], "u", 1);
            for (;;) pause();
        }
        _exit(0);
    }
    close(up[1]);
    waitpid(child, nullptr, 0);
    char byte;
    if (read(up[0], &byte, 1) != 1) return 1;
    std::printf("hanging, an orphan beside\n");
    std::fflush(stdout);
    for (;;) pause();
}
