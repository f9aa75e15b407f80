// Stress on several CPUs while CPUs 1 to 3 go offline and come back: pipe and futex ping-pong,
// wake-ups, renames between two directories, fork/exit/wait and thread churn, each a fixed
// number of rounds (the seed varies the order and the sizes). Every task must be accounted
// for: every child reaped with its own status, every thread joined with its own result.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// The futex operations this program uses.
enum { FUTEX_WAIT_OP = 0, FUTEX_WAKE_OP = 1 };
enum { PINGS = 2000, FUTEX_ROUNDS = 2000, RENAMES = 1000, FORKS = 150, THREADS = 300, FILES = 8 };

static unsigned seed;
static volatile int stop_hotplug;
static int hotplug_cycles, hotplug_errors;

static unsigned next_rand(unsigned *s)
{
	*s = *s * 1103515245u + 12345u;
	return *s >> 8;
}

static void *hotplug(void *arg)
{
	(void)arg;
	unsigned s = seed;
	while (!stop_hotplug) {
		for (int cpu = 1; cpu <= 3 && !stop_hotplug; cpu++) {
			char path[64];
			snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%d/online", cpu);
			for (int v = 0; v < 2; v++) {
				int fd = open(path, O_WRONLY);
				if (fd < 0 || write(fd, v ? "1" : "0", 1) != 1)
					hotplug_errors++;
				if (fd >= 0)
					close(fd);
				struct timespec t = {0, (long)(next_rand(&s) % 20 + 1) * 1000000L};
				nanosleep(&t, NULL);
			}
		}
		__atomic_add_fetch(&hotplug_cycles, 1, __ATOMIC_SEQ_CST);
	}
	return NULL;
}

// Ping-pong over two pipes: the other side echoes each byte back, incremented.
static void *pipe_echo(void *arg)
{
	int *fds = arg;
	unsigned char c;
	for (int i = 0; i < PINGS; i++) {
		if (read(fds[0], &c, 1) != 1)
			return (void *)1;
		c++;
		if (write(fds[3], &c, 1) != 1)
			return (void *)1;
	}
	return NULL;
}

static long pipe_pingpong(void)
{
	int p[4];
	if (pipe(p) || pipe(p + 2))
		return -1;
	pthread_t t;
	pthread_create(&t, NULL, pipe_echo, p);
	long good = 0;
	for (int i = 0; i < PINGS; i++) {
		unsigned char c = (unsigned char)i, r;
		if (write(p[1], &c, 1) != 1 || read(p[2], &r, 1) != 1)
			break;
		good += r == (unsigned char)(i + 1);
	}
	void *ret;
	pthread_join(t, &ret);
	for (int i = 0; i < 4; i++)
		close(p[i]);
	return ret ? -1 : good;
}

// Two threads hand a futex word back and forth: each waits for its own value.
static int futex_word;

static long futex_op(int *addr, int op, int val)
{
	return syscall(SYS_futex, addr, op, val, NULL, NULL, 0);
}

static void futex_turns(int mine, int rounds)
{
	for (int i = 0; i < rounds; i++) {
		while (__atomic_load_n(&futex_word, __ATOMIC_SEQ_CST) != mine)
			futex_op(&futex_word, FUTEX_WAIT_OP, !mine);
		__atomic_store_n(&futex_word, !mine, __ATOMIC_SEQ_CST);
		futex_op(&futex_word, FUTEX_WAKE_OP, 1);
	}
}

static void *futex_other(void *arg)
{
	(void)arg;
	futex_turns(1, FUTEX_ROUNDS);
	return NULL;
}

static long futex_pingpong(void)
{
	futex_word = 0;
	pthread_t t;
	pthread_create(&t, NULL, futex_other, NULL);
	futex_turns(0, FUTEX_ROUNDS);
	pthread_join(t, NULL);
	return FUTEX_ROUNDS;
}

// Files move between two directories from two threads; none is lost or doubled.
static void *rename_loop(void *arg)
{
	unsigned s = seed + (unsigned)(long)arg;
	long moved = 0;
	for (int i = 0; i < RENAMES; i++) {
		int f = (int)(next_rand(&s) % FILES);
		char a[32], b[32];
		snprintf(a, sizeof(a), "/stress/a/f%d", f);
		snprintf(b, sizeof(b), "/stress/b/f%d", f);
		if (rename(a, b) == 0 || rename(b, a) == 0)
			moved++;
	}
	return (void *)moved;
}

static long renames(void)
{
	mkdir("/stress", 0755);
	mkdir("/stress/a", 0755);
	mkdir("/stress/b", 0755);
	for (int f = 0; f < FILES; f++) {
		char a[32];
		snprintf(a, sizeof(a), "/stress/a/f%d", f);
		close(open(a, O_CREAT | O_WRONLY, 0644));
	}
	pthread_t t[2];
	for (long i = 0; i < 2; i++)
		pthread_create(&t[i], NULL, rename_loop, (void *)i);
	long moved = 0;
	for (int i = 0; i < 2; i++) {
		void *r;
		pthread_join(t[i], &r);
		moved += (long)r;
	}
	int present = 0;
	for (int f = 0; f < FILES; f++) {
		char a[32], b[32];
		snprintf(a, sizeof(a), "/stress/a/f%d", f);
		snprintf(b, sizeof(b), "/stress/b/f%d", f);
		present += (access(a, F_OK) == 0) + (access(b, F_OK) == 0);
	}
	return present == FILES ? moved : -1;
}

static long forks(void)
{
	long good = 0;
	for (int i = 0; i < FORKS; i++) {
		pid_t pid = fork();
		if (pid == 0)
			_exit(i % 100);
		if (pid < 0)
			return -1;
		int status;
		if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == i % 100)
			good++;
	}
	return good;
}

static void *thread_result(void *arg) { return (void *)((long)arg * 3); }

static long threads(void)
{
	long good = 0;
	for (long i = 0; i < THREADS; i++) {
		pthread_t t;
		if (pthread_create(&t, NULL, thread_result, (void *)i))
			return -1;
		void *r;
		pthread_join(t, &r);
		good += (long)r == i * 3;
	}
	return good;
}

struct job {
	const char *name;
	long (*fn)(void);
	long expect;
	long got;
};

static void *run_job(void *arg)
{
	struct job *j = arg;
	j->got = j->fn();
	return NULL;
}

int main(int argc, char **argv)
{
	seed = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 0) : (unsigned)time(NULL);
	mkdir("/sys", 0755);
	mount("sysfs", "/sys", "sysfs", 0, NULL);
	printf("stress: seed %u\n", seed);
	fflush(stdout);

	struct job jobs[] = {
		{"pipe", pipe_pingpong, PINGS, 0},   {"futex", futex_pingpong, FUTEX_ROUNDS, 0},
		{"rename", renames, -2, 0},          {"fork", forks, FORKS, 0},
		{"thread", threads, THREADS, 0},
	};
	enum { NJOBS = sizeof(jobs) / sizeof(jobs[0]) };
	pthread_t hp, t[NJOBS];
	pthread_create(&hp, NULL, hotplug, NULL);
	// The seed decides the order the jobs start in.
	unsigned s = seed;
	int order[NJOBS];
	for (int i = 0; i < NJOBS; i++)
		order[i] = i;
	for (int i = NJOBS - 1; i > 0; i--) {
		int k = (int)(next_rand(&s) % (unsigned)(i + 1)), tmp = order[i];
		order[i] = order[k];
		order[k] = tmp;
	}
	for (int i = 0; i < NJOBS; i++)
		pthread_create(&t[order[i]], NULL, run_job, &jobs[order[i]]);
	for (int i = 0; i < NJOBS; i++)
		pthread_join(t[i], NULL);
	// However quickly the jobs ended, the CPUs have gone down and up at least once.
	while (!__atomic_load_n(&hotplug_cycles, __ATOMIC_SEQ_CST))
		sched_yield();
	stop_hotplug = 1;
	pthread_join(hp, NULL);

	int ok = 1;
	for (int i = 0; i < NJOBS; i++) {
		// Renames: some may lose the race to the other thread; every file must survive.
		int good = jobs[i].expect == -2 ? jobs[i].got >= 0 : jobs[i].got == jobs[i].expect;
		if (!good) {
			printf("stress: FAIL %s gave %ld, expected %ld\n", jobs[i].name, jobs[i].got, jobs[i].expect);
			ok = 0;
		}
	}
	if (hotplug_errors) {
		printf("stress: FAIL %d CPU online writes failed\n", hotplug_errors);
		ok = 0;
	}
	printf("stress: seed %u: %ld pings, %ld futex turns, %ld renames, %ld forks, %ld threads, %d hotplug cycles: %s\n",
	       seed, jobs[0].got, jobs[1].got, jobs[2].got, jobs[3].got, jobs[4].got, hotplug_cycles, ok ? "ok" : "FAIL");
	return ok ? 0 : 1;
}
