// The fiber timing log: with VUPPERFLOG exactly "TRUE" in the environment,
// every fiber's run time from its start to its end is added to counters in
// a System V shared-memory segment that an outside tool reads while the
// server runs.  The segment is the user's own: its key comes from the
// product home, its mode is 0600, and only the process that created it
// ever removes it.
#include "fiber/admfib.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <unordered_map>

#include "utl/admutl.h"

namespace marlposta {

namespace {
enum : int32_t { kSwitchUndecided = 0, kSwitchOn = 1, kSwitchOff = 2 };
enum : int64_t { kMicrosPerSecond = 1000000 };
// The counters: total seconds, its microseconds part, fibers timed.
enum : uint32_t { kOffSeconds = 0, kOffMicros = 8, kOffCount = 16 };

std::atomic<int32_t> x_Switch{kSwitchUndecided};
uint8_t  x_Attached = 0;
int      x_ShmId = -1;
char    *x_ShmAddr = nullptr;
pthread_mutex_t shmfibermp;

// The start of every fiber being timed, kept by the fiber layer's calls.
struct x_StartT {
    int64_t seconds, micros;
};
pthread_mutex_t x_StartsMutex = PTHREAD_MUTEX_INITIALIZER;
std::unordered_map<const Fiber *, x_StartT> *x_Starts = nullptr;

int64_t *x_Counter(uint32_t offset) { return reinterpret_cast<int64_t *>(x_ShmAddr + offset); }

// The key of the user's segment: the product home when there is one,
// else the user's home directory.
key_t x_Key(void)
{
    const char *dir = Env_GetQuenvarHome();
    if (!dir) dir = getenv("HOME");
    return ftok(dir && *dir ? dir : "/", 1);
}

// Attaches the segment, creating it when it does not exist yet.
int x_Attach(void)
{
    const key_t key = x_Key();
    int created = 1;
    x_ShmId = key == static_cast<key_t>(-1) ? -1 : shmget(key, VupperflogSegmentSize, IPC_CREAT | IPC_EXCL | 0600);
    if (x_ShmId < 0 && errno == EEXIST) {
        created = 0;
        x_ShmId = shmget(key, VupperflogSegmentSize, 0600);
    }
    if (x_ShmId < 0) {
        perror("shmget");
        fputs("Unable to create shared memory\n", stderr);
        return 0;
    }
    void *at = shmat(x_ShmId, nullptr, 0);
    if (at == reinterpret_cast<void *>(-1)) {
        perror("shmat");
        fputs("Unable to create shared memory\n", stderr);
        // Another user's counters, or another server's, are not ours to
        // remove.
        if (created) shmctl(x_ShmId, IPC_RMID, nullptr);
        x_ShmId = -1;
        return 0;
    }
    if (pthread_mutex_init(&shmfibermp, nullptr) != 0) {
        perror("pthread_mutex_init");
        fputs("Unable to create shared memory\n", stderr);
        shmdt(at);
        if (created) shmctl(x_ShmId, IPC_RMID, nullptr);
        x_ShmId = -1;
        return 0;
    }
    x_ShmAddr = static_cast<char *>(at);
    x_Attached = 1;
    (void)changefibermode("0600");
    return 1;
}
}  // namespace

int vupperflog(void)
{
    int32_t s = x_Switch.load();
    if (s == kSwitchUndecided) {
        const char *v = getenv("VUPPERFLOG");
        s = v && strcmp(v, "TRUE") == 0 ? kSwitchOn : kSwitchOff;
        x_Switch.store(s);
    }
    return s == kSwitchOn ? 1 : -1;
}

int starttimelog(int64_t *seconds, int64_t *micros)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    *seconds = now.tv_sec;
    *micros = now.tv_usec;
    return 1;
}

int changefibermode(const char *mode)
{
    unsigned int bits = 0;
    if (x_ShmId < 0 || sscanf(mode, "%o", &bits) != 1) return 1;
    struct shmid_ds ds;
    if (shmctl(x_ShmId, IPC_STAT, &ds) != 0) return 1;
    ds.shm_perm.mode = static_cast<unsigned short>(bits & 0777);
    (void)shmctl(x_ShmId, IPC_SET, &ds);
    return 1;
}

int writefiberfibershm(const struct timeval *elapsed)
{
    pthread_mutex_lock(&shmfibermp);
    *x_Counter(kOffSeconds) += elapsed->tv_sec;
    *x_Counter(kOffMicros) += elapsed->tv_usec;
    // A whole second of microseconds is carried.
    if (*x_Counter(kOffMicros) >= kMicrosPerSecond) {
        *x_Counter(kOffSeconds) += *x_Counter(kOffMicros) / kMicrosPerSecond;
        *x_Counter(kOffMicros) %= kMicrosPerSecond;
    }
    *x_Counter(kOffCount) += 1;
    pthread_mutex_unlock(&shmfibermp);
    return 1;
}

int stoptimelogfiber(int64_t seconds, int64_t micros)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    if (!seconds || !micros) return 1;
    if (x_Attached != 1 && !x_Attach()) return 1;
    struct timeval elapsed;
    elapsed.tv_sec = now.tv_sec - seconds;
    elapsed.tv_usec = now.tv_usec - micros;
    if (elapsed.tv_usec < 0) {
        --elapsed.tv_sec;
        elapsed.tv_usec += kMicrosPerSecond;
    }
    return writefiberfibershm(&elapsed);
}

void vupperflogFiberStart(const Fiber *fiber)
{
    x_StartT t;
    (void)starttimelog(&t.seconds, &t.micros);
    pthread_mutex_lock(&x_StartsMutex);
    if (!x_Starts) x_Starts = new std::unordered_map<const Fiber *, x_StartT>();
    (*x_Starts)[fiber] = t;
    pthread_mutex_unlock(&x_StartsMutex);
}

void vupperflogFiberEnd(const Fiber *fiber)
{
    x_StartT t = {0, 0};
    pthread_mutex_lock(&x_StartsMutex);
    if (x_Starts) {
        auto it = x_Starts->find(fiber);
        if (it != x_Starts->end()) {
            t = it->second;
            x_Starts->erase(it);
        }
    }
    pthread_mutex_unlock(&x_StartsMutex);
    (void)stoptimelogfiber(t.seconds, t.micros);
}

}  // namespace marlposta
