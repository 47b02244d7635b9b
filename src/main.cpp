#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::puts("quoll " QUOLL_VERSION);
        return 0;
    }
    // The window and the command words arrive with their own modules.
    std::fputs("quoll: the desktop window is not built yet; try `quoll --version`\n", stderr);
    return 2;
}
