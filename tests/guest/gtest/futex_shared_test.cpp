// Futexes shared between processes and between mappings: a shared word meets its waiters
// through the page it lives in, whatever process or address reaches it; a private word only
// through its address in one process. The C library's process-shared objects rest on that.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>

#include "proc_text.h"

namespace {

constexpr int kWait = 0, kWake = 1, kPrivate = 128;
constexpr int kShmat = 21, kShmdt = 22, kShmget = 23, kShmctl = 24, kRmid = 0;

long futex(void *uaddr, int op, uint32_t val)
{
	long r = syscall(SYS_futex, uaddr, op, val, nullptr, nullptr, 0);
	return r < 0 ? -errno : r;
}

long ipc(int call, long first, long second, long third, const void *ptr)
{
	long r = syscall(117, call, first, second, third, ptr, 0);
	return r < 0 ? -errno : r;
}

void *shmat(int id)
{
	unsigned long where = 0;
	return ipc(kShmat, id, 0, (long)&where, nullptr) == 0 ? (void *)where : nullptr;
}

// Spins (yielding) until pred holds; a bounded number of tries, never a clock.
template <typename Pred> bool eventually(Pred pred)
{
	for (int i = 0; i < 200000; i++) {
		if (pred())
			return true;
		sched_yield();
	}
	return false;
}

// The exit code of a child once it has ended; -1 (and the child killed) if it never does.
int reap(pid_t pid)
{
	int status = 0;
	if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
		kill(pid, SIGKILL);
		waitpid(pid, &status, 0);
		return -1;
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True once the task's stat file shows it asleep.
bool sleeping(const std::string &stat_path)
{
	struct statfs sfs;
	if (statfs("/proc/self", &sfs) != 0 || sfs.f_type != 0x9fa0) {
		mkdir("/proc", 0555);
		mount("proc", "/proc", "proc", 0, nullptr);
	}
	return stat_shows_asleep(stat_path);
}

bool process_sleeps(pid_t pid) { return sleeping("/proc/" + std::to_string(pid) + "/stat"); }

// A page of a new file, of one page of zeros; the file is removed at once.
int page_file(const char *path)
{
	int fd = open(path, O_CREAT | O_RDWR | O_TRUNC, 0600);
	if (fd < 0)
		return fd;
	unlink(path);
	if (ftruncate(fd, 4096) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

uint32_t *map_shared(int fd)
{
	void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	return p == MAP_FAILED ? nullptr : static_cast<uint32_t *>(p);
}

// Where a shared word lives: the child waits at `wait` (or at its own mapping, when the
// placement makes one after the fork), the parent wakes at `wake`.
struct Region {
	uint32_t *wait = nullptr;
	uint32_t *wake = nullptr;
	int fd = -1;
};

struct Placement {
	const char *name;
	Region (*map)();
	uint32_t *(*child_view)(const Region &);  // null: the child uses the inherited `wait`
	void (*unmap)(const Region &);
};

const Placement placements[] = {
	{"anonymous shared mapping inherited by the child",
	 [] {
		 void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		 Region r;
		 if (p != MAP_FAILED)
			 r.wait = r.wake = static_cast<uint32_t *>(p);
		 return r;
	 },
	 nullptr, [](const Region &r) { munmap(r.wake, 4096); }},
	{"System V segment inherited by the child, woken through a second attachment",
	 [] {
		 Region r;
		 long id = ipc(kShmget, 0, 4096, 0600, nullptr);
		 if (id < 0)
			 return r;
		 r.wait = static_cast<uint32_t *>(shmat((int)id));
		 r.wake = static_cast<uint32_t *>(shmat((int)id));
		 ipc(kShmctl, id, kRmid, 0, nullptr);  // it lives on while attached
		 return r;
	 },
	 nullptr,
	 [](const Region &r) {
		 ipc(kShmdt, 0, 0, 0, r.wait);
		 ipc(kShmdt, 0, 0, 0, r.wake);
	 }},
	{"one file mapped by each process on its own",
	 [] {
		 Region r;
		 r.fd = page_file("/futex_shared_file");
		 if (r.fd >= 0)
			 r.wake = map_shared(r.fd);
		 r.wait = r.wake;
		 return r;
	 },
	 [](const Region &r) {
		 munmap(r.wake, 4096);  // the inherited view goes: the child waits on its own
		 return map_shared(r.fd);
	 },
	 [](const Region &r) {
		 munmap(r.wake, 4096);
		 close(r.fd);
	 }},
};

TEST(FutexShared, WaiterInAChildIsWokenByTheParent)
{
	for (const Placement &p : placements) {
		SCOPED_TRACE(p.name);
		Region r = p.map();
		ASSERT_NE(r.wait, nullptr);
		ASSERT_NE(r.wake, nullptr);
		*r.wake = 0;
		pid_t pid = fork();
		if (pid == 0) {
			uint32_t *word = p.child_view ? p.child_view(r) : r.wait;
			_exit(word && futex(word, kWait, 0) == 0 ? 0 : 1);
		}
		// Woken counts only a child that sleeps on the same key.
		bool woken = eventually([&] { return futex(r.wake, kWake, 1) == 1; });
		EXPECT_TRUE(woken);
		if (!woken)
			kill(pid, SIGKILL);
		EXPECT_EQ(reap(pid), woken ? 0 : -1);
		p.unmap(r);
	}
}

TEST(FutexShared, OnePageAtTwoAddressesMatchesSharedWordsOnly)
{
	int fd = page_file("/futex_two_views");
	ASSERT_GE(fd, 0);
	uint32_t *a = map_shared(fd), *b = map_shared(fd);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	ASSERT_NE(a, b);
	*a = 0;

	struct {
		const char *name;
		int wait_op;  // a thread waits at a
		uint32_t *wake_at;
		int wake_op;
		long woken;
	} cases[] = {
		{"shared wait, shared wake at the other address", kWait, b, kWake, 1},
		{"private wait, private wake at the other address", kWait | kPrivate, b, kWake | kPrivate, 0},
		{"private wait, shared wake at the same address", kWait | kPrivate, a, kWake, 0},
		{"shared wait, private wake at the same address", kWait, a, kWake | kPrivate, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::atomic<long> tid{0}, result{1};
		std::thread t([&] {
			tid = syscall(SYS_gettid);
			result = futex(a, c.wait_op, 0);
		});
		ASSERT_TRUE(eventually([&] {
			return tid != 0 && sleeping("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
		}));
		if (c.woken)
			EXPECT_TRUE(eventually([&] { return futex(c.wake_at, c.wake_op, 1) == 1; }));
		else
			EXPECT_EQ(futex(c.wake_at, c.wake_op, 1), 0);
		// Whatever happened, the thread is let go through its own kind of key.
		const int own_wake = kWake | (c.wait_op & kPrivate);
		eventually([&] { return result != 1 || futex(a, own_wake, 1) == 1; });
		t.join();
		EXPECT_EQ(result, 0);
	}
	munmap(a, 4096);
	munmap(b, 4096);
	close(fd);
}

TEST(FutexShared, WordWithoutAWritablePage)
{
	void *gone = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	void *ro = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(gone, MAP_FAILED);
	ASSERT_NE(ro, MAP_FAILED);
	ASSERT_EQ(munmap(gone, 4096), 0);
	struct {
		const char *name;
		void *word;
		int op;
		long expected;
	} cases[] = {
		{"shared wake, unmapped", gone, kWake, -EFAULT},
		{"shared wait, unmapped", gone, kWait, -EFAULT},
		{"shared wake, read-only", ro, kWake, -EFAULT},
		// A private key is the address alone: nothing there is looked up.
		{"private wake, unmapped", gone, kWake | kPrivate, 0},
	};
	for (auto &c : cases)
		EXPECT_EQ(futex(c.word, c.op, 0), c.expected) << c.name;
	munmap(ro, 4096);
}

// The C library's process-shared objects in a shared page: a holder child has it, a waiter
// child blocks on it, then the holder lets go (or dies, for a robust mutex).
struct SharedObjects {
	pthread_mutex_t mutex;
	pthread_cond_t cond;
	sem_t sem;
	int flag;
};

void init_mutex(SharedObjects *s, int protocol, bool robust)
{
	pthread_mutexattr_t attr;
	pthread_mutexattr_init(&attr);
	pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
	pthread_mutexattr_setprotocol(&attr, protocol);
	if (robust)
		pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
	pthread_mutex_init(&s->mutex, &attr);
	pthread_mutexattr_destroy(&attr);
}

TEST(FutexShared, ProcessSharedLibraryObjectsMeetAcrossProcesses)
{
	struct {
		const char *name;
		void (*init)(SharedObjects *);
		int (*hold)(SharedObjects *);  // in the holder before the waiter starts
		int (*wait)(SharedObjects *);  // in the waiter: what it returns
		int expected;
		int (*release)(SharedObjects *);  // in the holder; null: the holder dies holding it
	} cases[] = {
		{"mutex", [](SharedObjects *s) { init_mutex(s, PTHREAD_PRIO_NONE, false); },
		 [](SharedObjects *s) { return pthread_mutex_lock(&s->mutex); },
		 [](SharedObjects *s) { return pthread_mutex_lock(&s->mutex); }, 0,
		 [](SharedObjects *s) { return pthread_mutex_unlock(&s->mutex); }},
		{"priority-inheritance mutex", [](SharedObjects *s) { init_mutex(s, PTHREAD_PRIO_INHERIT, false); },
		 [](SharedObjects *s) { return pthread_mutex_lock(&s->mutex); },
		 [](SharedObjects *s) { return pthread_mutex_lock(&s->mutex); }, 0,
		 [](SharedObjects *s) { return pthread_mutex_unlock(&s->mutex); }},
		{"robust mutex of a holder that dies", [](SharedObjects *s) { init_mutex(s, PTHREAD_PRIO_NONE, true); },
		 [](SharedObjects *s) { return pthread_mutex_lock(&s->mutex); },
		 [](SharedObjects *s) { return pthread_mutex_lock(&s->mutex); }, EOWNERDEAD, nullptr},
		{"condition variable",
		 [](SharedObjects *s) {
			 init_mutex(s, PTHREAD_PRIO_NONE, false);
			 pthread_condattr_t attr;
			 pthread_condattr_init(&attr);
			 pthread_condattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
			 pthread_cond_init(&s->cond, &attr);
			 pthread_condattr_destroy(&attr);
		 },
		 [](SharedObjects *) { return 0; },
		 [](SharedObjects *s) {
			 pthread_mutex_lock(&s->mutex);
			 while (!s->flag)
				 pthread_cond_wait(&s->cond, &s->mutex);
			 return pthread_mutex_unlock(&s->mutex);
		 },
		 0,
		 [](SharedObjects *s) {
			 pthread_mutex_lock(&s->mutex);
			 s->flag = 1;
			 pthread_cond_signal(&s->cond);
			 return pthread_mutex_unlock(&s->mutex);
		 }},
		{"semaphore", [](SharedObjects *s) { sem_init(&s->sem, 1, 0); }, [](SharedObjects *) { return 0; },
		 [](SharedObjects *s) { return sem_wait(&s->sem) == 0 ? 0 : errno; }, 0,
		 [](SharedObjects *s) { return sem_post(&s->sem) == 0 ? 0 : errno; }},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(page, MAP_FAILED);
		auto *s = new (page) SharedObjects{};
		c.init(s);
		int held[2], go[2];
		ASSERT_EQ(pipe(held), 0);
		ASSERT_EQ(pipe(go), 0);

		pid_t holder = fork();
		if (holder == 0) {
			char b = c.hold(s) == 0 ? 'h' : 'x';
			(void)!write(held[1], &b, 1);
			(void)!read(go[0], &b, 1);
			_exit(c.release ? c.release(s) : 0);
		}
		char b = 0;
		ASSERT_EQ(read(held[0], &b, 1), 1);
		EXPECT_EQ(b, 'h');

		pid_t waiter = fork();
		if (waiter == 0)
			_exit(c.wait(s) == c.expected ? 0 : 1);
		EXPECT_TRUE(eventually([&] { return process_sleeps(waiter); }));
		ASSERT_EQ(write(go[1], "g", 1), 1);
		EXPECT_EQ(reap(holder), 0);
		EXPECT_EQ(reap(waiter), 0);
		for (int fd : {held[0], held[1], go[0], go[1]})
			close(fd);
		munmap(page, 4096);
	}
}

}  // namespace
