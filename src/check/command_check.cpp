// Run by the build before the shell is linked: checks the shell's commands and those of the
// plug-ins it registers against what its capabilities grant. Every granted command must have a
// handler, and every handler must be granted somewhere; otherwise the build fails with the
// faults, one line each.
#include <cstdio>

#include <casement/commands.hpp>

#include "context_thread.hpp"
#include "startup.hpp"

int main() {
    const casement::AppContext context =
        tolvane::build_context_on_thread(casement::WebAssetTable{});
    const auto faults =
        casement::check_commands(context.access_table, tolvane::declared_commands());
    for (const auto& fault : faults) std::fprintf(stderr, "command check: %s\n", fault.c_str());
    return faults.empty() ? 0 : 1;
}
