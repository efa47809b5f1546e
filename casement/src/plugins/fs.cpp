// The file-system plug-in. Pages get no file-system command of it here: the access table grants
// none, so every call is refused before it arrives, and anything that does arrive is unknown.
#include "casement/plugins.hpp"

namespace casement {
namespace {

class FsPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "fs"; }
    bool handle(const AppHandle&, Invoke&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin() {
    return std::make_unique<FsPlugin>();
}

}  // namespace casement
