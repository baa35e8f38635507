// Stands in for a settings program: writes how many arguments it got, then each on a line, to a file named
// after itself with ".ran" added (through a temporary file, so that a reader never sees half of it).
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string out = std::string(argv[0]) + ".ran";
    const std::string tmp = out + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "%d\n", argc - 1);
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    if (std::fclose(f) != 0) return 1;
    return std::rename(tmp.c_str(), out.c_str()) == 0 ? 0 : 1;
}
