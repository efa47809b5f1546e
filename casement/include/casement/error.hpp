// The framework's own error type, and fatal errors.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace casement {

struct Error {
    enum class Kind {
        Runtime,               // event loop, display, window system
        PluginInitialization,  // a plug-in's initialisation failed
        Setup,                 // the setup step failed
        Window,                // a window could not be created
        Arguments,             // a call's payload was refused; the message is the page's answer
        Other,
    };
    Kind kind = Kind::Other;
    std::string message;
    std::string plugin;  // for PluginInitialization: the plug-in's name

    // The detailed (debug) form, e.g. PluginInitialization("log", "Permission denied ...").
    std::string debug() const;
};

// Writes the message with the current thread's name and the source location to standard error
// and ends the process with exit status 101. Inside the event loop the loop is stopped first.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace casement
