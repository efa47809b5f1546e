// The plug-ins that ship with the framework besides the built-in ones. Each factory gives a
// fresh plug-in to register on a Builder or, at run time, through AppHandle::register_plugin.
#pragma once

#include <memory>

#include "casement/app.hpp"

namespace casement {

// "fs": file-system access for pages. Registered with its defaults; which of its commands a page
// may call is the access table's matter.
std::unique_ptr<Plugin> make_fs_plugin();

// "process": `exit` ({code?: integer}, default 0) and `restart`.
std::unique_ptr<Plugin> make_process_plugin();

// "updater": reads its settings (endpoints, pubkey, ...) when initialised and refuses an
// endpoint without a secure scheme unless dangerousInsecureTransportProtocol is set.
std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace casement
