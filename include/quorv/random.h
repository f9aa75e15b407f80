// Random numbers: the entropy pool's bytes and the fast per-CPU pseudo-random generator.
#pragma once

#include <quorv/compiler.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

extern "C" {
// State of one three-component Tausworthe generator; each CPU has its own.
struct rnd_state {
	u32 s1, s2, s3;
};

// Fills buf with len bytes from the non-blocking entropy pool.
void get_random_bytes(void *buf, int nbytes);

// The next pseudo-random word of the current CPU's generator (not for cryptographic use).
u32 random32(void);
// Mixes entropy into every CPU's generator.
void srandom32(u32 entropy);
// One step of the generator.
u32 __random32(rnd_state *state);

// Seeding of all CPUs' states: from jiffies early, from the entropy pool once it has some.
int random32_init(void);
int random32_reseed(void);

// A component seed: values below m are forbidden for it, so m is added to them.
inline u32 __seed(u32 x, u32 m) { return x < m ? x + m : x; }
}

extern "C" {
// The entropy pool's hooks for interrupt timing: a line's state and one interrupt's sample.
void rand_initialize_irq(int irq);
void add_interrupt_randomness(int irq);
}

// The entropy pools: samples of unpredictable timing go into the input pool, and the blocking
// (/dev/random) and non-blocking (/dev/urandom, kernel users) pools refill from it.
struct file;
struct file_operations;
struct poll_table_struct;
struct ctl_table;
struct gendisk;

extern "C" {
// Taps of a pool's mixing polynomial; poolwords is a power of two.
struct poolinfo {
	int poolwords;
	int tap1, tap2, tap3, tap4, tap5;
};

// Timing history of one entropy source.
struct timer_rand_state {
	long last_time;
	long last_delta;
	long last_delta2;
	unsigned dont_count_entropy : 1;
};

// One pool: its words, its estimate of unguessable bits (0 .. poolwords x 32), and where its
// refills come from. limit: never give out more than the estimate.
struct entropy_store {
	const struct poolinfo *poolinfo;
	u32 *pool;
	const char *name;
	int limit;
	entropy_store *pull;
	spinlock_t lock;
	unsigned add_ptr;
	int entropy_count;
	int input_rotate;
	u8 *last_data;  // the previous output block, kept in FIPS mode only
};

extern entropy_store input_pool;
extern entropy_store blocking_pool;
extern entropy_store nonblocking_pool;
// Bits in the input pool that wake /dev/random's readers, and below which its writers wake.
extern int random_read_wakeup_thresh;
extern int random_write_wakeup_thresh;

// The pools' operations (each takes the pool's lock itself).
void init_std_data(entropy_store *r);
// Mixes nbytes into r; with out given, copies the 16 words around the last position to it.
void mix_pool_bytes_extract(entropy_store *r, const void *in, int nbytes, u32 out[16]);
void credit_entropy_bits(entropy_store *r, int nbits);
void add_timer_randomness(timer_rand_state *state, unsigned num);
// How many of nbytes r may give out, taking the bits from its estimate: 0 when it has fewer
// than min + reserved bytes.
size_t account(entropy_store *r, size_t nbytes, int min, int reserved);
void xfer_secondary_pool(entropy_store *r, size_t nbytes);
// One 10-byte output block.
void extract_buf(entropy_store *r, u8 out[10]);
ssize_t extract_entropy(entropy_store *r, void *buf, size_t nbytes, int min, int reserved);
ssize_t extract_entropy_user(entropy_store *r, void __user *buf, size_t nbytes);

// Ioctls of /dev/random and /dev/urandom.
#define RANDOM_IOC_GET_ENTROPY 0x80045200
#define RANDOM_IOC_CREDIT_ENTROPY 0x40045201
#define RANDOM_IOC_ADD_DATA 0x40085203
#define RANDOM_IOC_ZERO_COUNT 0x5204
#define RANDOM_IOC_CLEAR_POOLS 0x5206

// The record RANDOM_IOC_ADD_DATA reads: the bits to credit, the data's size, the data.
struct rand_pool_info {
	int entropy_count;
	int buf_size;
	u32 buf[];
};
static_assert(sizeof(rand_pool_info) == 8);

// Sources of entropy: input events, interrupt lines that asked for sampling, disks.
void add_input_randomness(unsigned int type, unsigned int code, unsigned int value);
void add_disk_randomness(gendisk *disk);
// A source's timing state, allocated zeroed on first call; without memory the source is not
// sampled.
void rand_initialize_disk(gendisk *disk);

// A version-4 UUID of 16 random bytes.
void generate_random_uuid(unsigned char uuid_out[16]);
// A cheap random word for address-space layout (keyed hash over a per-CPU state).
unsigned int get_random_int(void);
// A page-aligned address in [start, end - len], or 0 when the range cannot hold len.
unsigned long randomize_range(unsigned long start, unsigned long end, unsigned long len);

// Keyed hashes for the network stack; addresses and ports in network order.
u32 secure_tcp_sequence_number(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport);
u32 secure_tcpv6_sequence_number(const __be32 *saddr, const __be32 *daddr, __be16 sport, __be16 dport);
u64 secure_dccp_sequence_number(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport);
u32 secure_ip_id(__be32 daddr);
u32 secure_ipv4_port_ephemeral(__be32 saddr, __be32 daddr, __be16 dport);
u32 secure_ipv6_port_ephemeral(const __be32 *saddr, const __be32 *daddr, __be16 dport);
// MD4's three rounds over twelve message words; returns buf[1] plus the final b.
u32 twothirdsMD4Transform(const u32 buf[4], const u32 in[12]);

// Start-up: the pools at the device initcall, the first secret at the late one. The pool
// reset is also what the clearing ioctls run.
int rand_initialize(void);
int seqgen_init(void);
// Replaces the unused copy of the network hashes' secret and switches to it.
struct work_struct;
void rekey_seq_generator(work_struct *work);

// The device operations the memory devices register for 1:8 and 1:9.
ssize_t random_read(file *file, char __user *buf, size_t nbytes, loff_t *ppos);
ssize_t urandom_read(file *file, char __user *buf, size_t nbytes, loff_t *ppos);
ssize_t random_write(file *file, const char __user *buffer, size_t count, loff_t *ppos);
unsigned int random_poll(file *file, poll_table_struct *wait);
long random_ioctl(file *f, unsigned int cmd, unsigned long arg);
int random_fasync(int fd, file *filp, int on);
extern const file_operations random_fops;
extern const file_operations urandom_fops;
// kernel/random: poolsize, entropy_avail, the wakeup thresholds, boot_id and uuid.
extern ctl_table random_table[];
}
