// The single-file commands (read, write, delete) and the file-system steps they share with push.
//
// All functions run on the calling thread, keep no state and never throw; every failure is a
// TolvaneError value. Operating-system errors pass through TolvaneError::from unchanged.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <sys/descriptor.hpp>

#include "error.hpp"
#include "path.hpp"
#include "records.hpp"

namespace tolvane {

// Reads the file that `rel_path` names inside the vault as strict UTF-8 text, with its
// modification time and content hash, and stores that hash in the hash cache under (vault root,
// `rel_path` as given). Invalid UTF-8 fails with InvalidArgs "utf8: " + utf8_fault's text and
// leaves the cache alone. The content is returned byte for byte (a byte-order mark stays).
// A FIFO, a socket or a device fails at once with Io "not a regular file".
Result<ReadFileResult> read_file(std::string_view vault_path, std::string_view rel_path);

// Replaces or creates the file atomically: missing parent folders are made, the content goes to
// a temporary sibling (see temporary_path) that is flushed to disk and renamed over the target,
// and the folder is flushed after the rename, so after a crash the target holds either the old
// or the complete new content. A folder target fails with the is-a-directory Io error before
// anything is made. A failed write removes its temporary file and leaves the target unchanged.
// Once renamed the write has succeeded: a folder flush that fails then is only logged.
// The hash of `content` as sent is stored in the hash cache under (vault root, rel_path).
Result<WriteFileResult> write_file(const WriteFileArgs& args);

// Removes the file when it is there (following links: a link to a file removes the file); a
// missing target is success. The cache entry (vault root, rel_path) is dropped either way
// unless the removal itself failed.
Result<void> delete_file(const DeleteFileArgs& args);

// ---- pieces shared with push and the listing, exposed for them and for tests ----

// The decoder's description of the first fault when `bytes` is not strict UTF-8 (overlong
// forms, surrogates and values above U+10FFFF are faults), or nothing for valid text:
//   "invalid utf-8 sequence of N bytes from index I"
//   "incomplete utf-8 byte sequence from index I"
// I is the number of valid bytes before the faulty sequence (the index of its first byte). N
// (1 to 3) is the length of the longest start of the sequence that could still have begun a
// valid character: a bad lead byte or a bad second byte gives 1, a bad third byte 2, a bad
// fourth byte 3. "Incomplete" means the bytes end inside a sequence that was valid so far.
std::optional<std::string> utf8_fault(std::string_view bytes);

// The temporary sibling of `target` used by write_file: the final name's extension (the text
// after its last ".", when that "." is not the name's first character) is replaced by itself
// followed by ".tmp." and `unique`; a name without an extension, or with one that is not UTF-8,
// gets "..tmp." + unique. 'note.md' -> 'note.md.tmp.U', 'README' -> 'README..tmp.U'.
std::string temporary_path(std::string_view target, std::string_view unique);

// The error for a name that is a FIFO, a socket or a device where a file is expected.
inline IoError not_a_regular_file() {
    return IoError::custom("not a regular file");
}

// Opens the regular file `name` in the folder `folder` (a descriptor) with `flags` (the access
// mode, and O_CREAT / O_TRUNC for a write), never following a link and never blocking: a FIFO,
// a socket or a device fails with not_a_regular_file() before it is opened (and again after,
// should one have taken the name meanwhile), a folder with EISDIR, a symbolic link with ELOOP.
// A file that O_CREAT makes gets mode 0666 less the umask.
[[nodiscard]] std::expected<sys::FileDescriptor, IoError> open_regular(int folder,
                                                                       const std::string& name,
                                                                       int flags);

// Removes the target as a file when it is there. A missing target, a folder on the way that is
// missing, and a symbolic link that is left unresolved (a broken one) are no error and nothing
// is removed; a folder fails with EISDIR.
Result<void> remove_in_vault(const VaultEntry& target);

}  // namespace tolvane
