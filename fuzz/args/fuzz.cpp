// The argument getters of the built-in plug-ins on any JSON object, and on numbers made from
// raw double bit patterns (every boundary, infinities and NaN among them). A getter that gives
// an integer gives exactly the number the page sent; one that refuses says why.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "../check.hpp"
#include "plugins/command_args.hpp"

namespace {

using casement::detail::Args;
using nlohmann::json;

// Whether `got` is the very number that `value` holds.
template <class T>
bool same_number(T got, const json& value) {
    if (value.is_number_unsigned()) return std::cmp_equal(got, value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::cmp_equal(got, value.get<std::int64_t>());
    // A float: `got` converts back to it exactly. Every double beyond 2^53 is an integer and
    // every 64-bit integer is exact in long double, so this comparison rounds nothing.
    return static_cast<long double>(got) == static_cast<long double>(value.get<double>());
}

// The member `key` of the arguments, null when absent.
const json& member(const Args& args, const std::string& key) {
    static const json null;
    const auto found = args.object().find(key);
    return found == args.object().end() ? null : *found;
}

template <class T>
void check_integer(const Args& args, const std::string& key, const char* type) {
    const auto got = args.optional<T>(key);
    const json& value = member(args, key);
    if (!got) {
        FUZZ_CHECK(got.error().starts_with("invalid args `" + key + "` for command `fuzz`: "),
                   "%s: %s", type, got.error().c_str());
        return;
    }
    if (!*got) {
        FUZZ_CHECK(value.is_null(), "%s: no value for %s", type, value.dump().c_str());
        return;
    }
    FUZZ_CHECK(value.is_number() && same_number(**got, value), "%s: %s gave %s", type,
               value.dump().c_str(), std::to_string(**got).c_str());
}

void check_all(const Args& args, const std::string& key) {
    check_integer<std::uint64_t>(args, key, "u64");
    check_integer<std::int64_t>(args, key, "i64");
    check_integer<std::uint32_t>(args, key, "u32");
    check_integer<std::int32_t>(args, key, "i32");
    check_integer<std::uint8_t>(args, key, "u8");
    const json& value = member(args, key);
    if (const auto d = args.optional<double>(key); d && *d)
        FUZZ_CHECK(std::isfinite(**d) && **d == value.get<double>(), "double: %s",
                   value.dump().c_str());
    if (const auto s = args.optional<std::string>(key); s && *s)
        FUZZ_CHECK(value.is_string() && **s == value.get<std::string>(), "string");
    if (const auto b = args.optional<bool>(key); b && *b)
        FUZZ_CHECK(value.is_boolean() && **b == value.get<bool>(), "bool");
    (void)args.required<json>(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = as_text(data, size);
    const json parsed = json::parse(text, nullptr, false);
    if (parsed.is_object()) {
        const Args args("fuzz", parsed);
        int checked = 0;
        for (const auto& [key, value] : parsed.items())
            if (checked++ < 8) check_all(args, key);
        check_all(args, "absent");
    }
    // The first 32 bytes as four doubles, each with its nearest neighbours.
    json numbers = json::object();
    for (std::size_t i = 0; i + 8 <= size && i < 32; i += 8) {
        double d = 0;
        std::memcpy(&d, data + i, 8);
        numbers["d" + std::to_string(i)] = d;
        numbers["u" + std::to_string(i)] = std::nextafter(d, INFINITY);
        numbers["l" + std::to_string(i)] = std::nextafter(d, -INFINITY);
    }
    const Args args("fuzz", numbers);
    for (const auto& [key, value] : numbers.items()) check_all(args, key);
    return 0;
}
