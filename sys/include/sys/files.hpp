// Whole reads and writes, folders made and flushed, and the atomic replace of a file.
//
// Every function runs on the calling thread and keeps no state; failures are values.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "sys/error.hpp"

namespace sys {

// Reads `fd` from its current offset to its end, resuming after EINTR. More than `limit` bytes
// fail with EFBIG; memory running out fails with ENOMEM.
Result<std::string> read_all(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Writes all `size` bytes at `data` to `fd`, resuming after EINTR and short writes (a write that
// takes no byte at all fails with EIO). `written`, when given, is set to the number of bytes
// that reached the descriptor, on failure too.
Result<void> write_all(int fd, const void* data, std::size_t size,
                       std::size_t* written = nullptr) noexcept;
inline Result<void> write_all(int fd, std::string_view bytes,
                              std::size_t* written = nullptr) noexcept {
    return write_all(fd, bytes.data(), bytes.size(), written);
}

// Makes the folder `path` and any missing folder above it, each with `mode` less the umask.
// A folder that is there already is success; anything else in the way fails (ENOTDIR).
Result<void> make_folders(const std::string& path, mode_t mode = 0777);

// Flushes the entries of the folder `folder` (a rename inside it, say) to disk. `folder` may be
// an O_PATH descriptor: the folder is opened again for reading, which needs read permission.
// File systems that cannot flush a folder say so (EINVAL, ENOTSUP); there is nothing more to do
// on those, which is success.
Result<void> flush_folder(int folder);

// `length` characters of [A-Za-z0-9] from the system's random source, for names that must not
// collide (the creation that uses them is exclusive all the same).
std::string random_suffix(std::size_t length = 6);

// How a replace makes its new file.
struct ReplaceOptions {
    // Gives the temporary file's name in the folder (required). Called again for another name
    // when one is taken (EEXIST), up to 100 times.
    std::function<std::string()> temporary_name;
    // The new file's permission bits, and whether the umask takes some away (a note, made as any
    // file the user makes) or not (a program that must stay executable whatever the umask).
    mode_t mode = 0666;
    enum class Umask { Applies, Ignored } umask = Umask::Applies;
};

struct Replaced {
    struct stat metadata {};  // the new file's, taken before the rename: what the name now holds
    // Why the folder could not be flushed after the rename, when it could not: the file has been
    // replaced, only less durably should the system crash soon.
    std::optional<Error> folder_flush;
};

struct ReplaceError {
    enum class Step {
        Create,  // making the temporary file
        Mode,    // setting its exact mode (Umask::Ignored)
        Write,   // writing the content
        Flush,   // flushing the data to disk
        Close,   // closing it (a late write error)
        Rename,  // renaming it over the target
    };
    Step step;
    Error error;
    std::string temporary;  // the temporary file's name; empty when it was never made
};

// Replaces the file `name` in the open folder `folder` (any descriptor of it, O_PATH too) with
// `content`, or creates it: the content goes to a new temporary file in the same folder (made
// with O_EXCL, so a link planted under its name is never followed), is flushed to disk (fsync:
// data and metadata), and the file is renamed over `name`; then the folder is flushed. After a
// crash `name` holds either its old content or the whole new one. A failure up to the rename
// removes the temporary file and leaves `name` as it was. Once renamed, the replace has
// happened: a folder flush that fails then is reported in Replaced::folder_flush, not as an
// error.
Result<Replaced, ReplaceError> replace_file(int folder, const std::string& name,
                                            std::string_view content,
                                            const ReplaceOptions& options);

}  // namespace sys
