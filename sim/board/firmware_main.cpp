// Writes the simulated board's DSP program as firmware files of the three kinds the board module loads:
// sim620.bin (raw words), sim620.bit (scrambled) and sim620.exe (text records), into the folder given.
#include "engine/measT44/board_api.h"
#include "sim/board/dsp_board.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool WriteFile(const std::string& path, const void* data, size_t n) {
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, n, f) == n;
    if (std::fclose(f) != 0 || !ok) {
        std::remove(temp.c_str());
        return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sim_firmware FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    const auto program = sim::board::DspProgram::Default();
    const auto bin = sim::board::ProgramBinary(program);
    const auto bit = sim::board::ProgramScrambled(program, measT44::kFirmwareBitMask);
    const auto exe = sim::board::ProgramText(program);
    if (!WriteFile(dir + "/sim620.bin", bin.data(), bin.size()) || !WriteFile(dir + "/sim620.bit", bit.data(), bit.size()) ||
        !WriteFile(dir + "/sim620.exe", exe.data(), exe.size())) {
        std::fprintf(stderr, "sim_firmware: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
