// The monitoring service's client library, our own stand-in (see vux.h).
#include "vux.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// Keeps a tree of nouns and states in one process-wide object and runs callbacks for them on a
// background thread. An invalidation queues a state and wakes the thread, whose pull takes states
// off the queue and calls their value callbacks, which hand fresh values back through
// vuxStateUpdate. Reports and dumps print the same tree as text. Two mutexes guard all this: lock
// covers the data and is not held while a callback runs, callLock covers the callbacks the thread
// makes, and where both are needed callLock is taken first. vuxExit joins the thread before it
// frees the tree; vuxInit may then start again.
constexpr uint32_t kNounMagic = 0x766e6f75, kStateMagic = 0x76737461;
// What the publisher keeps of its own, through its callbacks.
constexpr uint64_t kPublisherBlock = 256;
// How long the pull thread gathers invalidations after a pull they asked
// for: values a monitoring service reads are at most this much older.
constexpr int kSettleMs = 20;
}  // namespace

// Found by name and kept, with its callback, after its last noun is gone; nouns counts the live
// ones so that a refresh can pass over a type that has none.
struct vuxTypeT {
    std::string name;
    vuxNounFn   fn = nullptr;
    void       *ctx = nullptr;
    uint32_t    nouns = 0;
};

// Embedded in its state, so a metric pointer lives exactly as long as the state and is not
// released on its own.
struct vuxMetricT {
    vuxStateT *state;
};

// Owns its children and states: x_FreeNoun deletes both. A null parent marks a top noun, which is
// listed in x_LibT::tops instead of in a parent's children.
struct vuxNounT {
    uint32_t                magic = kNounMagic;
    std::string             name;
    vuxTypeT               *type = nullptr;
    vuxNounT               *parent = nullptr;
    std::vector<vuxNounT *>  children;
    std::vector<vuxStateT *> states;
};

// stale and queued differ: a pull clears queued when it takes the state off the queue, while stale
// lasts until vuxStateUpdate stores a value. number is used for type Sb8, text for the other type.
struct vuxStateT {
    uint32_t    magic = kStateMagic;
    std::string name, desc;
    int         type = 0;
    vuxNounT   *noun = nullptr;
    int64_t     number = 0;
    std::string text;
    bool        updated = false, stale = false, queued = false;
    vuxValueFn  fn = nullptr;
    void       *ctx = nullptr;
    int         flag = 0;
    vuxMetricT  metric{nullptr};
};

namespace {

struct x_LibT {
    // The tree, the queue of stale states and the pull thread's orders.
    std::mutex lock;
    // Held while a callback runs: a noun is destroyed only between two
    // callbacks, so no callback runs for a state that is gone.
    std::recursive_mutex callLock;
    // The pull thread alone waits on wakeCv, so notify_one is enough there; callers of vuxTestPull
    // wait on doneCv.
    std::condition_variable wakeCv, doneCv;
    std::thread thread;
    // wake is the order of an invalidation, refresh that of a report. hold keeps back both, but
    // neither a stop nor a test pull.
    bool running = false, stop = false, wake = false, refresh = false, hold = false;
    // The pull thread is settling after a pull that invalidations asked
    // for: it looks at the queue when the settling ends, so an
    // invalidation meanwhile only marks and queues (a server that changes
    // a counter on every request would otherwise wake it, at the cost of
    // a system call on the changing thread, for every request).
    bool settling = false;
    // Number of the last test pull asked for and of the last one served; they are equal when none
    // is pending.
    uint64_t testReq = 0, testDone = 0;
    bool testRefresh = false;
    std::atomic<int64_t> threadId{0};

    std::vector<vuxNounT *> tops;
    std::vector<vuxTypeT *> types;
    std::vector<vuxStateT *> queue;
    uint32_t nouns = 0, states = 0;
    vuxNounT *ownRoot = nullptr;
    // Counts updates, not states: one state updated twice adds two.
    uint64_t updatesSincePublish = 0;

    vuxAllocFn pubAlloc = nullptr;
    vuxFreeFn pubFree = nullptr;
    void *pubParam = nullptr;
    void *pubBlock = nullptr;
    // A pubHandle of 0 means there is no publisher. pubNext is never reset, so handles run 1, 2, 3
    // and one from an earlier publisher matches no later one.
    uint64_t pubHandle = 0, pubNext = 0;

    uint32_t leftAtExit = 0;
};
// Never destroyed: a process that ends without vuxExit leaves the pull
// thread running until the end.
x_LibT &s_lib = *new x_LibT;

std::atomic<uint64_t> s_calls[vuxCallCount];
std::atomic<int> s_wantOwnRoot{-1}, s_refusePublisher{-1};
#ifdef VUX_STANDIN_TEST_HOOKS
std::atomic<int> s_testHooks{-1};
#endif

void x_Count(uint32_t call) { s_calls[call].fetch_add(1, std::memory_order_relaxed); }

// A value stored by a test (0 or 1) wins; at -1 the environment is read anew on each call. Unset,
// empty and "0" give 0, any other text gives 1, even "no".
int x_Setting(std::atomic<int> &s, const char *env)
{
    int v = s.load();
    if (v >= 0) return v;
    const char *e = getenv(env);
    return e && *e && strcmp(e, "0") != 0 ? 1 : 0;
}

// The test requests of the reporter: compiled into a build with the test
// suite only, and on only where VUX_STANDIN_TEST_HOOKS is set.
bool x_TestHooks(void)
{
#ifdef VUX_STANDIN_TEST_HOOKS
    return x_Setting(s_testHooks, "VUX_STANDIN_TEST_HOOKS") != 0;
#else
    return false;
#endif
}

// Under s_lib.lock.
bool x_NounLive(const vuxNounT *n) { return n && n->magic == kNounMagic; }
bool x_StateLive(const vuxStateT *s) { return s && s->magic == kStateMagic; }

// Makes the type when the name is new, so a noun callback can be registered before the first noun
// of its type exists. The caller holds s_lib.lock.
vuxTypeT *x_Type(const char *name)
{
    for (vuxTypeT *t : s_lib.types)
        if (t->name == name) return t;
    vuxTypeT *t = new vuxTypeT;
    t->name = name;
    s_lib.types.push_back(t);
    return t;
}

// The state has to leave the queue before it is deleted, because x_PullCycle follows the queued
// pointers. The noun's states list is left as it is, since x_FreeNoun deletes the noun next.
void x_FreeState(vuxStateT *s)
{
    if (s->queued) {
        auto it = std::find(s_lib.queue.begin(), s_lib.queue.end(), s);
        if (it != s_lib.queue.end()) s_lib.queue.erase(it);
    }
    s->magic = 0;
    --s_lib.states;
    delete s;
}

// Frees the whole subtree, depth first, but does not take n out of the list that holds it:
// vuxNounDestroy calls x_Unlink first, and vuxExit clears tops afterwards.
void x_FreeNoun(vuxNounT *n)
{
    for (vuxNounT *c : n->children) x_FreeNoun(c);
    for (vuxStateT *s : n->states) x_FreeState(s);
    if (n->type) --n->type->nouns;
    n->magic = 0;
    --s_lib.nouns;
    delete n;
}

void x_Unlink(vuxNounT *n)
{
    std::vector<vuxNounT *> &v = n->parent ? n->parent->children : s_lib.tops;
    auto it = std::find(v.begin(), v.end(), n);
    if (it != v.end()) v.erase(it);
}

// The noun itself is not counted: with two children, one of which has a child of its own, the
// result is (1 + 1) + (1 + 0) = 3.
uint32_t x_CountBelow(const vuxNounT *n)
{
    uint32_t k = 0;
    for (const vuxNounT *c : n->children) k += 1 + x_CountBelow(c);
    return k;
}

// A raw newline would split an entry and break the rule of one line per noun or state.
void x_Line(std::string &out, const std::string &text)
{
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else out += c;
    }
}

// A noun's states come before its child nouns. A top noun "a" of type "T" with a number state
// "hits" at 7 gives "noun a T" and then "state a/hits 4 7".
void x_RawLines(std::string &out, const vuxNounT *n, const std::string &prefix)
{
    const std::string path = prefix.empty() ? n->name : prefix + "/" + n->name;
    out += "noun ";
    x_Line(out, path);
    out += ' ';
    out += n->type ? n->type->name : std::string("-");
    out += '\n';
    for (const vuxStateT *s : n->states) {
        out += "state ";
        x_Line(out, path + "/" + s->name);
        out += ' ';
        out += std::to_string(s->type);
        out += ' ';
        if (!s->updated) out += '-';
        else if (s->type == vuxStateTypeSb8) out += std::to_string(s->number);
        else x_Line(out, s->text);
        out += '\n';
    }
    for (const vuxNounT *c : n->children) x_RawLines(out, c, path);
}

std::string x_Raw(void)
{
    std::string out;
    for (const vuxNounT *n : s_lib.tops) x_RawLines(out, n, "");
    return out;
}

std::string x_CountsText(void)
{
    std::string out;
    for (uint32_t i = 0; i < vuxCallCount; ++i)
        out += std::string(vuxCallNames[i]) + " " + std::to_string(s_calls[i].load()) + "\n";
    return out;
}

// A block through the caller's callbacks; counted.
void *x_Alloc(vuxAllocFn alloc, uint64_t len, void *param)
{
    if (!alloc) return nullptr;
    x_Count(vuxCallPublisherAlloc);
    return alloc(len, param);
}

// One pull on the pull thread: the noun callbacks of every noun type that
// has nouns (on a refresh), then the value callback of every stale state,
// then the publisher's message of what changed.
void x_PullCycle(bool refresh)
{
    if (refresh) {
        // The callbacks are copied under the lock and called after it is released: they call back
        // into functions that take s_lib.lock, which is not recursive, so holding it here would
        // deadlock.
        std::vector<std::pair<vuxNounFn, void *>> calls;
        {
            std::lock_guard<std::mutex> lk(s_lib.lock);
            for (vuxTypeT *t : s_lib.types)
                if (t->fn && t->nouns) calls.push_back({t->fn, t->ctx});
        }
        // Noun types live until vuxExit, which ends this thread first.
        for (auto &c : calls) {
            // Taken anew for each callback, so a waiting vuxNounDestroy can get in between two of
            // them.
            std::lock_guard<std::recursive_mutex> call(s_lib.callLock);
            x_Count(vuxCallNounCallback);
            c.first(nullptr, c.second);
        }
    }
    for (;;) {
        // Held from before the state leaves the queue until its callback returns. Otherwise
        // vuxNounDestroy could delete the state after it was picked and before fn uses it.
        std::lock_guard<std::recursive_mutex> call(s_lib.callLock);
        vuxStateT *s = nullptr;
        vuxValueFn fn = nullptr;
        void *ctx = nullptr;
        {
            std::lock_guard<std::mutex> lk(s_lib.lock);
            // Looks for the first queued state that has a callback. States without one are dropped
            // from the queue on the way and stay marked stale.
            while (!s_lib.queue.empty() && !s) {
                vuxStateT *q = s_lib.queue.front();
                s_lib.queue.erase(s_lib.queue.begin());
                // Cleared before the callback runs, so an invalidation that arrives meanwhile
                // queues the state again and this loop comes back to it.
                q->queued = false;
                if (q->fn) {
                    s = q;
                    fn = q->fn;
                    ctx = q->ctx;
                }
            }
        }
        if (!s) break;
        x_Count(vuxCallValueCallback);
        fn(s, ctx, nullptr);
    }
    // The publisher's callbacks stay usable until its shutdown, which
    // waits for this lock.
    std::lock_guard<std::recursive_mutex> call(s_lib.callLock);
    vuxAllocFn alloc;
    vuxFreeFn release;
    void *param;
    uint64_t changed;
    {
        std::lock_guard<std::mutex> lk(s_lib.lock);
        alloc = s_lib.pubAlloc;
        release = s_lib.pubFree;
        param = s_lib.pubParam;
        changed = s_lib.updatesSincePublish;
        // Reset even when there is no publisher, so updates made without one are dropped at the
        // next pull and not saved up for a later publisher.
        s_lib.updatesSincePublish = 0;
        if (!s_lib.pubHandle) alloc = nullptr;
    }
    // Three updates ask for 32 + 3 * 16 = 80 bytes. The text fits the first 32: 8 characters, at
    // most 20 digits, the newline and the NUL make 30.
    if (alloc && changed) {
        // The message to the service: one line per changed value.
        char *msg = static_cast<char *>(x_Alloc(alloc, 32 + changed * 16, param));
        if (msg) {
            snprintf(msg, 32, "updates %llu\n", static_cast<unsigned long long>(changed));
            if (release) release(msg, param);
        }
    }
}

// Holds s_lib.lock except while it waits or pulls. A stop is looked at before any other order, so
// a test pull still pending then is not run; vuxExit releases its caller.
void x_ThreadMain(void)
{
    s_lib.threadId.store(static_cast<int64_t>(syscall(SYS_gettid)));
    std::unique_lock<std::mutex> lk(s_lib.lock);
    for (;;) {
        // The test request stands outside the hold condition, which lets vuxTestPull run a pull
        // while ordinary ones are held.
        s_lib.wakeCv.wait(lk, [] {
            return s_lib.stop || s_lib.testReq != s_lib.testDone || (!s_lib.hold && (s_lib.wake || s_lib.refresh));
        });
        if (s_lib.stop) break;
        const bool test = s_lib.testReq != s_lib.testDone;
        // Remembered because further requests may come in during the pull. If request 5 is being
        // served when 6 arrives, testDone becomes 5 and the loop runs once more for 6.
        const uint64_t gen = s_lib.testReq;
        const bool refresh = test ? s_lib.testRefresh : s_lib.refresh;
        // Cleared before the pull and not after it, so that an invalidation during the pull sets
        // it again and leads to another one.
        s_lib.wake = false;
        if (refresh) s_lib.refresh = false;
        lk.unlock();
        x_PullCycle(refresh);
        lk.lock();
        if (test) {
            s_lib.testDone = gen;
            s_lib.doneCv.notify_all();
        }
        // Invalidations are gathered for a short while before the next
        // pull; a stop, a report or a test pull ends the settling at once
        // (they always signal).
        if (!test && !refresh && !s_lib.stop) {
            s_lib.settling = true;
            // wake is left out of this condition on purpose. Invalidations 5 ms and 15 ms into the
            // settling only set it, and the wait at the top of the loop then finds it set and
            // starts one pull for both.
            s_lib.wakeCv.wait_for(lk, std::chrono::milliseconds(kSettleMs),
                                  [] { return s_lib.stop || s_lib.testReq != s_lib.testDone || s_lib.refresh; });
            s_lib.settling = false;
        }
    }
    s_lib.threadId.store(0);
    s_lib.doneCv.notify_all();
}

}  // namespace

// Must follow the order of the vuxCallNo enumerators, because x_CountsText pairs name i with
// counter i. The last three count callbacks, not entry points.
const char *const vuxCallNames[vuxCallCount] = {
    "vuxInit", "vuxSetProgramName", "vuxNounGetRoot", "vuxNounCreate", "vuxStateCreate", "vuxRegisterCallback",
    "vuxRegisterNounCallback", "vuxStateUpdate", "vuxSensorInvalidate", "vuxNounDestroy",
    "vuxPublisherCreatePublisher", "vuxPublisherShutdownPublisher", "vuxExit", "vuxDump", "vuxSensorGetMetric",
    "vuxMetricRefresh", "vuxMetricGetValueSb8", "vuxMetricGetValue", "vuxysFree", "vuxReporterProcessRequestEx",
    "valueCallbacks", "nounCallbacks", "callbackAllocations"};

extern "C" {

// A repeated call while the thread runs starts no second one. The new thread waits for s_lib.lock,
// so it looks at its orders only after this function has returned the lock.
int vuxInit(int, int, int)
{
    x_Count(vuxCallInit);
    std::lock_guard<std::mutex> lk(s_lib.lock);
    if (!s_lib.running) {
        s_lib.stop = false;
        s_lib.running = true;
        s_lib.thread = std::thread(x_ThreadMain);
    }
    // Checked apart from the thread start: a later vuxInit on a running library can still add the
    // root once the setting is on.
    if (!s_lib.ownRoot && x_Setting(s_wantOwnRoot, "VUX_STANDIN_ROOT")) {
        vuxNounT *n = new vuxNounT;
        n->name = "service";
        s_lib.tops.push_back(n);
        ++s_lib.nouns;
        s_lib.ownRoot = n;
    }
    return 0;
}

int vuxSetProgramName(const char *)
{
    x_Count(vuxCallSetProgramName);
    return 0;
}

vuxNounT *vuxNounGetRoot(void)
{
    x_Count(vuxCallNounGetRoot);
    std::lock_guard<std::mutex> lk(s_lib.lock);
    return s_lib.ownRoot;
}

// A null parent makes a top noun. Names are not checked for duplicates, so two nouns may share a
// path.
vuxNounT *vuxNounCreate(vuxNounT *parent, const char *name, const char *type)
{
    x_Count(vuxCallNounCreate);
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lk(s_lib.lock);
    if (parent && !x_NounLive(parent)) return nullptr;
    vuxNounT *n = new vuxNounT;
    n->name = name;
    n->parent = parent;
    if (type) {
        n->type = x_Type(type);
        ++n->type->nouns;
    }
    (parent ? parent->children : s_lib.tops).push_back(n);
    ++s_lib.nouns;
    return n;
}

// Only the two known value types are accepted; the later code treats whatever is not Sb8 as text.
// The new state is neither stale nor queued, so its callback is not called before the first
// invalidation.
vuxStateT *vuxStateCreate(vuxNounT *noun, const char *name, const char *desc, const char *, int, int type, int, int)
{
    x_Count(vuxCallStateCreate);
    if (!name || (type != vuxStateTypeText && type != vuxStateTypeSb8)) return nullptr;
    std::lock_guard<std::mutex> lk(s_lib.lock);
    if (!x_NounLive(noun)) return nullptr;
    vuxStateT *s = new vuxStateT;
    s->name = name;
    s->desc = desc ? desc : "";
    s->type = type;
    s->noun = noun;
    s->metric.state = s;
    noun->states.push_back(s);
    ++s_lib.states;
    return s;
}

// Replaces an earlier registration. With a null fn the state can still be invalidated, but a pull
// then drops it from the queue without a call.
int vuxRegisterCallback(vuxStateT *state, vuxValueFn fn, void *ctx, int flag)
{
    x_Count(vuxCallRegisterCallback);
    std::lock_guard<std::mutex> lk(s_lib.lock);
    if (!x_StateLive(state)) return -1;
    state->fn = fn;
    state->ctx = ctx;
    state->flag = flag;
    return 0;
}

int vuxRegisterNounCallback(const char *typeName, vuxNounFn fn, void *ctx)
{
    x_Count(vuxCallRegisterNounCallback);
    if (!typeName) return -1;
    std::lock_guard<std::mutex> lk(s_lib.lock);
    vuxTypeT *t = x_Type(typeName);
    t->fn = fn;
    t->ctx = ctx;
    return 0;
}

// Does not take the state off the queue: one updated after its invalidation but before the pull
// still gets its callback.
int vuxStateUpdate(vuxStateT *state, const void *value)
{
    x_Count(vuxCallStateUpdate);
    if (!value) return -1;
    std::lock_guard<std::mutex> lk(s_lib.lock);
    if (!x_StateLive(state)) return -1;
    if (state->type == vuxStateTypeSb8) {
        int64_t v;
        // Copied bytewise, so the caller's value needs no particular alignment.
        memcpy(&v, value, sizeof v);
        state->number = v;
    } else {
        state->text = static_cast<const char *>(value);
    }
    state->updated = true;
    state->stale = false;
    ++s_lib.updatesSincePublish;
    return 0;
}

int vuxSensorInvalidate(vuxStateT *state)
{
    x_Count(vuxCallSensorInvalidate);
    std::lock_guard<std::mutex> lk(s_lib.lock);
    if (!x_StateLive(state)) return -1;
    state->stale = true;
    // A state is queued at most once, so a hundred invalidations before a pull lead to one
    // callback.
    if (!state->queued) {
        state->queued = true;
        s_lib.queue.push_back(state);
    }
    s_lib.wake = true;
    // During the settling the signal can be left out because wake is already set and the thread
    // checks it when the settling ends.
    if (!s_lib.settling) s_lib.wakeCv.notify_one();
    return 0;
}

int vuxNounDestroy(vuxNounT *noun)
{
    x_Count(vuxCallNounDestroy);
    // Waits for a running callback. The mutex is recursive so that a callback, whose thread
    // already holds it, can destroy nouns itself. It must come before s_lib.lock, as in
    // x_PullCycle, or the two threads could deadlock.
    std::lock_guard<std::recursive_mutex> call(s_lib.callLock);
    std::lock_guard<std::mutex> lk(s_lib.lock);
    if (!x_NounLive(noun)) return -1;
    x_Unlink(noun);
    if (noun == s_lib.ownRoot) s_lib.ownRoot = nullptr;
    x_FreeNoun(noun);
    return 0;
}

uint64_t vuxPublisherCreatePublisher(vuxAllocFn alloc, vuxFreeFn release, void *param)
{
    x_Count(vuxCallPublisherCreate);
    if (!alloc || !release || x_Setting(s_refusePublisher, "VUX_STANDIN_REFUSE_PUBLISHER")) return 0;
    {
        std::lock_guard<std::mutex> lk(s_lib.lock);
        if (s_lib.pubHandle) return 0;
    }
    // Called without s_lib.lock because the callback is the caller's code and may itself use this
    // library. When it gives no block, nothing has been stored and 0 is returned.
    void *blk = x_Alloc(alloc, kPublisherBlock, param);
    if (!blk) return 0;
    std::lock_guard<std::mutex> lk(s_lib.lock);
    s_lib.pubAlloc = alloc;
    s_lib.pubFree = release;
    s_lib.pubParam = param;
    s_lib.pubBlock = blk;
    s_lib.pubHandle = ++s_lib.pubNext;
    return s_lib.pubHandle;
}

// The callbacks are cleared first, so no later pull picks them up; then the call lock is awaited,
// and only then is the block released. After success the caller's handle is 0, and a second call
// with it returns -1.
int vuxPublisherShutdownPublisher(uint64_t *handle)
{
    x_Count(vuxCallPublisherShutdown);
    if (!handle) return -1;
    vuxFreeFn release;
    void *blk, *param;
    {
        std::lock_guard<std::mutex> lk(s_lib.lock);
        if (!*handle || *handle != s_lib.pubHandle) return -1;
        release = s_lib.pubFree;
        blk = s_lib.pubBlock;
        param = s_lib.pubParam;
        s_lib.pubHandle = 0;
        s_lib.pubBlock = nullptr;
        s_lib.pubAlloc = nullptr;
        s_lib.pubFree = nullptr;
    }
    // A pull that took the callbacks before this is done with them once
    // the call lock is free.
    { std::lock_guard<std::recursive_mutex> call(s_lib.callLock); }
    if (release && blk) release(blk, param);
    *handle = 0;
    return 0;
}

// The order matters: stop and join the thread, shut the publisher down, then free the tree. Once
// the thread has ended, no callback can meet a deleted state or type.
int vuxExit(void)
{
    x_Count(vuxCallExit);
    {
        std::lock_guard<std::mutex> lk(s_lib.lock);
        s_lib.stop = true;
        s_lib.wakeCv.notify_all();
    }
    if (s_lib.thread.joinable()) s_lib.thread.join();
    uint64_t handle = 0;
    {
        std::lock_guard<std::mutex> lk(s_lib.lock);
        handle = s_lib.pubHandle;
    }
    // Must run while s_lib.lock is free, since the shutdown takes it itself. It also counts as a
    // call of vuxPublisherShutdownPublisher.
    if (handle) vuxPublisherShutdownPublisher(&handle);
    std::lock_guard<std::mutex> lk(s_lib.lock);
    s_lib.running = false;
    // Marks pending test pulls as done; with the notify below, a caller blocked in vuxTestPull
    // returns.
    s_lib.testDone = s_lib.testReq;
    uint32_t left = 0;
    // Counted before anything is freed. Top nouns are left out, so a tree that holds only its top
    // nouns gives 0.
    for (vuxNounT *n : s_lib.tops) left += x_CountBelow(n);
    s_lib.leftAtExit = left;
    for (vuxNounT *n : s_lib.tops) x_FreeNoun(n);
    s_lib.tops.clear();
    // Types go after the nouns, because x_FreeNoun still lowers the counter in each noun's type.
    for (vuxTypeT *t : s_lib.types) delete t;
    s_lib.types.clear();
    s_lib.queue.clear();
    s_lib.ownRoot = nullptr;
    s_lib.updatesSincePublish = 0;
    s_lib.wake = s_lib.refresh = false;
    s_lib.doneCv.notify_all();
    if (const char *report = getenv("VUX_STANDIN_REPORT")) {
        if (FILE *f = fopen(report, "w")) {
            fprintf(f, "%snounsLeftAtExit %u\n", x_CountsText().c_str(), left);
            fclose(f);
        }
    }
    return 0;
}

int vuxDump(const char *path, int, int)
{
    x_Count(vuxCallDump);
    if (!path || !*path) return -1;
    std::string text;
    {
        // The text is built under the lock and written after it, so slow file output does not hold
        // up other calls.
        std::lock_guard<std::mutex> lk(s_lib.lock);
        text = x_Raw();
    }
    FILE *f = fopen(path, "w");
    if (!f) return -1;
    const size_t n = fwrite(text.data(), 1, text.size(), f);
    // Buffered data may reach the file only at fclose, so its result counts as much as that of
    // fwrite.
    const int closed = fclose(f);
    return n == text.size() && closed == 0 ? 0 : -1;
}

vuxMetricT *vuxSensorGetMetric(vuxStateT *state, int)
{
    x_Count(vuxCallSensorGetMetric);
    std::lock_guard<std::mutex> lk(s_lib.lock);
    return x_StateLive(state) ? &state->metric : nullptr;
}

// Only checks that the state is live. It starts no pull, so the value read next is the one last
// stored.
int vuxMetricRefresh(vuxMetricT *metric, void *)
{
    x_Count(vuxCallMetricRefresh);
    std::lock_guard<std::mutex> lk(s_lib.lock);
    return metric && x_StateLive(metric->state) ? 0 : -1;
}

// A text state gives 0 and still reports success.
int vuxMetricGetValueSb8(vuxMetricT *metric, int64_t *out, int)
{
    x_Count(vuxCallMetricGetValueSb8);
    std::lock_guard<std::mutex> lk(s_lib.lock);
    if (!out || !metric || !x_StateLive(metric->state)) return -1;
    *out = metric->state->type == vuxStateTypeSb8 ? metric->state->number : 0;
    return 0;
}

// Hands out a copy that later updates do not change. Both kinds come from the C heap, which is why
// vuxysFree can release either with free.
int vuxMetricGetValue(vuxMetricT *metric, vuxValueT *out, int)
{
    x_Count(vuxCallMetricGetValue);
    std::lock_guard<std::mutex> lk(s_lib.lock);
    if (!out || !metric || !x_StateLive(metric->state)) return -1;
    const vuxStateT *s = metric->state;
    out->word = static_cast<uint64_t>(s->type);
    if (s->type == vuxStateTypeSb8) {
        int64_t *v = static_cast<int64_t *>(malloc(sizeof(int64_t)));
        if (v) *v = s->number;
        out->value = v;
    } else {
        out->value = strdup(s->text.c_str());
    }
    return out->value ? 0 : -1;
}

void vuxysFree(void *, void *value, int)
{
    x_Count(vuxCallysFree);
    free(value);
}

// The answer is built as a string first and then copied into a block from alloc, which the caller
// owns. A null request counts as an empty one and gets the summary.
char *vuxReporterProcessRequestEx(const char *request, vuxAllocFn alloc, vuxFreeFn release, void *param)
{
    x_Count(vuxCallReporter);
    const std::string req = request ? request : "";
    std::string text;
    // The allocation and call-count requests exist for the test suite: a
    // stranger on the statistics port must not make the process take or
    // zero-fill memory of any size.  Only a build with the test suite and
    // a process started with the stand-in's test setting answer them.
    const bool hooks = x_TestHooks();
    // Matches only at the start of the request; the number begins after the 6 characters of
    // "alloc=". "alloc=64" answers "allocated 64" even when the callback gave no block.
    if (hooks && req.rfind("alloc=", 0) == 0) {
        const uint64_t n = strtoull(req.c_str() + 6, nullptr, 10);
        void *blk = x_Alloc(alloc, n, param);
        if (blk && release) release(blk, param);
        text = "allocated " + std::to_string(n) + "\n";
    } else if (hooks && req == "counts") {
        text = x_CountsText();
    } else {
        std::lock_guard<std::mutex> lk(s_lib.lock);
        if (req.find("format=raw") != std::string::npos) text = x_Raw();
        else
            text = "nouns " + std::to_string(s_lib.nouns) + " states " + std::to_string(s_lib.states) + " stale " +
                   std::to_string(s_lib.queue.size()) + "\n";
        // The service wants fresh values: the pull thread refreshes them.
        if (s_lib.running) {
            // Set after the text was made, so this answer shows the values stored so far and the
            // refreshed ones appear in a later request.
            s_lib.refresh = true;
            s_lib.wakeCv.notify_one();
        }
    }
    char *out = static_cast<char *>(x_Alloc(alloc, text.size() + 1, param));
    if (!out) return nullptr;
    memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Test interface

uint64_t vuxTestCalls(uint32_t call) { return call < vuxCallCount ? s_calls[call].load() : 0; }

void vuxTestResetCalls(void)
{
    for (auto &c : s_calls) c.store(0);
}

void vuxTestSetOwnRoot(int on) { s_wantOwnRoot.store(on ? 1 : 0); }
void vuxTestSetRefusePublisher(int on) { s_refusePublisher.store(on ? 1 : 0); }

// Letting go signals the thread, because invalidations or a refresh that came in while held may be
// waiting and nothing else would wake it.
void vuxTestHoldPulls(int on)
{
    std::lock_guard<std::mutex> lk(s_lib.lock);
    s_lib.hold = on != 0;
    if (!s_lib.hold) s_lib.wakeCv.notify_one();
}

// Blocks until a pull with this request's number or a later one is done, so it must not be called
// from a callback, which runs on the pull thread itself. It returns at once when the library is
// not running.
void vuxTestPull(int refresh)
{
    std::unique_lock<std::mutex> lk(s_lib.lock);
    if (!s_lib.running) return;
    const uint64_t gen = ++s_lib.testReq;
    s_lib.testRefresh = refresh != 0;
    s_lib.wakeCv.notify_one();
    // Also ends when vuxExit stops the library, which might otherwise leave the caller waiting for
    // a thread that is gone.
    s_lib.doneCv.wait(lk, [gen] { return s_lib.testDone >= gen || !s_lib.running; });
}

namespace {
// Walks the path one name at a time. With rest given, an unknown last name is not a failure: for
// "a/b/hits" with no noun "hits" below b, it returns b and sets rest to "hits". An unknown name
// earlier in the path gives null.
const vuxNounT *x_FindNoun(const std::string &path, std::string *rest)
{
    const std::vector<vuxNounT *> *level = &s_lib.tops;
    const vuxNounT *at = nullptr;
    size_t from = 0;
    for (;;) {
        const size_t slash = path.find('/', from);
        const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        const vuxNounT *next = nullptr;
        // No break: among siblings of the same name the one created last is taken.
        for (const vuxNounT *n : *level)
            if (n->name == name) next = n;
        if (!next) {
            if (rest && slash == std::string::npos) *rest = name;
            return rest && slash == std::string::npos ? at : nullptr;
        }
        at = next;
        if (slash == std::string::npos) {
            if (rest) rest->clear();
            return at;
        }
        level = &at->children;
        from = slash + 1;
    }
}
}  // namespace

int vuxTestFindState(const char *path, vuxTestStateT *out)
{
    if (!path || !out) return 0;
    std::lock_guard<std::mutex> lk(s_lib.lock);
    std::string last;
    const vuxNounT *n = x_FindNoun(path, &last);
    // An empty last means the whole path named a noun. A child noun therefore hides a state of the
    // same name.
    if (!n || last.empty()) return 0;
    for (const vuxStateT *s : n->states) {
        if (s->name != last) continue;
        out->type = s->type;
        out->updated = s->updated;
        out->stale = s->stale;
        out->number = s->number;
        // Texts of more than 511 characters are cut to fit out->text.
        snprintf(out->text, sizeof out->text, "%s", s->text.c_str());
        return 1;
    }
    return 0;
}

// A noun without a type gives an empty text. type may be null when only the existence matters.
int vuxTestFindNoun(const char *path, char *type, uint32_t size)
{
    if (!path) return 0;
    std::lock_guard<std::mutex> lk(s_lib.lock);
    const vuxNounT *n = x_FindNoun(path, nullptr);
    if (!n) return 0;
    if (type && size) snprintf(type, size, "%s", n->type ? n->type->name.c_str() : "");
    return 1;
}

uint32_t vuxTestNounCount(void)
{
    std::lock_guard<std::mutex> lk(s_lib.lock);
    return s_lib.nouns;
}

uint32_t vuxTestStateCount(void)
{
    std::lock_guard<std::mutex> lk(s_lib.lock);
    return s_lib.states;
}

uint32_t vuxTestNounsLeftAtExit(void)
{
    std::lock_guard<std::mutex> lk(s_lib.lock);
    return s_lib.leftAtExit;
}

// Set by the thread itself once it runs, so it can still be 0 just after vuxInit returns.
int64_t vuxTestPullThreadId(void) { return s_lib.threadId.load(); }
