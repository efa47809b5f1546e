// The menu model's commands: menus and items in the resource table, built and changed by rid.
#include "menu_model.hpp"

#include <algorithm>
#include <array>

#include "image_commands.hpp"

namespace casement::detail {
namespace {

using nlohmann::json;

// Pairs each kind with its name. menu_kind_name and menu_kind_from_name both search this table, so
// a kind and its name always convert back and forth.
constexpr std::array<std::pair<MenuKind, std::string_view>, 6> kKindNames{{
    {MenuKind::Menu, "Menu"},
    {MenuKind::Submenu, "Submenu"},
    {MenuKind::MenuItem, "MenuItem"},
    {MenuKind::Check, "Check"},
    {MenuKind::Icon, "Icon"},
    {MenuKind::Predefined, "Predefined"},
}};

// Predefined items and the text they show unless given another.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kPredefined{{
    {"Separator", ""},
    {"Copy", "Copy"},
    {"Cut", "Cut"},
    {"Paste", "Paste"},
    {"SelectAll", "Select All"},
    {"Undo", "Undo"},
    {"Redo", "Redo"},
    {"Minimize", "Minimize"},
    {"Maximize", "Maximize"},
    {"Fullscreen", "Toggle Full Screen"},
    {"Hide", "Hide"},
    {"HideOthers", "Hide Others"},
    {"ShowAll", "Show All"},
    {"CloseWindow", "Close Window"},
    {"Quit", "Quit"},
    {"About", "About"},
    {"Services", "Services"},
    {"BringAllToFront", "Bring All to Front"},
}};

// The options object of `new` read as an Args, so that its keys get the same messages.
[[nodiscard]] std::expected<Args, std::string> options_of(const Args& args) {
    // An absent `options` gives an empty object. A present value that is not an object, such as a
    // string, is rejected with its JSON type named.
    auto options = TRY(args.optional<json>("options"));
    if (options && !options->is_object())
        return std::unexpected(
            args.invalid("options", "expected an object, got " + Args::type_name(*options)));
    // The outer command name is kept, so errors on option keys still name the command.
    return Args(args.command(), options.value_or(json::object()));
}

// Wraps the entry in shared ownership and adds it to the table. An entry with no id takes its
// rid's decimal text, so rid 7 gets id "7".
std::shared_ptr<MenuEntry> add_entry(ResourceTable& table, MenuEntry entry) {
    auto held = std::make_shared<MenuEntry>(std::move(entry));
    held->rid = table.add(held);
    if (held->id.empty()) held->id = std::to_string(held->rid);
    return held;
}

// Whether `needle` is `container` or inside it at any depth.
bool contains(const MenuEntry& container, const MenuEntry* needle) {
    // Compares entries by address, not by id, and descends only into containers.
    if (&container == needle) return true;
    for (const auto& item : container.items)
        if (item->is_container() && contains(*item, needle)) return true;
    return false;
}

// One item reference: a rid, [rid, kind] or {rid, kind?}.
[[nodiscard]] std::expected<std::shared_ptr<MenuEntry>, std::string> item_reference(
    const ResourceTable& table, const Args& args, std::string_view key, const json& ref) {
    // `rid` and `kind` start as JSON null, and a `kind` left null accepts an entry of any kind.
    json rid, kind;
    if (ref.is_number()) {
        rid = ref;
    } else if (ref.is_array() && ref.size() == 2) {
        rid = ref[0];
        kind = ref[1];
    } else if (ref.is_object() && ref.contains("rid")) {
        rid = ref["rid"];
        if (ref.contains("kind")) kind = ref["kind"];
    } else {
        return std::unexpected(
            args.invalid(key, "expected a menu item rid, [rid, kind] or {rid, kind}"));
    }
    // Only positive integers pass: 5 is accepted, while 0, -3, 2.5 and "5" are rejected.
    if (!rid.is_number_unsigned() && !(rid.is_number_integer() && rid.get<std::int64_t>() > 0))
        return std::unexpected(args.invalid(key, "expected a menu item rid"));
    const auto number = rid.get<std::uint64_t>();
    // Numbers above UINT32_MAX are reported as not found instead of being narrowed to a different
    // rid.
    auto entry = number <= UINT32_MAX
                     ? table.get<MenuEntry>(static_cast<ResourceTable::Rid>(number))
                     : nullptr;
    if (!entry)
        return std::unexpected(args.invalid(key, "no menu item has rid " + std::to_string(number)));
    // A given kind must be a string equal to the entry's kind name. A wrong kind is quoted in the
    // error by dump, with invalid UTF-8 replaced.
    if (!kind.is_null() &&
        (!kind.is_string() || kind.get<std::string>() != menu_kind_name(entry->kind)))
        return std::unexpected(
            args.invalid(key, "rid " + std::to_string(number) + " is a " +
                                  std::string(menu_kind_name(entry->kind)) + ", not " +
                                  kind.dump(-1, ' ', false, json::error_handler_t::replace)));
    return entry;
}

// The items to add to `container`: one reference or an array of them. Each must be an item or
// submenu that does not contain `container` (a menu inside itself would never end).
[[nodiscard]] std::expected<std::vector<std::shared_ptr<MenuEntry>>, std::string> items_to_add(
    const ResourceTable& table, const Args& args, std::string_view key,
    const MenuEntry& container) {
    auto value = TRY(args.required<json>(key));
    // A single reference is told apart from a list here. An array counts as a list unless it has
    // exactly two elements with a string second one, so [3, 4] means rids 3 and 4, while [3,
    // "Check"] is one reference.
    const json list = value.is_array() && !(value.size() == 2 && value[1].is_string())
                          ? value
                          : json::array({value});
    std::vector<std::shared_ptr<MenuEntry>> out;
    for (const auto& ref : list) {
        auto entry = TRY(item_reference(table, args, key, ref));
        // A top-level Menu is never accepted as an item, even if the check for a cycle would pass.
        if (entry->kind == MenuKind::Menu)
            return std::unexpected(args.invalid(key, "a menu cannot be an item of a menu"));
        // This rejects adding a submenu to itself or to anything inside it. For submenu A holding
        // B, adding A to B finds B inside A and fails.
        if (entry->is_container() && contains(*entry, &container))
            return std::unexpected(args.invalid(key, "a submenu cannot be put inside itself"));
        // Duplicates are not filtered, so one entry listed twice is added twice.
        out.push_back(std::move(entry));
    }
    return out;
}

[[nodiscard]] std::expected<std::shared_ptr<MenuEntry>, std::string> container_argument(
    const ResourceTable& table, const Args& args) {
    // Entries whose is_container() is false are rejected with an error naming their kind.
    auto entry = TRY(menu_entry_argument(table, args));
    if (!entry->is_container())
        return std::unexpected(
            args.invalid("rid", "a " + std::string(menu_kind_name(entry->kind)) + " has no items"));
    return entry;
}

// The entry, if its kind is one of `kinds`.
[[nodiscard]] std::expected<std::shared_ptr<MenuEntry>, std::string> entry_of_kind(
    const ResourceTable& table, const Args& args, std::initializer_list<MenuKind> kinds,
    std::string_view what) {
    auto entry = TRY(menu_entry_argument(table, args));
    // The error names what the kind lacks, for example "a Check has no icon".
    if (std::find(kinds.begin(), kinds.end(), entry->kind) == kinds.end())
        return std::unexpected(args.invalid("rid", "a " + std::string(menu_kind_name(entry->kind)) +
                                                       " has no " + std::string(what)));
    return entry;
}

[[nodiscard]] std::expected<std::string, std::string> predefined_kind(const Args& options) {
    auto item = TRY(options.required<json>("item"));
    // "Copy", or {"About": {...}} with the item's own options.
    std::string name;
    if (item.is_string()) {
        name = item.get<std::string>();
    } else if (item.is_object() && item.size() == 1) {
        // For a one-key object the key is the name; its value is not read here.
        name = item.begin().key();
    } else {
        return std::unexpected(options.invalid("item", "expected a predefined item name"));
    }
    // Matching is exact and case-sensitive, so "copy" is an unknown item.
    for (const auto& [known, text] : kPredefined)
        if (known == name) return name;
    return std::unexpected(options.invalid("item", "unknown predefined item `" + name + "`"));
}

// Gives the default text of a predefined item. The result is empty for Separator and for any name
// not in kPredefined.
std::string_view predefined_text(std::string_view name) {
    for (const auto& [known, text] : kPredefined)
        if (known == name) return text;
    return "";
}

// Creates one entry of any kind from `kind` and `options`, and returns [rid, id].
CommandResult menu_new(ResourceTable& table, const Args& args) {
    auto kind_name = TRY(args.required<std::string>("kind"));
    const auto kind = menu_kind_from_name(kind_name);
    if (!kind)
        return std::unexpected(args.invalid("kind", "unknown menu kind `" + kind_name + "`"));
    auto options = TRY(options_of(args));
    MenuEntry entry;
    entry.kind = *kind;
    auto id = TRY(options.optional<std::string>("id"));
    auto text = TRY(options.optional<std::string>("text"));
    auto enabled = TRY(options.optional<bool>("enabled"));
    auto checked = TRY(options.optional<bool>("checked"));
    auto accelerator = TRY(options.optional<std::string>("accelerator"));
    // An explicit empty id is refused, because add_entry replaces an empty id with the rid.
    if (id && id->empty()) return std::unexpected(options.invalid("id", "empty id"));
    entry.id = id.value_or("");
    entry.text = text.value_or("");
    // The defaults are enabled, unchecked, empty text and no accelerator.
    entry.enabled = enabled.value_or(true);
    entry.checked = checked.value_or(false);
    if (accelerator) {
        // The backend decides whether the accelerator is valid, and its message is passed through
        // unchanged.
        if (auto ok = backend::check_accelerator(*accelerator); !ok)
            return std::unexpected(options.invalid("accelerator", ok.error().message));
        entry.accelerator = *accelerator;
    }
    // `icon` is read only for the Icon kind; other kinds ignore the key.
    if (*kind == MenuKind::Icon && options.has("icon")) {
        auto icon = TRY(image_argument(table, options, "icon"));
        entry.icon = icon->image;
    }
    if (*kind == MenuKind::Predefined) {
        auto name = TRY(predefined_kind(options));
        entry.predefined = name;
        // An explicit text, even an empty one, overrides the predefined item's default text.
        if (!text) entry.text = std::string(predefined_text(name));
    }
    std::vector<std::shared_ptr<MenuEntry>> items;
    // The entry enters the table before its items are read, because items_to_add needs the held
    // container to check for cycles.
    auto held = add_entry(table, std::move(entry));
    if (held->is_container() && options.has("items")) {
        auto added = items_to_add(table, options, "items", *held);
        // If the items are invalid, the new container is closed first, so the error leaves no rid
        // behind; TRY then returns that error.
        if (!added) table.close(held->rid);  // no half-made container stays behind
        held->items = TRY(std::move(added));
    }
    return json::array({held->rid, held->id});
}

// Builds a standard menu bar of four submenus of predefined items, where every item is its own
// table entry. CloseWindow therefore exists as two separate entries. The menu's [rid, id] is
// returned.
CommandResult create_default(ResourceTable& table) {
    const auto predefined = [&](std::string_view name) {
        MenuEntry e;
        e.kind = MenuKind::Predefined;
        e.predefined = std::string(name);
        e.text = std::string(predefined_text(name));
        return add_entry(table, std::move(e));
    };
    // A submenu's items are added to the table before the submenu itself, so children get their
    // rids first.
    const auto submenu = [&](std::string text, std::initializer_list<std::string_view> names) {
        MenuEntry e;
        e.kind = MenuKind::Submenu;
        e.text = std::move(text);
        for (const auto name : names) e.items.push_back(predefined(name));
        return add_entry(table, std::move(e));
    };
    MenuEntry menu;
    menu.kind = MenuKind::Menu;
    menu.items.push_back(submenu("File", {"CloseWindow", "Separator", "Quit"}));
    menu.items.push_back(submenu(
        "Edit", {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "Separator", "SelectAll"}));
    menu.items.push_back(submenu("View", {"Fullscreen"}));
    menu.items.push_back(submenu("Window", {"Minimize", "Maximize", "Separator", "CloseWindow"}));
    auto held = add_entry(table, std::move(menu));
    return json::array({held->rid, held->id});
}

// `position` may equal `limit`, which means append. With 3 items, position 3 inserts at the end
// and position 4 fails.
[[nodiscard]] std::expected<std::size_t, std::string> position_argument(const Args& args,
                                                                        std::size_t limit) {
    auto position = TRY(args.required<std::uint64_t>("position"));
    if (position > limit)
        return std::unexpected(args.invalid("position", "position " + std::to_string(position) +
                                                            " is past the end (" +
                                                            std::to_string(limit) + " items)"));
    return static_cast<std::size_t>(position);
}

// Serves append, prepend and insert. The command name picks the spot, and any other name appends.
CommandResult add_items(const ResourceTable& table, const Args& args) {
    auto container = TRY(container_argument(table, args));
    // All references are checked before anything is inserted, so one bad reference leaves the
    // container unchanged.
    auto items = TRY(items_to_add(table, args, "items", *container));
    std::size_t at = container->items.size();
    if (args.command() == "prepend") {
        at = 0;
    } else if (args.command() == "insert") {
        auto position = TRY(position_argument(args, container->items.size()));
        at = position;
    }
    container->items.insert(container->items.begin() + static_cast<std::ptrdiff_t>(at),
                            items.begin(), items.end());
    return json();
}

// Searches depth-first, and the first match in item order wins. The container's own id is not
// compared.
const MenuEntry* find_by_id(const MenuEntry& container, std::string_view id) {
    for (const auto& item : container.items) {
        if (item->id == id) return item.get();
        if (item->is_container())
            if (const auto* found = find_by_id(*item, id)) return found;
    }
    return nullptr;
}

}  // namespace

// A value not in kKindNames is named "MenuItem".
std::string_view menu_kind_name(MenuKind kind) {
    for (const auto& [k, name] : kKindNames)
        if (k == kind) return name;
    return "MenuItem";
}

std::optional<MenuKind> menu_kind_from_name(std::string_view name) {
    for (const auto& [k, known] : kKindNames)
        if (known == name) return k;
    return std::nullopt;
}

// This is the {rid, kind, id} object the page gets from items, get and remove_at.
json MenuEntry::reference() const {
    return json{{"rid", rid}, {"kind", menu_kind_name(kind)}, {"id", id}};
}

std::expected<std::shared_ptr<MenuEntry>, std::string> menu_entry_argument(
    const ResourceTable& table, const Args& args) {
    auto rid = TRY(args.required<ResourceTable::Rid>("rid"));
    // A rid with no MenuEntry behind it is reported as missing.
    auto entry = table.get<MenuEntry>(rid);
    if (!entry)
        return std::unexpected(
            args.invalid("rid", "no menu or menu item has rid " + std::to_string(rid)));
    // Unlike item_reference, a kind mismatch here is reported on the "kind" key rather than the
    // reference's key.
    auto kind = TRY(args.optional<std::string>("kind"));
    if (kind && *kind != menu_kind_name(entry->kind))
        return std::unexpected(args.invalid("kind", "rid " + std::to_string(rid) + " is a " +
                                                        std::string(menu_kind_name(entry->kind)) +
                                                        ", not " + *kind));
    return entry;
}

namespace menu_commands {
namespace {

// Menu is the only kind without text.
constexpr std::initializer_list<MenuKind> kTexts = {
    MenuKind::Submenu, MenuKind::MenuItem, MenuKind::Check, MenuKind::Icon, MenuKind::Predefined};
// Menu and Predefined have no enabled state.
constexpr std::initializer_list<MenuKind> kEnables = {MenuKind::Submenu, MenuKind::MenuItem,
                                                      MenuKind::Check, MenuKind::Icon};
// Only plain, check and icon items take accelerators.
constexpr std::initializer_list<MenuKind> kAccelerators = {MenuKind::MenuItem, MenuKind::Check,
                                                           MenuKind::Icon};

}  // namespace

CommandResult new_menu(ResourceTable& table, const Args& args) {
    return menu_new(table, args);
}

CommandResult create_default(ResourceTable& table, const Args&) {
    return detail::create_default(table);
}

CommandResult add_items(ResourceTable& table, const Args& args) {
    return detail::add_items(table, args);
}

// Lists direct items only; nested entries are not included.
CommandResult items(ResourceTable& table, const Args& args) {
    auto container = TRY(container_argument(table, args));
    json list = json::array();
    for (const auto& item : container->items) list.push_back(item->reference());
    return list;
}

CommandResult get(ResourceTable& table, const Args& args) {
    auto container = TRY(container_argument(table, args));
    auto id = TRY(args.required<std::string>("id"));
    const auto* found = find_by_id(*container, id);
    // The result is null when no entry at any depth has the id.
    return found ? found->reference() : json();
}

CommandResult remove(ResourceTable& table, const Args& args) {
    auto container = TRY(container_argument(table, args));
    auto ref = TRY(args.required<json>("item"));
    auto item = TRY(item_reference(table, args, "item", ref));
    auto& items = container->items;
    // Matches by identity among direct items only, and only the first occurrence is removed.
    const auto found = std::find(items.begin(), items.end(), item);
    if (found == items.end())
        return std::unexpected(args.invalid(
            "item", "rid " + std::to_string(item->rid) + " is not an item of this menu"));
    items.erase(found);
    return json();
}

CommandResult remove_at(ResourceTable& table, const Args& args) {
    auto container = TRY(container_argument(table, args));
    auto position = TRY(args.required<std::uint64_t>("position"));
    auto& items = container->items;
    // A position past the end is not an error: nothing is removed and null is returned.
    if (position >= items.size()) return json();
    // The entry is held before erasing, so its reference can still be built afterwards.
    auto removed = items[position];
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(position));
    return removed->reference();
}

CommandResult text(ResourceTable& table, const Args& args) {
    auto entry = TRY(entry_of_kind(table, args, kTexts, "text"));
    return json(entry->text);
}

CommandResult set_text(ResourceTable& table, const Args& args) {
    auto entry = TRY(entry_of_kind(table, args, kTexts, "text"));
    auto text = TRY(args.required<std::string>("text"));
    entry->text = std::move(text);
    return json();
}

CommandResult is_enabled(ResourceTable& table, const Args& args) {
    auto entry = TRY(entry_of_kind(table, args, kEnables, "enabled state"));
    return json(entry->enabled);
}

CommandResult set_enabled(ResourceTable& table, const Args& args) {
    auto entry = TRY(entry_of_kind(table, args, kEnables, "enabled state"));
    auto enabled = TRY(args.required<bool>("enabled"));
    entry->enabled = enabled;
    return json();
}

CommandResult is_checked(ResourceTable& table, const Args& args) {
    auto entry = TRY(entry_of_kind(table, args, {MenuKind::Check}, "checked state"));
    return json(entry->checked);
}

CommandResult set_checked(ResourceTable& table, const Args& args) {
    auto entry = TRY(entry_of_kind(table, args, {MenuKind::Check}, "checked state"));
    auto checked = TRY(args.required<bool>("checked"));
    entry->checked = checked;
    return json();
}

CommandResult set_accelerator(ResourceTable& table, const Args& args) {
    auto entry = TRY(entry_of_kind(table, args, kAccelerators, "accelerator"));
    // An absent accelerator clears the current one.
    auto accelerator = TRY(args.optional<std::string>("accelerator"));
    if (accelerator) {
        if (auto ok = backend::check_accelerator(*accelerator); !ok)
            return std::unexpected(args.invalid("accelerator", ok.error().message));
    }
    entry->accelerator = std::move(accelerator);
    return json();
}

CommandResult set_icon(ResourceTable& table, const Args& args) {
    auto entry = TRY(entry_of_kind(table, args, {MenuKind::Icon}, "icon"));
    // Without an `icon` key the icon is cleared. A given key must be the rid of an image.
    if (!args.has("icon")) {
        entry->icon.reset();
    } else {
        auto icon = TRY(image_argument(table, args, "icon"));
        entry->icon = icon->image;
    }
    return json();
}

}  // namespace menu_commands

}  // namespace casement::detail
