// The entropy pools: interrupt, input and disk timing mixed into the input pool, SHA-1
// extraction into /dev/random, /dev/urandom and the kernel, and the keyed hashes the network
// stack numbers its connections with.
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/capability.h>
#include <quorv/crypto_internal.h>
#include <quorv/cryptohash.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/fcntl.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/genhd.h>
#include <quorv/init.h>
#include <quorv/irq.h>
#include <quorv/jiffies.h>
#include <quorv/kdev_t.h>
#include <quorv/nsproxy.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/poll.h>
#include <quorv/random.h>
#include <quorv/sched.h>
#include <quorv/signal_types.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/timekeeping.h>
#include <quorv/timer.h>
#include <quorv/uaccess.h>
#include <quorv/utsname.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

#include <bit>

namespace {

constexpr int INPUT_POOL_WORDS = 128;
constexpr int OUTPUT_POOL_WORDS = 32;
constexpr int EXTRACT_SIZE = 10;
// Reads of /dev/random copy at most this much per wake-up.
constexpr size_t SEC_XFER_SIZE = 512;
// Above this many bits in the input pool only one sample in 4096 is mixed.
constexpr int trickle_thresh = INPUT_POOL_WORDS * 28;

constexpr poolinfo input_poolinfo = {128, 103, 76, 51, 25, 1};
constexpr poolinfo output_poolinfo = {32, 26, 20, 14, 7, 1};

// Multiples of the CRC-32 polynomial, by the low three bits of the mixed word.
constexpr u32 twist_table[8] = {
	0x00000000, 0x3b6e20c8, 0x76dc4190, 0x4db26158,
	0xedb88320, 0xd6d6a3e8, 0x9b64c2b0, 0xa00ae278,
};

u32 input_pool_data[INPUT_POOL_WORDS];
u32 blocking_pool_data[OUTPUT_POOL_WORDS];
u32 nonblocking_pool_data[OUTPUT_POOL_WORDS];

DECLARE_WAIT_QUEUE_HEAD(random_read_wait);
DECLARE_WAIT_QUEUE_HEAD(random_write_wait);

DEFINE_PER_CPU(unsigned int, trickle_count);

// The timing history of each interrupt line that asked to be sampled; kept here rather than in
// the descriptor, so that sampling needs nothing of the interrupt layer.
timer_rand_state *irq_timer_state[NR_IRQS];

// One timing history for all input devices, and the value of the last input event.
timer_rand_state input_timer_state;
unsigned int last_input_value;

} // namespace

extern "C" {

int random_read_wakeup_thresh = 64;
int random_write_wakeup_thresh = 128;

entropy_store input_pool = {
	.poolinfo = &input_poolinfo,
	.pool = input_pool_data,
	.name = "input",
	.limit = 1,
	.pull = nullptr,
	.lock = __SPIN_LOCK_UNLOCKED(input_pool.lock),
	.add_ptr = 0,
	.entropy_count = 0,
	.input_rotate = 0,
	.last_data = nullptr,
};

entropy_store blocking_pool = {
	.poolinfo = &output_poolinfo,
	.pool = blocking_pool_data,
	.name = "blocking",
	.limit = 1,
	.pull = &input_pool,
	.lock = __SPIN_LOCK_UNLOCKED(blocking_pool.lock),
	.add_ptr = 0,
	.entropy_count = 0,
	.input_rotate = 0,
	.last_data = nullptr,
};

entropy_store nonblocking_pool = {
	.poolinfo = &output_poolinfo,
	.pool = nonblocking_pool_data,
	.name = "nonblocking",
	.limit = 0,
	.pull = &input_pool,
	.lock = __SPIN_LOCK_UNLOCKED(nonblocking_pool.lock),
	.add_ptr = 0,
	.entropy_count = 0,
	.input_rotate = 0,
	.last_data = nullptr,
};

void mix_pool_bytes_extract(entropy_store *r, const void *in, int nbytes, u32 out[16])
{
	const int wordmask = r->poolinfo->poolwords - 1;
	const int tap1 = r->poolinfo->tap1, tap2 = r->poolinfo->tap2, tap3 = r->poolinfo->tap3;
	const int tap4 = r->poolinfo->tap4, tap5 = r->poolinfo->tap5;
	const auto *bytes = (const signed char *)in;

	unsigned long flags;
	spin_lock_irqsave(&r->lock, flags);
	int input_rotate = r->input_rotate;
	unsigned i = r->add_ptr;

	while (nbytes-- > 0) {
		// Sign extension is part of the mixing function.
		u32 w = std::rotl((u32)(s32)*bytes++, input_rotate & 31);
		i = (i - 1) & wordmask;

		w ^= r->pool[i];
		w ^= r->pool[(i + tap1) & wordmask];
		w ^= r->pool[(i + tap2) & wordmask];
		w ^= r->pool[(i + tap3) & wordmask];
		w ^= r->pool[(i + tap4) & wordmask];
		w ^= r->pool[(i + tap5) & wordmask];

		r->pool[i] = (w >> 3) ^ twist_table[w & 7];

		// A rotation of 7 spreads the bits of successive bytes over the word; the extra 7
		// at each wrap keeps them from landing where the previous pass put them.
		input_rotate = (input_rotate + (i ? 7 : 14)) & 31;
	}

	r->input_rotate = input_rotate;
	r->add_ptr = i;

	if (out) {
		for (int j = 0; j < 16; j++)
			out[j] = r->pool[(i - j) & wordmask];
	}
	spin_unlock_irqrestore(&r->lock, flags);
}

}

namespace {

void mix_pool_bytes(entropy_store *r, const void *in, int nbytes)
{
	mix_pool_bytes_extract(r, in, nbytes, nullptr);
}

// /dev/random's and /dev/urandom's signal-driven readers and writers.
fasync_struct *fasync;

void random_notify_readers() { kill_fasync(&fasync, SIGIO, POLL_IN); }
void random_notify_writers() { kill_fasync(&fasync, SIGIO, POLL_OUT); }

} // namespace

extern "C" {

void credit_entropy_bits(entropy_store *r, int nbits)
{
	if (!nbits)
		return;

	unsigned long flags;
	spin_lock_irqsave(&r->lock, flags);
	// Widened, so that a credit near INT_MAX from user space clamps instead of wrapping.
	long long entropy_count = (long long)r->entropy_count + nbits;
	long long max = (long long)r->poolinfo->poolwords * 32;
	if (entropy_count < 0)
		entropy_count = 0;
	else if (entropy_count > max)
		entropy_count = max;
	r->entropy_count = (int)entropy_count;

	bool wake = r == &input_pool && entropy_count >= random_read_wakeup_thresh;
	spin_unlock_irqrestore(&r->lock, flags);

	if (wake) {
		wake_up_interruptible(&random_read_wait);
		random_notify_readers();
	}
}

void add_timer_randomness(timer_rand_state *state, unsigned num)
{
	struct {
		u64 cycles;
		u32 jiffies;
		u32 num;
	} sample;
	static_assert(sizeof(sample) == 16);

	// Once the pool is nearly full, a busy source costs one sample in 4096.
	if (input_pool.entropy_count > trickle_thresh && (__get_cpu_var(trickle_count)++ & 0xfff))
		return;

	sample.jiffies = (u32)jiffies;
	sample.cycles = paravirt_read_tsc();
	sample.num = num;
	mix_pool_bytes(&input_pool, &sample, sizeof(sample));

	if (state->dont_count_entropy)
		return;

	// The credit is the smallest of the first, second and third differences of the event
	// times: a source with a regular rhythm earns nothing.
	long delta = (long)sample.jiffies - state->last_time;
	state->last_time = (long)sample.jiffies;

	long delta2 = delta - state->last_delta;
	state->last_delta = delta;

	long delta3 = delta2 - state->last_delta2;
	state->last_delta2 = delta2;

	if (delta < 0)
		delta = -delta;
	if (delta2 < 0)
		delta2 = -delta2;
	if (delta3 < 0)
		delta3 = -delta3;
	if (delta > delta2)
		delta = delta2;
	if (delta > delta3)
		delta = delta3;

	int bits = fls((int)(delta >> 1));
	credit_entropy_bits(&input_pool, bits < 11 ? bits : 11);
}

void add_input_randomness(unsigned int type, unsigned int code, unsigned int value)
{
	// Auto-repeat and held keys give the same value again: no new information.
	if (value == last_input_value)
		return;
	last_input_value = value;
	add_timer_randomness(&input_timer_state, (type << 4) ^ code ^ (code >> 4) ^ value);
}

void add_interrupt_randomness(int irq)
{
	if (irq < 0 || irq >= NR_IRQS || !irq_timer_state[irq])
		return;
	add_timer_randomness(irq_timer_state[irq], 0x100 + irq);
}

void add_disk_randomness(gendisk *disk)
{
	if (!disk || !disk->random)
		return;
	add_timer_randomness(disk->random, 0x100 + MKDEV(disk->major, disk->first_minor));
}

void rand_initialize_irq(int irq)
{
	if (irq < 0 || irq >= NR_IRQS || irq_timer_state[irq])
		return;
	irq_timer_state[irq] = (timer_rand_state *)kzalloc(sizeof(timer_rand_state), GFP_KERNEL);
}

void rand_initialize_disk(gendisk *disk)
{
	if (!disk || disk->random)
		return;
	disk->random = (timer_rand_state *)kzalloc(sizeof(timer_rand_state), GFP_KERNEL);
}

size_t account(entropy_store *r, size_t nbytes, int min, int reserved)
{
	unsigned long flags;
	spin_lock_irqsave(&r->lock, flags);

	BUG_ON(r->entropy_count > r->poolinfo->poolwords * 32);

	size_t available = (size_t)(r->entropy_count / 8);
	bool wake = false;
	if ((long long)available < (long long)min + reserved) {
		nbytes = 0;
	} else {
		if (r->limit && nbytes + reserved >= available)
			nbytes = available - reserved;

		if (available >= nbytes + reserved)
			r->entropy_count -= (int)(nbytes * 8);
		else
			r->entropy_count = reserved;

		if (r->entropy_count < random_write_wakeup_thresh)
			wake = true;
	}
	spin_unlock_irqrestore(&r->lock, flags);

	if (wake) {
		wake_up_interruptible(&random_write_wait);
		random_notify_writers();
	}
	return nbytes;
}

void xfer_secondary_pool(entropy_store *r, size_t nbytes)
{
	u32 tmp[OUTPUT_POOL_WORDS];

	// In 64 bits: a large read's bit count does not fit in a size_t.
	if (!r->pull || (u64)r->entropy_count >= (u64)nbytes * 8 ||
	    r->entropy_count >= r->poolinfo->poolwords * 32)
		return;

	// A limited pool may drain the input pool; the others leave a reserve for /dev/random.
	int rsvd = r->limit ? 0 : random_read_wakeup_thresh / 4;
	size_t bytes = nbytes;
	if (bytes < (size_t)(random_read_wakeup_thresh / 8))
		bytes = (size_t)(random_read_wakeup_thresh / 8);
	if (bytes > sizeof(tmp))
		bytes = sizeof(tmp);

	ssize_t got = extract_entropy(r->pull, tmp, bytes, random_read_wakeup_thresh / 8, rsvd);
	mix_pool_bytes(r, tmp, (int)got);
	credit_entropy_bits(r, (int)got * 8);
	memset(tmp, 0, sizeof(tmp));
}

void extract_buf(entropy_store *r, u8 out[EXTRACT_SIZE])
{
	u32 hash[SHA_DIGEST_WORDS];
	u32 workspace[SHA_WORKSPACE_WORDS];
	u32 extract[16];

	sha_init(hash);
	for (int i = 0; i < r->poolinfo->poolwords; i += 16)
		sha_transform(hash, (const char *)(r->pool + i), workspace);

	// Feeding the hash back keeps a later reader from recomputing this output from the pool,
	// and stirring the pool before the final block keeps the output from revealing it.
	mix_pool_bytes_extract(r, hash, sizeof(hash), extract);
	sha_transform(hash, (const char *)extract, workspace);

	// Folding halves what the hash shows of its state.
	hash[0] ^= hash[3];
	hash[1] ^= hash[4];
	hash[2] ^= std::rotl(hash[2], 16);
	memcpy(out, hash, EXTRACT_SIZE);

	memset(workspace, 0, sizeof(workspace));
	memset(extract, 0, sizeof(extract));
	memset(hash, 0, sizeof(hash));
}

}

namespace {

// The continuous self-test of FIPS mode: two equal output blocks in a row mean the generator
// is broken, and nothing may use its output.
void fips_check_block(entropy_store *r, const u8 *block)
{
	if (!fips_enabled || !r->last_data)
		return;
	unsigned long flags;
	spin_lock_irqsave(&r->lock, flags);
	if (!memcmp(block, r->last_data, EXTRACT_SIZE))
		panic("Hardware RNG duplicated output!\n");
	memcpy(r->last_data, block, EXTRACT_SIZE);
	spin_unlock_irqrestore(&r->lock, flags);
}

} // namespace

extern "C" {

ssize_t extract_entropy(entropy_store *r, void *buf, size_t nbytes, int min, int reserved)
{
	u8 tmp[EXTRACT_SIZE];
	auto *p = (u8 *)buf;
	ssize_t ret = 0;

	xfer_secondary_pool(r, nbytes);
	nbytes = account(r, nbytes, min, reserved);

	while (nbytes) {
		extract_buf(r, tmp);
		fips_check_block(r, tmp);
		size_t i = nbytes < (size_t)EXTRACT_SIZE ? nbytes : (size_t)EXTRACT_SIZE;
		memcpy(p, tmp, i);
		nbytes -= i;
		p += i;
		ret += (ssize_t)i;
	}

	memset(tmp, 0, sizeof(tmp));
	return ret;
}

ssize_t extract_entropy_user(entropy_store *r, void __user *buf, size_t nbytes)
{
	u8 tmp[EXTRACT_SIZE];
	auto *p = (char __user *)buf;
	ssize_t ret = 0;

	xfer_secondary_pool(r, nbytes);
	nbytes = account(r, nbytes, 0, 0);

	while (nbytes) {
		if (need_resched()) {
			if (signal_pending(current)) {
				if (ret == 0)
					ret = -ERESTARTSYS;
				break;
			}
			schedule();
		}

		extract_buf(r, tmp);
		fips_check_block(r, tmp);
		size_t i = nbytes < (size_t)EXTRACT_SIZE ? nbytes : (size_t)EXTRACT_SIZE;
		if (copy_to_user(p, tmp, i)) {
			ret = -EFAULT;
			break;
		}
		nbytes -= i;
		p += i;
		ret += (ssize_t)i;
	}

	memset(tmp, 0, sizeof(tmp));
	return ret;
}

void get_random_bytes(void *buf, int nbytes)
{
	if (nbytes <= 0)
		return;
	extract_entropy(&nonblocking_pool, buf, (size_t)nbytes, 0, 0);
}
EXPORT_SYMBOL(get_random_bytes);

}

namespace {

// The name strings of the calling context's uts name space (the host's before any task has
// name spaces).
const new_utsname *random_utsname()
{
	task_struct *tsk = current;
	if (tsk && tsk->nsproxy && tsk->nsproxy->uts_ns)
		return &tsk->nsproxy->uts_ns->name;
	return &init_uts_ns.name;
}

} // namespace

extern "C" {

void init_std_data(entropy_store *r)
{
	unsigned long flags;
	spin_lock_irqsave(&r->lock, flags);
	r->entropy_count = 0;
	spin_unlock_irqrestore(&r->lock, flags);

	ktime_t now = ktime_get_real();
	mix_pool_bytes(r, &now, sizeof(now));
	mix_pool_bytes(r, random_utsname(), sizeof(new_utsname));

	if (fips_enabled && !r->last_data)
		r->last_data = (u8 *)kzalloc(EXTRACT_SIZE, GFP_KERNEL);
}

// Not __init: the clearing ioctls run it again.
int rand_initialize(void)
{
	init_std_data(&input_pool);
	init_std_data(&blocking_pool);
	init_std_data(&nonblocking_pool);
	return 0;
}
device_initcall(rand_initialize);

void generate_random_uuid(unsigned char uuid_out[16])
{
	get_random_bytes(uuid_out, 16);
	// Version 4, variant of RFC 4122.
	uuid_out[6] = (uuid_out[6] & 0x0f) | 0x40;
	uuid_out[8] = (uuid_out[8] & 0x3f) | 0x80;
}
EXPORT_SYMBOL(generate_random_uuid);

ssize_t random_read(file *file, char __user *buf, size_t nbytes, loff_t *)
{
	while (nbytes > 0) {
		size_t n = nbytes < SEC_XFER_SIZE ? nbytes : SEC_XFER_SIZE;
		ssize_t got = extract_entropy_user(&blocking_pool, buf, n);
		if (got > 0)
			return got;  // like a pipe: whatever there was, at once
		if (got < 0)
			return got;

		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		wait_event_interruptible(random_read_wait,
					 input_pool.entropy_count >= random_read_wakeup_thresh);
		if (signal_pending(current))
			return -ERESTARTSYS;
	}
	return 0;
}

ssize_t urandom_read(file *, char __user *buf, size_t nbytes, loff_t *)
{
	return extract_entropy_user(&nonblocking_pool, buf, nbytes);
}

}

namespace {

// Mixes user data into r without crediting it: nobody can vouch for what a writer knows.
int write_pool(entropy_store *r, const char __user *buffer, size_t count)
{
	u32 buf[16];
	const char __user *p = buffer;

	while (count > 0) {
		size_t bytes = count < sizeof(buf) ? count : sizeof(buf);
		if (copy_from_user(buf, p, bytes)) {
			memset(buf, 0, sizeof(buf));
			return -EFAULT;
		}
		count -= bytes;
		p += bytes;
		mix_pool_bytes(r, buf, (int)bytes);
		cond_resched();
	}
	memset(buf, 0, sizeof(buf));
	return 0;
}

} // namespace

extern "C" {

ssize_t random_write(file *, const char __user *buffer, size_t count, loff_t *)
{
	int ret = write_pool(&blocking_pool, buffer, count);
	if (ret)
		return ret;
	ret = write_pool(&nonblocking_pool, buffer, count);
	if (ret)
		return ret;
	return (ssize_t)count;
}

unsigned int random_poll(file *file, poll_table_struct *wait)
{
	poll_wait(file, &random_read_wait, wait);
	poll_wait(file, &random_write_wait, wait);

	unsigned int mask = 0;
	if (input_pool.entropy_count >= random_read_wakeup_thresh)
		mask |= POLLIN | POLLRDNORM;
	if (input_pool.entropy_count < random_write_wakeup_thresh)
		mask |= POLLOUT | POLLWRNORM;
	return mask;
}

long random_ioctl(file *, unsigned int cmd, unsigned long arg)
{
	auto *p = (int __user *)arg;
	int ent_count;

	switch (cmd) {
	case RANDOM_IOC_GET_ENTROPY:
		ent_count = input_pool.entropy_count;
		if (copy_to_user(p, &ent_count, sizeof(ent_count)))
			return -EFAULT;
		return 0;
	case RANDOM_IOC_CREDIT_ENTROPY:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (copy_from_user(&ent_count, p, sizeof(ent_count)))
			return -EFAULT;
		credit_entropy_bits(&input_pool, ent_count);
		return 0;
	case RANDOM_IOC_ADD_DATA: {
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		if (copy_from_user(&ent_count, p, sizeof(ent_count)))
			return -EFAULT;
		if (ent_count < 0)
			return -EINVAL;
		int size;
		if (copy_from_user(&size, p + 1, sizeof(size)))
			return -EFAULT;
		// A negative size would be read as a huge one.
		if (size < 0)
			return -EINVAL;
		int retval = write_pool(&input_pool, (const char __user *)(p + 2), (size_t)size);
		if (retval < 0)
			return retval;
		credit_entropy_bits(&input_pool, ent_count);
		return 0;
	}
	case RANDOM_IOC_ZERO_COUNT:
	case RANDOM_IOC_CLEAR_POOLS:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		rand_initialize();
		return 0;
	default:
		return -EINVAL;
	}
}

int random_fasync(int fd, file *filp, int on)
{
	return fasync_helper(fd, filp, on, &fasync);
}

const file_operations random_fops = {
	.read = random_read,
	.write = random_write,
	.poll = random_poll,
	.unlocked_ioctl = random_ioctl,
	.fasync = random_fasync,
};

const file_operations urandom_fops = {
	.read = urandom_read,
	.write = random_write,
	.unlocked_ioctl = random_ioctl,
	.fasync = random_fasync,
};

}

namespace {

int sysctl_poolsize = INPUT_POOL_WORDS * 32;
int min_read_thresh = 8, min_write_thresh = 0;
int max_read_thresh = INPUT_POOL_WORDS * 32;
int max_write_thresh = INPUT_POOL_WORDS * 32;
unsigned char sysctl_bootid[16];
DEFINE_SPINLOCK(bootid_lock);

// The UUID an entry shows: boot_id's, made once, or a fresh one for every read.
void uuid_for(ctl_table *table, unsigned char out[16])
{
	auto *uuid = (unsigned char *)table->data;
	if (!uuid) {
		generate_random_uuid(out);
		return;
	}
	unsigned long flags;
	spin_lock_irqsave(&bootid_lock, flags);
	// A version-4 UUID never has byte 8 zero.
	if (uuid[8] == 0)
		generate_random_uuid(uuid);
	memcpy(out, uuid, 16);
	spin_unlock_irqrestore(&bootid_lock, flags);
}

int proc_do_uuid(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	if (write)
		return -EPERM;
	if (!*lenp || *ppos) {
		*lenp = 0;
		return 0;
	}

	unsigned char uuid[16];
	char text[40];
	uuid_for(table, uuid);
	int len = snprintf(text, sizeof(text),
			   "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
			   uuid[0], uuid[1], uuid[2], uuid[3], uuid[4], uuid[5], uuid[6], uuid[7],
			   uuid[8], uuid[9], uuid[10], uuid[11], uuid[12], uuid[13], uuid[14], uuid[15]);
	text[len++] = '\n';

	size_t n = *lenp < (size_t)len ? *lenp : (size_t)len;
	if (copy_to_user(buffer, text, n))
		return -EFAULT;
	*lenp = n;
	*ppos += (loff_t)n;
	return 0;
}

int uuid_strategy(ctl_table *table, void __user *oldval, size_t __user *oldlenp, void __user *, size_t)
{
	if (!oldval || !oldlenp)
		return 1;

	size_t len;
	if (copy_from_user(&len, oldlenp, sizeof(len)))
		return -EFAULT;
	if (len) {
		unsigned char uuid[16];
		uuid_for(table, uuid);
		if (len > 16)
			len = 16;
		if (copy_to_user(oldval, uuid, len) || copy_to_user(oldlenp, &len, sizeof(len)))
			return -EFAULT;
	}
	return 1;
}

// The binary interface's writes of the thresholds are held to the same bounds as the text's.
int thresh_strategy(ctl_table *table, void __user *, size_t __user *, void __user *newval, size_t newlen)
{
	if (!newval || !newlen)
		return 0;
	if (newlen != sizeof(int))
		return -EINVAL;
	int value;
	if (copy_from_user(&value, newval, sizeof(value)))
		return -EFAULT;
	if (value < *(int *)table->extra1 || value > *(int *)table->extra2)
		return -EINVAL;
	return 0;
}

} // namespace

extern "C" {

ctl_table random_table[] = {
	{
		.ctl_name = 1,
		.procname = "poolsize",
		.data = &sysctl_poolsize,
		.maxlen = sizeof(int),
		.mode = 0444,
		.proc_handler = proc_dointvec,
	},
	{
		.ctl_name = 2,
		.procname = "entropy_avail",
		.data = &input_pool.entropy_count,
		.maxlen = sizeof(int),
		.mode = 0444,
		.proc_handler = proc_dointvec,
	},
	{
		.ctl_name = 3,
		.procname = "read_wakeup_threshold",
		.data = &random_read_wakeup_thresh,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.strategy = thresh_strategy,
		.extra1 = &min_read_thresh,
		.extra2 = &max_read_thresh,
	},
	{
		.ctl_name = 4,
		.procname = "write_wakeup_threshold",
		.data = &random_write_wakeup_thresh,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.strategy = thresh_strategy,
		.extra1 = &min_write_thresh,
		.extra2 = &max_write_thresh,
	},
	{
		.ctl_name = 5,
		.procname = "boot_id",
		.data = &sysctl_bootid,
		.maxlen = 16,
		.mode = 0444,
		.proc_handler = proc_do_uuid,
		.strategy = uuid_strategy,
	},
	{
		.ctl_name = 6,
		.procname = "uuid",
		.maxlen = 16,
		.mode = 0444,
		.proc_handler = proc_do_uuid,
		.strategy = uuid_strategy,
	},
	{},
};

}

namespace {

// The network hashes' secret: two copies, the one in use chosen by the low bit of the rekey
// counter, so a hash computed during a rekey reads a copy nobody is writing.
struct keydata {
	u32 count;  // top 8 bits: the rekey counter
	u32 secret[12];
} __attribute__((aligned(64)));

constexpr int HASH_BITS = 24;
constexpr u32 HASH_MASK = (1U << HASH_BITS) - 1;
constexpr unsigned long REKEY_INTERVAL = 300 * HZ;

keydata ip_keydata[2];
unsigned int ip_cnt;
delayed_work rekey_work;

const keydata *get_keyptr()
{
	const keydata *keyptr = &ip_keydata[__atomic_load_n(&ip_cnt, __ATOMIC_RELAXED) & 1];
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	return keyptr;
}

u32 wallclock_ns()
{
	return (u32)ktime_to_ns(ktime_get_real());
}

struct random_int_state {
	u32 hash[4];
};
DEFINE_PER_CPU(random_int_state, get_random_int_hash);

} // namespace

extern "C" {

void rekey_seq_generator(work_struct *)
{
	keydata *keyptr = &ip_keydata[1 ^ (ip_cnt & 1)];
	get_random_bytes(keyptr->secret, sizeof(keyptr->secret));
	keyptr->count = (ip_cnt & 0xff) << HASH_BITS;
	__atomic_thread_fence(__ATOMIC_RELEASE);
	__atomic_store_n(&ip_cnt, ip_cnt + 1, __ATOMIC_RELAXED);
	schedule_delayed_work(&rekey_work, round_jiffies_relative(REKEY_INTERVAL));
}

int __init seqgen_init(void)
{
	INIT_DELAYED_WORK(&rekey_work, rekey_seq_generator);
	rekey_seq_generator(nullptr);
	return 0;
}
late_initcall(seqgen_init);

u32 twothirdsMD4Transform(const u32 buf[4], const u32 in[12])
{
	u32 a = buf[0], b = buf[1], c = buf[2], d = buf[3];
	auto F = [](u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); };
	auto G = [](u32 x, u32 y, u32 z) { return (x & y) + ((x ^ y) & z); };
	auto H = [](u32 x, u32 y, u32 z) { return x ^ y ^ z; };
	constexpr u32 K1 = 0, K2 = 0x5a827999, K3 = 0x6ed9eba1;

#define ROUND(f, a, b, c, d, x, s) (a = std::rotl(a + f(b, c, d) + (x), s))
	ROUND(F, a, b, c, d, in[0] + K1, 3);
	ROUND(F, d, a, b, c, in[1] + K1, 7);
	ROUND(F, c, d, a, b, in[2] + K1, 11);
	ROUND(F, b, c, d, a, in[3] + K1, 19);
	ROUND(F, a, b, c, d, in[4] + K1, 3);
	ROUND(F, d, a, b, c, in[5] + K1, 7);
	ROUND(F, c, d, a, b, in[6] + K1, 11);
	ROUND(F, b, c, d, a, in[7] + K1, 19);
	ROUND(F, a, b, c, d, in[8] + K1, 3);
	ROUND(F, d, a, b, c, in[9] + K1, 7);
	ROUND(F, c, d, a, b, in[10] + K1, 11);
	ROUND(F, b, c, d, a, in[11] + K1, 19);

	ROUND(G, a, b, c, d, in[1] + K2, 3);
	ROUND(G, d, a, b, c, in[3] + K2, 5);
	ROUND(G, c, d, a, b, in[5] + K2, 9);
	ROUND(G, b, c, d, a, in[7] + K2, 13);
	ROUND(G, a, b, c, d, in[9] + K2, 3);
	ROUND(G, d, a, b, c, in[11] + K2, 5);
	ROUND(G, c, d, a, b, in[0] + K2, 9);
	ROUND(G, b, c, d, a, in[2] + K2, 13);
	ROUND(G, a, b, c, d, in[4] + K2, 3);
	ROUND(G, d, a, b, c, in[6] + K2, 5);
	ROUND(G, c, d, a, b, in[8] + K2, 9);
	ROUND(G, b, c, d, a, in[10] + K2, 13);

	ROUND(H, a, b, c, d, in[3] + K3, 3);
	ROUND(H, d, a, b, c, in[7] + K3, 9);
	ROUND(H, c, d, a, b, in[11] + K3, 11);
	ROUND(H, b, c, d, a, in[2] + K3, 15);
	ROUND(H, a, b, c, d, in[6] + K3, 3);
	ROUND(H, d, a, b, c, in[10] + K3, 9);
	ROUND(H, c, d, a, b, in[1] + K3, 11);
	ROUND(H, b, c, d, a, in[5] + K3, 15);
	ROUND(H, a, b, c, d, in[9] + K3, 3);
	ROUND(H, d, a, b, c, in[0] + K3, 9);
	ROUND(H, c, d, a, b, in[4] + K3, 11);
	ROUND(H, b, c, d, a, in[8] + K3, 15);
#undef ROUND

	return buf[1] + b;
}

u32 secure_tcpv6_sequence_number(const __be32 *saddr, const __be32 *daddr, __be16 sport, __be16 dport)
{
	const keydata *keyptr = get_keyptr();
	u32 hash[12];
	memcpy(hash, saddr, 16);
	hash[4] = ((u32)sport << 16) + dport;
	memcpy(&hash[5], keyptr->secret, sizeof(u32) * 7);

	u32 seq = twothirdsMD4Transform((const u32 *)daddr, hash) & HASH_MASK;
	return seq + keyptr->count + wallclock_ns();
}

u32 secure_ipv6_port_ephemeral(const __be32 *saddr, const __be32 *daddr, __be16 dport)
{
	const keydata *keyptr = get_keyptr();
	u32 hash[12];
	memcpy(hash, saddr, 16);
	hash[4] = dport;
	memcpy(&hash[5], keyptr->secret, sizeof(u32) * 7);
	return twothirdsMD4Transform((const u32 *)daddr, hash);
}

u32 secure_ip_id(__be32 daddr)
{
	const keydata *keyptr = get_keyptr();
	u32 hash[4] = {daddr, keyptr->secret[9], keyptr->secret[10], keyptr->secret[11]};
	return half_md4_transform(hash, keyptr->secret);
}

u32 secure_tcp_sequence_number(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport)
{
	const keydata *keyptr = get_keyptr();
	u32 hash[4] = {saddr, daddr, ((u32)sport << 16) + dport, keyptr->secret[11]};
	u32 seq = half_md4_transform(hash, keyptr->secret) & HASH_MASK;
	seq += keyptr->count;
	// The clock term moves the space forward by about 16 million a second, so a new
	// connection's numbers stay ahead of an old one's between the same ends.
	seq += (u32)(ktime_to_ns(ktime_get_real()) >> 6);
	return seq;
}

u32 secure_ipv4_port_ephemeral(__be32 saddr, __be32 daddr, __be16 dport)
{
	const keydata *keyptr = get_keyptr();
	u32 hash[4] = {saddr, daddr, dport ^ keyptr->secret[10], keyptr->secret[11]};
	return half_md4_transform(hash, keyptr->secret);
}

u64 secure_dccp_sequence_number(__be32 saddr, __be32 daddr, __be16 sport, __be16 dport)
{
	const keydata *keyptr = get_keyptr();
	u32 hash[4] = {saddr, daddr, ((u32)sport << 16) + dport, keyptr->secret[11]};
	u64 seq = half_md4_transform(hash, keyptr->secret);
	seq |= (u64)keyptr->count << 8;
	seq += (u64)ktime_to_ns(ktime_get_real());
	return seq & ((1ULL << 48) - 1);
}

unsigned int get_random_int(void)
{
	random_int_state *state = &get_cpu_var(get_random_int_hash);
	state->hash[0] += (u32)current->pid + (u32)jiffies + (u32)paravirt_read_tsc();
	unsigned int ret = half_md4_transform(state->hash, get_keyptr()->secret);
	put_cpu_var(get_random_int_hash);
	return ret;
}

unsigned long randomize_range(unsigned long start, unsigned long end, unsigned long len)
{
	if (end <= start + len)
		return 0;
	unsigned long range = end - len - start;
	return PAGE_ALIGN(get_random_int() % range + start);
}

}
