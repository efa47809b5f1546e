// Semantic versions on any bytes, split at line feeds into up to three versions. A version that
// parses is written back as the very text it came from; precedence is a total order (reflexive,
// antisymmetric, transitive) in which build metadata does not count.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../check.hpp"
#include "casement/context.hpp"

namespace {

using casement::SemVer;

int sign(int c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = as_text(data, size);
    std::vector<SemVer> versions;
    for (int i = 0; i < 3; ++i) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        if (const auto v = SemVer::parse(line)) {
            FUZZ_CHECK(v->to_string() == line, "`%s` is written `%s`", std::string(line).c_str(),
                       v->to_string().c_str());
            SemVer without_build = *v;
            without_build.build.clear();
            FUZZ_CHECK(compare(*v, without_build) == 0, "build metadata counted in `%s`",
                       std::string(line).c_str());
            versions.push_back(*v);
        }
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    for (const auto& a : versions) {
        FUZZ_CHECK(compare(a, a) == 0, "`%s` differs from itself", a.to_string().c_str());
        for (const auto& b : versions) {
            FUZZ_CHECK(sign(compare(a, b)) == -sign(compare(b, a)),
                       "`%s` and `%s` not antisymmetric", a.to_string().c_str(),
                       b.to_string().c_str());
            for (const auto& c : versions) {
                if (compare(a, b) <= 0 && compare(b, c) <= 0)
                    FUZZ_CHECK(compare(a, c) <= 0, "`%s` <= `%s` <= `%s` not transitive",
                               a.to_string().c_str(), b.to_string().c_str(), c.to_string().c_str());
            }
        }
    }
    return 0;
}
