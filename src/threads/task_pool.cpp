#include "threads/task_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/cpus.h"

namespace tessel {
namespace {

// The pool whose thread this is, and the strand whose task runs on it now.
thread_local const TaskPool* t_pool = nullptr;
thread_local const void* t_strand = nullptr;
// The list of kept turns of this thread's Scope, if any.
thread_local InlineTurns* t_turns = nullptr;

class RunningStrand {
  public:
    explicit RunningStrand(const void* strand) : previous_(t_strand) { t_strand = strand; }
    ~RunningStrand() { t_strand = previous_; }
    RunningStrand(const RunningStrand&) = delete;
    RunningStrand& operator=(const RunningStrand&) = delete;

  private:
    const void* previous_;
};

}  // namespace

TaskPool::TaskPool(std::size_t coreThreads, std::size_t maxThreads)
    : core_(std::min(
          std::max(coreThreads == 0 ? platform::UsableCpus() : coreThreads, kLeastCoreThreads),
          std::max(maxThreads, kLeastCoreThreads))),
      max_(std::max(maxThreads, kLeastCoreThreads)) {}

TaskPool::~TaskPool() { JoinThreads(false); }

void TaskPool::Join() {
    if (t_pool == this) return;  // a thread cannot join itself
    JoinThreads(true);
}

std::size_t TaskPool::ThreadCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<std::size_t>(
        std::count_if(workers_.begin(), workers_.end(), [](const Worker& w) { return !w.done; }));
}

void TaskPool::JoinThreads(bool restart) {
    std::list<Worker> workers;
    std::thread timer;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!started_) return;
        stopping_ = true;
        workers.swap(workers_);
        timer.swap(timer_);
    }
    workReady_.notify_all();
    timerWake_.notify_all();
    for (Worker& worker : workers)
        if (worker.thread.joinable()) worker.thread.join();
    if (timer.joinable()) timer.join();
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = false;
    started_ = false;
    idle_ = 0;
    starting_ = 0;
    // A strand closed while it waited for a thread has nothing left to run: it no longer counts
    // as work, so a join after the last handle's stop leaves no thread behind.
    for (auto it = ready_.begin(); it != ready_.end();) {
        if (it->strand->closed || it->strand->tasks.empty()) {
            it->strand->scheduled = false;
            it = ready_.erase(it);
        } else {
            ++it;
        }
    }
    // Work that is left (a strand of a handle that still lives) goes on.
    if (restart && (!ready_.empty() || !delayed_.empty())) StartLocked();
}

void TaskPool::StartLocked() {
    if (started_) return;
    started_ = true;
    for (std::size_t i = 0; i < core_; ++i) StartWorkerLocked(false);
    try {
        timer_ = std::thread([this] { RunTimers(); });
    } catch (const std::system_error&) {
        // Without the timer thread delayed tasks wait for the next start; the workers still run.
        started_ = !workers_.empty();
    }
}

void TaskPool::StartWorkerLocked(bool spare) {
    workers_.emplace_back();
    Worker* worker = &workers_.back();
    worker->spare = spare;
    try {
        worker->thread = std::thread([this, worker] { RunWorker(worker); });
        starting_ += 1;
    } catch (const std::system_error&) {
        workers_.pop_back();  // no thread now; the next spare check tries again
    }
}

void TaskPool::ReapLocked(std::list<Worker>* finished) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->done) finished->splice(finished->end(), workers_, it);
        it = next;
    }
}

void TaskPool::EnqueueLocked(const std::shared_ptr<StrandState>& strand, Task task) {
    strand->tasks.push_back(std::move(task));
    if (strand->scheduled) return;  // the thread that runs it takes this one after
    strand->scheduled = true;
    if (t_turns != nullptr && strand->inlineOk.load(std::memory_order_relaxed) &&
        t_turns->Keep(this, strand))
        return;  // runs on this thread after its round
    QueueLocked(strand);
}

void TaskPool::QueueLocked(const std::shared_ptr<StrandState>& strand) {
    StartLocked();
    ready_.push_back(Waiting{strand, Clock::now()});
    if (idle_ > 0)
        workReady_.notify_one();
    else if (!spareWatch_)
        timerWake_.notify_one();  // every thread is busy: the spare check starts now
}

void TaskPool::RunNextLocked(std::unique_lock<std::mutex>& lock,
                             const std::shared_ptr<StrandState>& strand) {
    Task task = std::move(strand->tasks.front());
    strand->tasks.pop_front();
    strand->running = true;
    strand->runner = std::this_thread::get_id();
    lock.unlock();
    {
        RunningStrand running(strand.get());
        try {
            task();
        } catch (...) {
            // A task's failure stays in the task: the strand and the pool go on.
        }
        task = nullptr;
    }
    lock.lock();
    strand->running = false;
    strand->runner = std::thread::id();
    taskEnded_.notify_all();
}

bool TaskPool::Post(const std::shared_ptr<StrandState>& strand, Task task) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (strand->closed) return false;
    StartLocked();
    EnqueueLocked(strand, std::move(task));
    return true;
}

uint64_t TaskPool::PostAfter(const std::shared_ptr<StrandState>& strand,
                             std::chrono::milliseconds delay, Task task) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (strand->closed) return 0;
    StartLocked();
    const uint64_t id = nextDelayedId_++;
    const Clock::time_point due = Clock::now() + std::max(delay, std::chrono::milliseconds(0));
    auto it = delayed_.emplace(due, Delayed{id, strand, strand->epoch, std::move(task)});
    delayedById_.emplace(id, it);
    if (it == delayed_.begin()) timerWake_.notify_one();
    return id;
}

void TaskPool::Cancel(uint64_t id) {
    Task dropped;
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = delayedById_.find(id);
    if (found == delayedById_.end()) return;
    dropped = std::move(found->second->second.task);
    delayed_.erase(found->second);
    delayedById_.erase(found);
}

void TaskPool::Close(const std::shared_ptr<StrandState>& strand) {
    std::deque<Task> dropped;  // freed outside the lock: a task's captures may do anything
    std::vector<Task> droppedDelayed;
    std::unique_lock<std::mutex> lock(mutex_);
    strand->closed = true;
    strand->epoch += 1;
    dropped.swap(strand->tasks);
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (it->second.strand == strand) {
            droppedDelayed.push_back(std::move(it->second.task));
            delayedById_.erase(it->second.id);
            it = delayed_.erase(it);
        } else {
            ++it;
        }
    }
    if (strand->keptBy != nullptr) {
        strand->keptBy->Remove(strand.get());
        strand->keptBy = nullptr;
        strand->scheduled = false;
    }
    // The running task returns first, and so does a list that took the strand out to run it.
    const std::thread::id self = std::this_thread::get_id();
    auto busy = [&] {
        return strand->taking.load() || (strand->running && strand->runner != self);
    };
    if (busy()) taskEnded_.wait(lock, [&] { return !busy(); });
    lock.unlock();
}

void TaskPool::RunKept(const std::shared_ptr<StrandState>& strand, InlineTurns* turns) {
    std::unique_lock<std::mutex> lock(mutex_);
    strand->keptBy = nullptr;
    if (strand->closed || strand->tasks.empty()) {
        strand->scheduled = false;
        strand->taking = false;
        taskEnded_.notify_all();
        return;
    }
    strand->taking = false;  // running from here: Close waits for that instead
    RunNextLocked(lock, strand);
    if (strand->closed || strand->tasks.empty()) {
        strand->scheduled = false;
        return;
    }
    // More waits (a task it posted, a timer that came due): the next round here, or a pool
    // thread once this list is no longer this thread's.
    if (strand->inlineOk.load() && turns->Keep(this, strand)) return;
    QueueLocked(strand);
}

void TaskPool::Requeue(const std::shared_ptr<StrandState>& strand) {
    std::lock_guard<std::mutex> guard(mutex_);
    strand->keptBy = nullptr;
    strand->taking = false;
    taskEnded_.notify_all();
    if (strand->closed || strand->tasks.empty()) {
        strand->scheduled = false;
        return;
    }
    QueueLocked(strand);
}

void TaskPool::Open(const std::shared_ptr<StrandState>& strand) {
    std::lock_guard<std::mutex> guard(mutex_);
    strand->closed = false;
}

void TaskPool::RunWorker(Worker* self) {
    t_pool = this;
    std::unique_lock<std::mutex> lock(mutex_);
    starting_ -= 1;
    timerWake_.notify_one();  // the spare check goes on with this thread counted
    while (!stopping_) {
        if (ready_.empty()) {
            idle_ += 1;
            bool timedOut = false;
            if (self->spare)
                timedOut = !workReady_.wait_for(lock, kSpareIdle,
                                                [&] { return stopping_ || !ready_.empty(); });
            else
                workReady_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
            idle_ -= 1;
            if (timedOut) break;  // a spare nobody needed: it ends
            continue;
        }
        std::shared_ptr<StrandState> strand = std::move(ready_.front().strand);
        ready_.pop_front();
        if (strand->closed || strand->tasks.empty()) {
            strand->scheduled = false;
            continue;
        }
        // A thread counted idle when a strand was queued may have been woken for another one:
        // the strands left waiting need the spare check.
        if (!ready_.empty() && idle_ == 0 && !spareWatch_) timerWake_.notify_one();
        RunNextLocked(lock, strand);
        if (!strand->closed && !strand->tasks.empty()) {
            // Its next task queues behind the strands that waited meanwhile.
            ready_.push_back(Waiting{std::move(strand), Clock::now()});
            if (idle_ > 0) workReady_.notify_one();
        } else {
            strand->scheduled = false;
        }
    }
    self->done = true;
    timerWake_.notify_one();  // the timer thread joins the spares that ended
}

void TaskPool::RunTimers() {
    t_pool = this;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        spareWatch_ = false;
        const Clock::time_point now = Clock::now();
        std::vector<Task> stale;
        while (!delayed_.empty() && delayed_.begin()->first <= now) {
            Delayed entry = std::move(delayed_.begin()->second);
            delayedById_.erase(entry.id);
            delayed_.erase(delayed_.begin());
            if (entry.strand->closed || entry.strand->epoch != entry.epoch)
                stale.push_back(std::move(entry.task));
            else
                EnqueueLocked(entry.strand, std::move(entry.task));
        }
        std::size_t running = 0;
        for (const Worker& worker : workers_) running += worker.done ? 0 : 1;
        const bool allBusy = idle_ == 0 && starting_ == 0 && running < max_;
        if (!ready_.empty() && allBusy && now - ready_.front().since >= kSpareAfter)
            StartWorkerLocked(true);
        std::list<Worker> finished;
        ReapLocked(&finished);
        if (!stale.empty() || !finished.empty()) {
            lock.unlock();
            stale.clear();
            for (Worker& worker : finished)
                if (worker.thread.joinable()) worker.thread.join();
            lock.lock();
            continue;
        }
        Clock::time_point wake = Clock::time_point::max();
        if (!delayed_.empty()) wake = delayed_.begin()->first;
        if (!ready_.empty() && running < max_) {
            // Looked at again while strands wait, whoever takes them meanwhile.
            Clock::time_point due = ready_.front().since + kSpareAfter;
            if (due <= now) due = now + kSpareRecheck;
            wake = std::min(wake, due);
            spareWatch_ = true;
        }
        if (wake == Clock::time_point::max())
            timerWake_.wait(lock);
        else
            timerWake_.wait_until(lock, wake);
    }
}

Strand::Strand(TaskPool& pool) : pool_(pool), state_(std::make_shared<TaskPool::StrandState>()) {}

Strand::~Strand() { Close(); }

bool Strand::Post(TaskPool::Task task) { return pool_.Post(state_, std::move(task)); }

uint64_t Strand::PostAfter(std::chrono::milliseconds delay, TaskPool::Task task) {
    return pool_.PostAfter(state_, delay, std::move(task));
}

void Strand::Cancel(uint64_t id) {
    if (id != 0) pool_.Cancel(id);
}

void Strand::Close() { pool_.Close(state_); }

void Strand::Open() { pool_.Open(state_); }

bool Strand::Closed() const { return state_->closed.load(); }

bool Strand::RunningHere() const { return t_strand == state_.get(); }

void Strand::AllowInline(bool allow) { state_->inlineOk.store(allow); }

InlineTurns::~InlineTurns() { HandBack(); }

InlineTurns::Scope::Scope(InlineTurns& turns) : previous_(t_turns) { t_turns = &turns; }

InlineTurns::Scope::~Scope() { t_turns = previous_; }

void InlineTurns::Claim() {
    std::lock_guard<std::mutex> guard(mutex_);
    owner_ = std::this_thread::get_id();
}

bool InlineTurns::Keep(TaskPool* pool, const std::shared_ptr<TaskPool::StrandState>& strand) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (owner_ != std::this_thread::get_id()) return false;
    kept_.push_back(Entry{pool, strand});
    strand->keptBy = this;
    count_.store(kept_.size(), std::memory_order_release);
    return true;
}

void InlineTurns::Remove(const TaskPool::StrandState* strand) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->strand.get() == strand) {
            kept_.erase(it);
            break;  // a strand waits in one place only
        }
    }
    count_.store(kept_.size(), std::memory_order_release);
}

bool InlineTurns::RunAll() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    if (owner_ != self) return false;
    // Turns kept while these run wait for the next round.
    std::size_t turns = kept_.size();
    running_ = true;
    since_ = Clock::now();
    while (turns-- > 0 && !kept_.empty() && owner_ == self) {
        Entry entry = std::move(kept_.front());
        kept_.pop_front();
        count_.store(kept_.size(), std::memory_order_release);
        entry.strand->taking = true;
        current_ = entry.strand;
        lock.unlock();
        entry.pool->RunKept(entry.strand, this);
        lock.lock();
        if (current_ == entry.strand) current_.reset();
    }
    if (owner_ != self) return false;
    running_ = false;
    return true;
}

InlineTurns::Clock::duration InlineTurns::Running() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return running_ ? Clock::now() - since_ : Clock::duration::zero();
}

void InlineTurns::HandOver(std::thread::id next) {
    std::deque<Entry> back;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        owner_ = next;
        running_ = false;
        if (current_) current_->inlineOk.store(false);
        current_.reset();
        back.swap(kept_);
        for (Entry& entry : back) entry.strand->taking = true;
        count_.store(0, std::memory_order_release);
    }
    Requeue(std::move(back));
}

void InlineTurns::HandBack() {
    std::deque<Entry> back;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        back.swap(kept_);
        for (Entry& entry : back) entry.strand->taking = true;
        count_.store(0, std::memory_order_release);
    }
    Requeue(std::move(back));
}

void InlineTurns::Requeue(std::deque<Entry> entries) {
    for (Entry& entry : entries) entry.pool->Requeue(entry.strand);
}

TaskPool& Workers() {
    static TaskPool pool;
    return pool;
}

TaskPool& Queries() {
    static TaskPool pool(kLeastCoreThreads);
    return pool;
}

}  // namespace tessel
