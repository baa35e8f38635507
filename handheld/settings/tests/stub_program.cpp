// Stands in for a settings program: writes how many arguments it got, then each on a line, to a file named
// after itself with ".ran" added (through a temporary file, so that a reader never sees half of it); the
// screen it was given (LUMETRA_SCREEN) goes first, into a file with ".screen" added.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::string out = std::string(argv[0]) + ".ran";
    const std::string tmp = out + ".tmp";
    if (FILE* s = std::fopen((std::string(argv[0]) + ".screen").c_str(), "w")) {
        const char* screen = std::getenv("LUMETRA_SCREEN");
        std::fputs(screen ? screen : "", s);
        std::fclose(s);
    }
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "%d\n", argc - 1);
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    if (std::fclose(f) != 0) return 1;
    return std::rename(tmp.c_str(), out.c_str()) == 0 ? 0 : 1;
}
