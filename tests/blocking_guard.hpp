// A guard for calls that might block forever on a FIFO: if the call has not returned after a
// generous limit, the guard opens the FIFOs itself, which releases a reader or writer stuck in
// open(), and the test learns that the call had blocked instead of hanging with it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {

class BlockingGuard {
  public:
    explicit BlockingGuard(std::vector<std::string> fifos) : fifos_(std::move(fifos)) {
        // A released writer writes into a pipe whose reader may be gone.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // Runs `call` on this thread. Returns true when it had to be released.
    template <class F>
    bool blocked(F&& call) {
        bool done = false;
        bool released = false;
        std::mutex mutex;
        std::condition_variable finished;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (finished.wait_for(lock, kLimit, [&] { return done; })) return;
            released = true;
            // Our own reader first, so that our writer can open; a stuck reader then sees a
            // writer come and go (and reads the end), a stuck writer sees our reader, which
            // stays open until the call is over. Repeated while the call still hangs.
            std::vector<int> readers;
            do {
                for (const std::string& fifo : fifos_) {
                    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    if (reader >= 0) readers.push_back(reader);
                    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (writer >= 0) ::close(writer);
                }
            } while (
                !finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }));
            for (const int reader : readers) ::close(reader);
        });
        call();
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
        watchdog.join();
        return released;
    }

  private:
    static constexpr std::chrono::seconds kLimit{3};
    std::vector<std::string> fifos_;
};

}  // namespace tolvane
