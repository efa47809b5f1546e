// Installing an update on Linux: the verified executable replaces the running one atomically.
// The running process keeps its mapping of the old file; the new one is used from the next start.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>
#include <sys/descriptor.hpp>
#include <sys/files.hpp>

#include "casement/updater.hpp"

namespace casement::updater {
namespace {

std::string os_error(std::string_view what, const std::filesystem::path& path, sys::Error error) {
    return fmt::format("{} {}: {}", what, path.string(), error.description());
}

// The ELF identity of the programs this build runs: its word size, byte order and machine.
#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kMachine = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kMachine = EM_ARM;
#elif defined(__riscv)
constexpr std::uint16_t kMachine = EM_RISCV;
#else
#error "the ELF machine of this target is not known"
#endif
constexpr std::uint8_t kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr std::uint8_t kData =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
using Ehdr = std::conditional_t<sizeof(void*) == 8, Elf64_Ehdr, Elf32_Ehdr>;

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// What `bytes` are, when they are not a program of this machine: "a zip archive", ...
std::optional<std::string> not_a_program(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return "an empty file";
    static constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
        {"PK\x03\x04", "a zip archive"},
        {"PK\x05\x06", "a zip archive"},
        {"\xfd\x37zXZ", "an xz archive"},
        {"BZh", "a bzip2 archive"},
        {"\x28\xb5\x2f\xfd", "a zstd archive"},
        {"\x1f\x8b", "a gzip archive"},
        {"#!", "a script"},
    };
    for (const auto& [magic, what] : kKnown)
        if (starts_with(bytes, magic)) return std::string(what);
    if (!starts_with(bytes, ELFMAG)) return "an unknown format";
    if (bytes.size() < sizeof(Ehdr)) return "a truncated ELF file";
    if (bytes[EI_CLASS] != kClass)
        return bytes[EI_CLASS] == ELFCLASS32 ? "a 32-bit ELF file" : "a 64-bit ELF file";
    if (bytes[EI_DATA] != kData) return "an ELF file of the other byte order";
    Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    // Programs are executables, or shared objects when they are position-independent.
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN)
        return fmt::format("an ELF file that is not a program (type {})", header.e_type);
    if (header.e_machine != kMachine)
        return fmt::format("an ELF file for machine {}", header.e_machine);
    // A library has no entry point; a program, position-independent or not, has one.
    if (header.e_entry == 0) return "an ELF file without an entry point (a library)";
    return std::nullopt;
}

}  // namespace

std::expected<void, std::string> check_executable(std::span<const std::uint8_t> bytes) {
    if (const auto what = not_a_program(bytes))
        return std::unexpected(
            fmt::format("the update is not an executable for this machine ({}): it is {}",
                        build_arch(), *what));
    return {};
}

std::expected<void, std::string> replace_executable(std::span<const std::uint8_t> bytes,
                                                    const std::filesystem::path& target) {
    if (bytes.empty()) return std::unexpected("the update is empty");
    if (auto ok = check_executable(bytes); !ok) return ok;
    if (target.filename().empty())
        return std::unexpected("invalid executable path " + target.string());

    const auto folder =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const sys::FileDescriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return std::unexpected(
            os_error("cannot create a temporary file in", folder, sys::Error::last()));
    }
    const std::string name = target.filename().native();
    sys::ReplaceOptions options;
    options.temporary_name = [&] { return "." + name + ".update-" + sys::random_suffix(); };
    // Executable whatever the umask: the program is started from this file.
    options.mode = 0755;
    options.umask = sys::ReplaceOptions::Umask::Ignored;
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto replaced = sys::replace_file(dir.get(), name, content, options);
    if (!replaced) {
        using Step = sys::ReplaceError::Step;
        const auto& failure = replaced.error();
        const auto temporary = folder / failure.temporary;
        switch (failure.step) {
            case Step::Create:
                return std::unexpected(
                    os_error("cannot create a temporary file in", folder, failure.error));
            case Step::Mode:
                return std::unexpected(
                    os_error("cannot make executable", temporary, failure.error));
            case Step::Flush:
                return std::unexpected(os_error("cannot sync", temporary, failure.error));
            case Step::Write:
            case Step::Close:
                return std::unexpected(os_error("cannot write", temporary, failure.error));
            case Step::Rename:
                break;
        }
        return std::unexpected(os_error("cannot replace", target, failure.error));
    }
    // The rename is durable only once the folder is flushed.
    if (replaced->folder_flush) {
        return std::unexpected(
            os_error("installed, but cannot sync the folder", folder, *replaced->folder_flush));
    }
    return {};
}

std::expected<void, std::string> install_update(const Release& release,
                                                std::span<const std::uint8_t> bytes,
                                                const SemVer& current,
                                                const std::filesystem::path& target) {
    // A signed manifest of an old release must not take the program back to it.
    if (compare(release.version, current) <= 0)
        return std::unexpected(
            fmt::format("the update's version {} is not newer than the running version {}",
                        release.version_text, current.to_string()));
    return replace_executable(bytes, target);
}

}  // namespace casement::updater
