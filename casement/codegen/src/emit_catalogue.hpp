// Writing a permission catalogue as constant tables (catalogue_tables.hpp).
#pragma once

#include <ostream>
#include <string>

#include "access.hpp"

namespace codegen {

// The source of <name_space>::permission_tables().
void emit_catalogue_source(std::ostream& out, const Catalogue& catalogue,
                           const std::string& name_space);

}  // namespace codegen
