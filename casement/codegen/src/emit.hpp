// Writing the generated C++: the body of `inner` with its constants, and the icon pixels.
#pragma once

#include <ostream>
#include <string>

#include "access.hpp"
#include "icon.hpp"
#include "read_config.hpp"

namespace codegen {

struct GeneratorInput {
    std::string config_file;  // named in the generated file's header comment
    std::string name_space;   // where `inner` and the icon pixels are defined
    std::string header;       // the header declaring `inner`, included by this name
    ConfigModel model;
    ResolvedTables tables;  // resolved through the catalogue of casement::permission_tables()
    DecodedIcon icon;
};

// The source of <name_space>::inner. It refers to the icon pixels defined by emit_icon_source.
void emit_context_source(std::ostream& out, const GeneratorInput& input);

// The icon pixels as one constant array (<name_space>::generated::kWindowIconRgba).
void emit_icon_source(std::ostream& out, const DecodedIcon& icon, const std::string& name_space);

}  // namespace codegen
