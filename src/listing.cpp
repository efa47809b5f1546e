#include "listing.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <casement/log.hpp>
#include <sys/descriptor.hpp>
#include <sys/try.hpp>
#include <walk/walk.hpp>

#include "files.hpp"
#include "hash.hpp"
#include "logging.hpp"
#include "path.hpp"
#include "utf8.hpp"
#include "vaults.hpp"

namespace tolvane {
namespace {

// The state of a file that a listing lists: modification time and size.
struct FileState {
    std::int64_t mtime;
    std::uint64_t size;
};

// Whether two metadata of one open file describe the same content: a write changes the size or
// the modification time, and a program that sets the time back after writing changes the
// status-change time.
bool same_content(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A file that changes while it is read is read again, this many times in all; then it is left
// out as "temporarily unavailable".
constexpr int kReadAttempts = 3;

// A read buffer reused across files, so that a listing allocates only when a file is larger
// than any before it (and never zero-fills).
class ReadBuffer {
  public:
    std::string_view view() const { return {data_.get(), size_}; }

    enum class Read : std::uint8_t { whole, oversized };

    // Reads the file `name` in `dir_fd` whole and gives the state of what was read in `state`:
    // the opened descriptor's metadata, checked again after the read. That may differ from the
    // metadata the listing read by name (the file was replaced or written since); the bytes
    // belong to the descriptor's. A file above the size bound by its descriptor is not read.
    // Non-blocking, and only a regular file: a FIFO that took the name after its metadata was
    // read must not stop the listing.
    std::expected<Read, IoError> read_whole(int dir_fd, const char* name, FileState& state,
                                            const ListingOptions& options,
                                            std::string_view rel_path) {
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            size_ = 0;
            if (options.reading) options.reading(ReadStep::before_open, rel_path);
            const sys::FileDescriptor fd(
                ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
            if (!fd.valid()) return std::unexpected(IoError::from_errno(errno));
            struct stat before;
            if (::fstat(fd.get(), &before) != 0) return std::unexpected(IoError::from_errno(errno));
            if (!S_ISREG(before.st_mode)) return std::unexpected(not_a_regular_file());
            if (options.reading) options.reading(ReadStep::opened, rel_path);
            const auto size = static_cast<std::uint64_t>(before.st_size);
            if (size > kMaxListedFileBytes) return Read::oversized;
            reserve(size);
            while (size_ < size) {
                const ssize_t n = ::read(fd.get(), data_.get() + size_, size - size_);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return std::unexpected(IoError::from_errno(errno));
                }
                if (n == 0) break;
                size_ += static_cast<std::size_t>(n);
            }
            struct stat after;
            if (::fstat(fd.get(), &after) != 0) return std::unexpected(IoError::from_errno(errno));
            if (size_ == size && same_content(before, after)) {
                state = FileState{mtime_ms(before), size};
                return Read::whole;
            }
        }
        return std::unexpected(IoError::from_errno(EAGAIN));
    }

  private:
    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// ---- the work on the files, in batches ----

// A folder of the walk, held by the batches of its files: a duplicate of the walker's
// descriptor, which is valid only during a visitor call. The last holder closes it.
using SharedFolder = std::shared_ptr<const sys::FileDescriptor>;

// A problem with one file, logged in walk order when the listing is done.
struct Warning {
    enum class Kind : std::uint8_t { metadata, rel_path, read };
    Kind kind;
    std::uint32_t file;  // index in the batch
    IoError error;       // what failed (metadata, read)
};

// Files of the walk in walk order, worked on by one thread at a time: their metadata, the
// cache, and on a miss the read and the hash. What that gives stays in the batch until the
// listing collects it.
struct Batch {
    struct File {
        std::uint32_t offset;       // of the relative path in `paths`
        std::uint32_t length;       // of the relative path; it ends with the name
        std::uint32_t name_length;  // the name is followed by a NUL in `paths`
        std::uint32_t folder;       // index in `folder_fds`
    };
    enum class Stage : std::uint8_t { open, queued, running, done, failed };

    std::string_view rel_path(const File& file) const {
        return {paths.data() + file.offset, file.length};
    }
    const char* name(const File& file) const {
        return paths.data() + file.offset + file.length - file.name_length;
    }

    std::string paths;  // each file's relative path, then a NUL
    std::vector<File> files;
    std::vector<int> folder_fds;
    std::vector<SharedFolder> folders;  // what keeps `folder_fds` open; released when done

    std::vector<FileEntry> listed;  // the listed files, in walk order
    std::vector<Warning> warnings;  // in walk order
    Stage stage = Stage::open;      // guarded by the Workers' mutex while workers run
};

// What a thread reuses from one batch to the next.
struct Scratch {
    ReadBuffer buffer;
    std::vector<HashCache::Lookup> lookups;
    std::vector<HashCache::Store> stores;
    std::vector<std::uint32_t> file_of;  // for each listed entry, its file's index in the batch
    std::vector<bool> keep;              // for each listed entry: still listed after the reads
};

// The listing's work on the files of `batch`, on whichever thread takes it: each file's metadata,
// the cache lookups of the batch in one lock period, on a miss the read and the hash, then the
// stores of the batch in one lock period. Starts afresh, so that a batch whose thread failed
// part way can be done again.
void process(Batch& batch, const std::string& root, Scratch& scratch,
             const ListingOptions& options) {
    batch.listed.clear();
    batch.warnings.clear();
    scratch.file_of.clear();
    batch.listed.reserve(batch.files.size());
    for (std::uint32_t i = 0; i < batch.files.size(); ++i) {
        const Batch::File& file = batch.files[i];
        const std::string_view rel_path = batch.rel_path(file);
        struct stat metadata;
        if (::fstatat(batch.folder_fds[file.folder], batch.name(file), &metadata,
                      AT_SYMLINK_NOFOLLOW) != 0) {
            batch.warnings.push_back({Warning::Kind::metadata, i, IoError::from_errno(errno)});
            continue;
        }
        // No longer a regular file (replaced since the walk saw it): not listed, as any other.
        if (!S_ISREG(metadata.st_mode)) continue;
        if (check_utf8(rel_path)) {
            batch.warnings.push_back({Warning::Kind::rel_path, i, {}});
            continue;
        }
        const auto size = static_cast<std::uint64_t>(metadata.st_size);
        if (size > kMaxListedFileBytes) continue;
        FileEntry& entry = batch.listed.emplace_back(
            FileEntry{std::string(rel_path), mtime_ms(metadata), size, {}});
        entry.content_hash.reserve(16);  // a hit then copies without allocating under the lock
        scratch.file_of.push_back(i);
    }

    scratch.lookups.clear();
    for (FileEntry& entry : batch.listed)
        scratch.lookups.push_back(
            {entry.path, entry.mtime_ms, entry.size_bytes, &entry.content_hash});
    hash_cache_get_many(root, scratch.lookups);

    scratch.stores.clear();
    scratch.keep.assign(batch.listed.size(), true);
    bool any_left_out = false;
    for (std::size_t k = 0; k < batch.listed.size(); ++k) {
        if (scratch.lookups[k].hit) continue;
        FileEntry& entry = batch.listed[k];
        const std::uint32_t i = scratch.file_of[k];
        const Batch::File& file = batch.files[i];
        FileState state{entry.mtime_ms, entry.size_bytes};
        const auto read = scratch.buffer.read_whole(batch.folder_fds[file.folder], batch.name(file),
                                                    state, options, entry.path);
        if (!read || *read == ReadBuffer::Read::oversized) {
            if (!read) batch.warnings.push_back({Warning::Kind::read, i, read.error()});
            scratch.keep[k] = false;
            any_left_out = true;
            continue;
        }
        entry.content_hash = content_hash(scratch.buffer.view());
        entry.mtime_ms = state.mtime;
        entry.size_bytes = state.size;
        scratch.stores.push_back({entry.path, state.mtime, state.size, entry.content_hash});
    }
    hash_cache_put_many(root, scratch.stores);

    if (any_left_out) {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < batch.listed.size(); ++k) {
            if (!scratch.keep[k]) continue;
            if (kept != k) batch.listed[kept] = std::move(batch.listed[k]);
            ++kept;
        }
        batch.listed.resize(kept);
    }
    // Read warnings came after the metadata ones; a batch logs in walk order.
    std::stable_sort(batch.warnings.begin(), batch.warnings.end(),
                     [](const Warning& a, const Warning& b) { return a.file < b.file; });
    batch.folders.clear();
}

// Worker threads that take batches while the listing's own thread walks. That thread never
// waits for a batch nobody works on: it takes queued batches itself when too many are under
// way, and at the end; a worker whose work throws gives up and hands its batch back, to be done
// again by the listing's thread. A worker that cannot be started is simply missing.
class Workers {
  public:
    Workers(std::size_t wanted, const std::string& root, const ListingOptions& options)
        : wanted_(wanted), root_(root), options_(options) {}

    ~Workers() {
        {
            std::lock_guard lock(mutex_);
            finishing_ = true;
            queue_.clear();  // only on the way out of a failed listing
        }
        work_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Hands a full batch over; the threads are started by the first one. Without workers, or
    // with too many batches under way, the caller works on one itself (the oldest queued) or,
    // when every one under way is being worked on, waits for one of them to be done.
    void submit(Batch& batch, Scratch& own) {
        if (!started_) start();
        if (threads_.empty()) return do_here(batch, own);
        std::unique_lock lock(mutex_);
        while (under_way_ >= window_) {
            if (!take_one(lock, own)) done_.wait(lock);
        }
        batch.stage = Batch::Stage::queued;
        queue_.push_back(&batch);
        ++under_way_;
        lock.unlock();
        work_.notify_one();
    }

    // When this returns, every batch handed over is done or failed; the caller works on what is
    // still queued, then waits for those being worked on.
    void finish(Scratch& own) {
        std::unique_lock lock(mutex_);
        finishing_ = true;
        work_.notify_all();
        while (under_way_ > 0) {
            if (!take_one(lock, own)) done_.wait(lock);
        }
        lock.unlock();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    bool started() const { return started_; }

    void do_here(Batch& batch, Scratch& own) {
        process(batch, root_, own, options_);
        batch.stage = Batch::Stage::done;
    }

  private:
    void start() {
        started_ = true;
        try {
            threads_.reserve(wanted_);
            for (std::size_t i = 0; i < wanted_; ++i) {
                if (options_.starting_worker) options_.starting_worker();
                threads_.emplace_back([this] { run(); });
            }
        } catch (...) {  // NOLINT(bugprone-empty-catch): no more threads is no failure
            // Fewer threads (or none): the listing's own thread does the rest.
        }
        window_ = 3 * threads_.size();
    }

    // Works on the oldest queued batch, on the caller's thread; false when none is queued.
    bool take_one(std::unique_lock<std::mutex>& lock, Scratch& own) {
        if (queue_.empty()) return false;
        Batch* batch = queue_.front();
        queue_.pop_front();
        batch->stage = Batch::Stage::running;
        lock.unlock();
        process(*batch, root_, own, options_);
        lock.lock();
        batch->stage = Batch::Stage::done;
        --under_way_;
        return true;
    }

    void run() noexcept {
        Scratch scratch;
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return !queue_.empty() || finishing_; });
            if (queue_.empty()) return;
            Batch* batch = queue_.front();
            queue_.pop_front();
            batch->stage = Batch::Stage::running;
            lock.unlock();
            bool failed = false;
            try {
                process(*batch, root_, scratch, options_);
            } catch (...) {
                failed = true;
            }
            lock.lock();
            batch->stage = failed ? Batch::Stage::failed : Batch::Stage::done;
            --under_way_;
            done_.notify_all();
            if (failed) return;
        }
    }

    const std::size_t wanted_;
    const std::string& root_;
    const ListingOptions& options_;
    bool started_ = false;
    std::size_t window_ = 0;  // batches under way at most
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable work_;  // to workers: a batch is queued, or the listing finishes
    std::condition_variable done_;  // to the listing's thread: a batch is done or failed
    std::deque<Batch*> queue_;      // guarded by mutex_
    std::size_t under_way_ = 0;     // queued or being worked on by a worker; guarded by mutex_
    bool finishing_ = false;        // guarded by mutex_
};

// A batch holds the files of at most this many folders, so that the descriptors held by
// batches under way stay few.
constexpr std::size_t kFoldersPerBatch = 2;

// The last descriptors the process may open are left to reading files and to the walker: a
// folder is not held for the batches when its duplicate would be one of them.
constexpr rlim_t kSpareDescriptors = 32;

// A duplicate of the walker's folder descriptor `fd` for the batches, or null when none can be
// made within `limit` (the process's descriptor limit).
SharedFolder hold_folder(int fd, rlim_t limit) {
    sys::FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) return nullptr;
    // Descriptors are given lowest first: every one below the copy is in use.
    if (limit != RLIM_INFINITY && static_cast<rlim_t>(copy.get()) + kSpareDescriptors >= limit)
        return nullptr;
    return std::make_shared<const sys::FileDescriptor>(std::move(copy));
}

rlim_t descriptor_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return RLIM_INFINITY;
    return limit.rlim_cur;
}

}  // namespace

std::size_t default_listing_workers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 1 ? 0 : std::min<std::size_t>(cores - 1, kMaxListingWorkers);
}

Result<ListFilesResult> list_files(std::string_view vault_path) {
    return list_files(vault_path, ListingOptions{});
}

Result<ListFilesResult> list_files(std::string_view vault_path, const ListingOptions& options) {
    const std::string root = TRY(validate_chosen_vault(vault_path));

    try {
        const std::size_t batch_files = std::max<std::size_t>(options.batch_files, 1);
        std::vector<std::unique_ptr<Batch>> batches;  // in walk order
        Scratch own;                                  // the listing's thread's
        Workers workers(options.workers, root, options);
        Batch* current = nullptr;
        const rlim_t limit = descriptor_limit();

        // The folder of the last file: which descriptor the walker gave, its path, our duplicate
        // and its index in the current batch (none when the batch does not hold it yet).
        int walker_fd = -1;
        std::string folder_path;
        SharedFolder folder;
        std::optional<std::uint32_t> folder_in_batch;

        const auto new_batch = [&] {
            if (current != nullptr) workers.submit(*current, own);
            current = batches.emplace_back(std::make_unique<Batch>()).get();
            current->files.reserve(batch_files);
            folder_in_batch.reset();
        };
        const auto add = [&](Batch& batch, const walk::Entry& entry, std::uint32_t folder_index) {
            batch.files.push_back({static_cast<std::uint32_t>(batch.paths.size()),
                                   static_cast<std::uint32_t>(entry.rel_path.size()),
                                   static_cast<std::uint32_t>(entry.name.size()), folder_index});
            batch.paths.append(entry.rel_path);
            batch.paths.push_back('\0');
        };

        const auto visit = [&](const walk::Entry& entry) {
            if (entry.kind != walk::Kind::file) return walk::Next::proceed;
            const std::string_view parent =
                entry.rel_path.substr(0, entry.rel_path.size() - entry.name.size());
            if (entry.dir_fd != walker_fd || parent != folder_path) {
                walker_fd = entry.dir_fd;
                folder_path.assign(parent);
                folder = hold_folder(entry.dir_fd, limit);
                folder_in_batch.reset();
            }
            if (!folder) {
                // Short of descriptors: this file is done here and now, in the walker's folder.
                new_batch();
                add(*current, entry, 0);
                current->folder_fds.push_back(entry.dir_fd);
                workers.do_here(*current, own);
                current = nullptr;
                return walk::Next::proceed;
            }
            if (current == nullptr || current->files.size() >= batch_files ||
                (!folder_in_batch && current->folder_fds.size() >= kFoldersPerBatch)) {
                new_batch();
            }
            if (!folder_in_batch) {
                folder_in_batch = static_cast<std::uint32_t>(current->folder_fds.size());
                current->folder_fds.push_back(folder->get());
                current->folders.push_back(folder);
            }
            add(*current, entry, *folder_in_batch);
            return walk::Next::proceed;
        };

        // Problems of single folders and ignore files cost only their part of the tree.
        auto walked = walk::walk(root, visit);
        folder.reset();
        if (!walked) {
            // The root was just validated; failing to open it now is a race with its removal.
            return fail(TolvaneError::from_errno(walked.error().value()));
        }
        // The last batch: handed over when workers run, else (a small vault) done here.
        if (current != nullptr && workers.started()) workers.submit(*current, own);
        workers.finish(own);

        std::size_t count = 0;
        for (const auto& batch : batches) {
            if (batch->stage != Batch::Stage::done) workers.do_here(*batch, own);
            count += batch->listed.size();
        }

        ListFilesResult result;
        result.files.reserve(count);
        std::string full_path;  // only built for a warning
        for (auto& batch : batches) {
            for (const Warning& warning : batch->warnings) {
                full_path = root;
                if (!full_path.ends_with('/')) full_path += '/';
                full_path += batch->rel_path(batch->files[warning.file]);
                switch (warning.kind) {
                    case Warning::Kind::metadata:
                        TV_WARN("list_files: metadata failed for {}: {}",
                                tolvane::quoted(full_path), warning.error.text());
                        break;
                    case Warning::Kind::rel_path:
                        TV_WARN("list_files: rel_path_str failed for {} under {}",
                                tolvane::quoted(full_path), tolvane::quoted(root));
                        break;
                    case Warning::Kind::read:
                        TV_WARN("list_files: read failed for {}: {}", tolvane::quoted(full_path),
                                warning.error.text());
                        break;
                }
            }
            for (FileEntry& entry : batch->listed) result.files.push_back(std::move(entry));
            batch.reset();
        }
        return result;
    } catch (const std::system_error& error) {
        return fail(TolvaneError::from_errno(error.code().value()));
    } catch (...) {
        return fail(TolvaneError::from_errno(ENOMEM));
    }
}

}  // namespace tolvane
