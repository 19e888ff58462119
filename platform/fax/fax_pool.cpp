// SPDX-License-Identifier: MIT
// fax_pool.cpp - the helper threads of the tiled calls: started on first need, one after another,
// and kept, waiting on a condition variable, for the life of the process.
//
// The pool's state is never destroyed and the library that holds the helpers' code is pinned in
// memory once the first helper starts: at process exit, or when the host unloads the library,
// parked helpers would otherwise be left waiting on a destroyed lock or in unmapped code.
#include "platform/fax/fax_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#if !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#endif
#include <pthread.h>
#endif

#include "platform/fax/fax_calls.h"
#include "platform/fax/fax_threads.h"

namespace calsfax {

namespace {

// Helpers beside the calling thread: one call uses at most kMaxThreads threads.
constexpr uint32_t kMostHelpers = kMaxThreads - 1;

// A helper that has finished a job watches for the next one this long before it sleeps. Waking a
// sleeping thread takes tens of microseconds in a virtual machine, a part of a tiled call that
// counts; a host that loads or saves several tiled images in a row posts its next job within it.
constexpr std::chrono::microseconds kJobSpin{200};

struct PoolJob {
    WorkerBody body;
    void* context;
    uint32_t wanted;       // helpers the call can use
    uint32_t joined = 0;   // helpers given a number so far
    uint32_t running = 0;  // helpers inside body
    bool open = true;      // on the list of jobs that take helpers
    bool wakeOthers = false;  // the first helper to join wakes the idle ones
    PoolJob* next = nullptr;
};

void pinLibrary() {
#if defined(_WIN32)
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&pinLibrary)), &module);
#elif defined(__EMSCRIPTEN__)
    // A WebAssembly module is one piece of code that is never unloaded: nothing to pin.
#else
    // Only a shared library already loaded is found (RTLD_NOLOAD); for a program that holds the
    // codec itself there is nothing to pin and nothing is loaded.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&pinLibrary), &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

class Pool {
public:
    void run(uint32_t workers, WorkerBody body, void* context);
    uint32_t threadCount() {
        std::lock_guard<std::mutex> guard(lock_);
        return started_;
    }
    void lockForFork() { lock_.lock(); }
    void unlockAfterFork() { lock_.unlock(); }

private:
    void post(PoolJob& job);
    void close(PoolJob& job);
    void unlink(PoolJob& job);
    void startNext();
    void serve();
    bool watchForJob(uint64_t seen);

    std::mutex lock_;
    std::condition_variable jobPosted_;
    std::condition_variable helperLeft_;
    PoolJob* first_ = nullptr;  // open jobs, oldest first
    PoolJob* last_ = nullptr;
    uint32_t reserved_ = 0;  // helpers started or about to be
    uint32_t started_ = 0;
    uint32_t idle_ = 0;
    uint32_t toStart_ = 0;   // helpers the chain of starts still owes
    bool starting_ = false;  // a start is under way
    bool pinned_ = false;
    std::atomic<uint64_t> posted_{0};  // jobs posted so far, watched without the lock
};

void Pool::run(uint32_t workers, WorkerBody body, void* context) {
    PoolJob job{body, context, workers - 1};
    post(job);
    body(context, 0);
    close(job);
}

void Pool::post(PoolJob& job) {
    bool startChain = false;
    bool wakeOne = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (last_)
            last_->next = &job;
        else
            first_ = &job;
        last_ = &job;
        posted_.fetch_add(1, std::memory_order_release);
        uint32_t wanted = job.wanted < kMostHelpers ? job.wanted : kMostHelpers;
        if (reserved_ < wanted) {
            toStart_ += wanted - reserved_;
            reserved_ = wanted;
            if (!starting_) starting_ = startChain = true;
        }
        wakeOne = idle_ > 0;
        job.wakeOthers = idle_ > 1 && job.wanted > 1;
    }
    // Waking a thread costs its waker several microseconds (more in a virtual machine), and the
    // caller has work of its own: it wakes one helper, which wakes the others. Woken outside the
    // lock, which a woken helper takes first.
    if (wakeOne) jobPosted_.notify_one();
    // Likewise the caller starts one helper; each new helper starts the next before it serves.
    if (startChain) startNext();
}

void Pool::close(PoolJob& job) {
    std::unique_lock<std::mutex> guard(lock_);
    if (job.open) unlink(job);
    // Helpers still inside the body use the caller's data: the caller returns only after them.
    while (job.running) helperLeft_.wait(guard);
}

void Pool::unlink(PoolJob& job) {
    PoolJob* before = nullptr;
    for (PoolJob* at = first_; at != &job; at = at->next) before = at;
    if (before)
        before->next = job.next;
    else
        first_ = job.next;
    if (last_ == &job) last_ = before;
    job.next = nullptr;
    job.open = false;
}

void Pool::startNext() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (toStart_ == 0) {
            starting_ = false;
            return;
        }
        toStart_--;
        if (!pinned_) {
            pinLibrary();
            pinned_ = true;
        }
    }
    bool running = true;
    try {
        std::thread([this] { serve(); }).detach();
    } catch (const std::system_error&) {
        running = false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (running) {
        started_++;
        return;
    }
    // The system refuses threads: the helpers not started are given up (a later call tries again)
    // and the calls share their work among those that run.
    reserved_ -= 1 + toStart_;
    toStart_ = 0;
    starting_ = false;
}

void Pool::serve() {
    startNext();
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // Every job on the list still takes helpers: a full one is taken off when it fills.
        PoolJob* job = first_;
        if (!job) {
            // Watched without the lock, then looked for again under it before the helper sleeps.
            uint64_t seen = posted_.load(std::memory_order_relaxed);
            guard.unlock();
            bool posted = watchForJob(seen);
            guard.lock();
            if (posted || first_) continue;
            idle_++;
            jobPosted_.wait(guard);
            idle_--;
            continue;
        }
        uint32_t worker = ++job->joined;
        job->running++;
        bool wakeOthers = job->wakeOthers && job->joined < job->wanted && idle_ > 0;
        job->wakeOthers = false;
        if (job->joined == job->wanted) unlink(*job);
        guard.unlock();
        if (wakeOthers) jobPosted_.notify_all();
        job->body(job->context, worker);
        guard.lock();
        // The job may end as soon as running reaches 0: it is not touched after that.
        if (--job->running == 0) helperLeft_.notify_all();
    }
}

bool Pool::watchForJob(uint64_t seen) {
    auto until = std::chrono::steady_clock::now() + kJobSpin;
    for (uint32_t spins = 0;; spins++) {
        if (posted_.load(std::memory_order_acquire) != seen) return true;
        if (spins % 64 == 63 && std::chrono::steady_clock::now() > until) return false;
        pauseSpin();
    }
}

// Built on first use and never destroyed (helpers wait on its lock until the process ends).
alignas(Pool) unsigned char poolStorage[sizeof(Pool)];

Pool* storedPool() { return std::launder(reinterpret_cast<Pool*>(poolStorage)); }

#if !defined(_WIN32)
// fork() copies only the thread that calls it. The parent holds the pool's lock while the process
// is copied, so that the child never inherits it held by a helper; the child, which has none of the
// helpers, starts with a new pool, whose helpers start when one of its calls needs them.
void lockPoolForFork() { storedPool()->lockForFork(); }
void unlockPoolAfterFork() { storedPool()->unlockAfterFork(); }
void renewPoolInChild() { new (poolStorage) Pool(); }
#endif

Pool& thePool() {
    static bool built = [] {
        new (poolStorage) Pool();
#if !defined(_WIN32)
        pthread_atfork(lockPoolForFork, unlockPoolAfterFork, renewPoolInChild);
#endif
        return true;
    }();
    (void)built;
    return *storedPool();
}

}  // namespace

void runOnPool(uint32_t workers, WorkerBody body, void* context) {
    if (workers <= 1) {
        body(context, 0);
        return;
    }
    thePool().run(workers, body, context);
}

uint32_t poolThreadCount() { return thePool().threadCount(); }

}  // namespace calsfax
