// The window entries of the configuration: one table of keys drives both reading an entry
// into casement::WindowSettings and writing the C++ that sets the fields that differ from the
// defaults.
#pragma once

#include <ostream>
#include <string>

#include "casement/context.hpp"
#include "json_fields.hpp"

namespace codegen {

// Reads one window entry. Keys of more than one word are also accepted in kebab case
// ("min-width" for "minWidth"); an unknown key is an error.
Result<casement::WindowSettings> read_window(JsonFields& fields);

// Writes statements `<var>.<field> = <value>;`, one for each field that differs from the
// default of casement::WindowSettings.
void emit_window(std::ostream& out, const casement::WindowSettings& window, const std::string& var);

}  // namespace codegen
