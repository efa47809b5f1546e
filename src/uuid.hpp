// Random version-4 UUIDs as the shell writes them.
#pragma once

#include <string>

namespace tolvane {

// The 32 lower-case hexadecimal digits of a new random version-4 UUID, without hyphens.
std::string random_uuid_hex();

}  // namespace tolvane
