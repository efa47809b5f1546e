// A program that installs a file over itself and then restarts, as the updater's install and
// the process plug-in's restart do: `probe install FILE`. updater_test runs a copy of it. When
// the restart runs this program again instead of FILE, it says so and ends with status 3.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "casement/process.hpp"
#include "casement/updater.hpp"
#include "sys/executable.hpp"

int main(int argc, char** argv) {
    if (std::getenv("UPDATER_PROBE_STARTED")) {
        std::puts("the replaced program ran again");
        return 3;
    }
    if (argc != 3 || std::string_view(argv[1]) != "install") return 2;
    ::setenv("UPDATER_PROBE_STARTED", "1", 1);

    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const auto target = sys::current_executable();
    if (!target) {
        std::puts(target.error().text().c_str());
        return 4;
    }
    if (auto ok = casement::updater::replace_executable(bytes, *target); !ok) {
        std::puts(ok.error().c_str());
        return 4;
    }
    std::fflush(stdout);
    std::puts(casement::restart_program(casement::own_arguments()).c_str());
    return 5;
}
