// Resources that the page holds by number (rid): images, menus and menu items. The table owns
// them; the page drops one with resources|close. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

namespace casement::detail {

// Anything the table holds.
struct Resource {
    virtual ~Resource() = default;
};

class ResourceTable {
  public:
    using Rid = std::uint32_t;

    // Adds `resource` under a new rid (never 0, never reused while the process runs).
    Rid add(std::shared_ptr<Resource> resource) {
        const Rid rid = next_++;
        items_.emplace(rid, std::move(resource));
        return rid;
    }

    // The resource under `rid` if it is a T, else nullptr.
    template <class T>
    std::shared_ptr<T> get(Rid rid) const {
        const auto found = items_.find(rid);
        return found == items_.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
    }

    // Drops the table's hold on `rid`; false when there was none. Whoever else shares the
    // resource (a menu holding an item) keeps it alive.
    bool close(Rid rid) { return items_.erase(rid) > 0; }

    std::size_t size() const { return items_.size(); }

  private:
    std::map<Rid, std::shared_ptr<Resource>> items_;
    Rid next_ = 1;
};

}  // namespace casement::detail
