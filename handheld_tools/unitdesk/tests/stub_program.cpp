// A program the device manager starts in tests: it records its arguments beside itself ("<path>.ran",
// one line per start); with "1500" (the PC-control server's argument) it runs until it is ended.
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = 0;
    std::string line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? " " : "") + std::string(argv[i]);
    if (FILE* f = std::fopen((std::string(self) + ".ran").c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
    if (argc > 1 && std::string(argv[1]) == "1500")
        for (int i = 0; i < 600; ++i)
            sleep(1); // ended by the device manager long before
    return 0;
}
