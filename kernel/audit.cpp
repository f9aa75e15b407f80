// The audit core: records are built as netlink messages, rate-limited and queued to the
// daemon by "kauditd", or printed to the kernel log (and held) while no daemon listens.
#include "audit_internal.h"

#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/net_namespace.h>
#include <quorv/netlink.h>
#include <quorv/panic.h>
#include <quorv/path.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/sock.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/task_state.h>
#include <quorv/timekeeping.h>
#include <quorv/wait.h>

#include <stdarg.h>

// Initial room for a record, and the least that audit_log_vformat adds when the text outgrows it.
#define AUDIT_BUFSIZ 1024
#define AUDIT_MAXFREE 64
#define AUDIT_PATH_MAX 4096

// 0 until audit_init has run, 1 once records can be made, -1 when the boot option turned auditing
// off. audit_log_start gives no buffer unless it is 1.
int audit_initialized;
int audit_default;
int audit_enabled;
int audit_ever_enabled;
int audit_failure = 1;
// Picks what audit_panic does with a failure: 0 ignores it, 1 logs it, 2 panics while a daemon is
// registered.
int audit_pid;
// The netlink port that records are sent to. audit_pid is kept apart from it: nonzero means a
// daemon is listening, and it is the number shown in messages.
static u32 audit_nlk_pid;
// Zero means no rate limit.
static int audit_rate_limit;
// Zero lifts the cap in audit_log_start, but makes audit_hold_skb keep nothing, since no queue
// length is below zero.
static unsigned int audit_backlog_limit = 64;
static unsigned int audit_backlog_wait_time = 60 * HZ;
static atomic_t audit_lost = ATOMIC_INIT(0);
u32 audit_sig_uid;
pid_t audit_sig_pid;
list_head audit_inode_hash[AUDIT_INODE_BUCKETS];

static sock *audit_sock;
static sk_buff_head audit_skb_queue;
static sk_buff_head audit_skb_hold_queue;
static task_struct *kauditd_task;
static DECLARE_WAIT_QUEUE_HEAD(kauditd_wait);
static DECLARE_WAIT_QUEUE_HEAD(audit_backlog_wait);
DEFINE_MUTEX(audit_cmd_mutex);

// A record under construction. The list link is used only while the buffer sits on the freelist;
// gfp_mask is kept from allocation so that later growth of the message obeys the same rule about
// sleeping.
struct audit_buffer {
	list_head list;
	sk_buff *skb;
	audit_context *ctx;
	gfp_t gfp_mask;
};

static DEFINE_SPINLOCK(audit_freelist_lock);
static int audit_freelist_count;
static LIST_HEAD(audit_freelist);

u32 audit_backlog_len(void) { return skb_queue_len(&audit_skb_queue); }
u32 audit_lost_count(void) { return (u32)__atomic_load_n(&audit_lost.counter, __ATOMIC_SEQ_CST); }

void audit_panic(const char *message)
{
	switch (audit_failure) {
	case 0:
		break;
	case 1:
		if (printk_ratelimit())
			printk(KERN_ERR "audit: %s\n", message);
		break;
	case 2:
		if (audit_pid)
			panic("audit: %s\n", message);
		break;
	}
}

// One slot of the per-second budget.
static int audit_rate_check(void)
{
	static unsigned long last_check;
	static int messages;
	static DEFINE_SPINLOCK(lock);
	// With a limit of 5, counts 1 to 4 pass at once. The fifth passes only if more than a second
	// has gone by since last_check, and it then restarts the count at 0; otherwise it is refused,
	// as are later ones until that second is over.
	if (!audit_rate_limit)
		return 1;
	unsigned long flags;
	int retval = 0;
	spin_lock_irqsave(&lock, flags);
	if (++messages < audit_rate_limit) {
		retval = 1;
	} else if (time_after(jiffies, last_check + HZ)) {
		last_check = jiffies;
		messages = 0;
		retval = 1;
	}
	spin_unlock_irqrestore(&lock, flags);
	return retval;
}

// Counts the loss in every case, but throttles the report. Reports go out at most once a second
// when a rate limit is set, except in failure mode 2, where each loss has to reach audit_panic.
void audit_log_lost(const char *message)
{
	static unsigned long last_msg;
	static DEFINE_SPINLOCK(lock);
	int print = 0;
	__atomic_add_fetch(&audit_lost.counter, 1, __ATOMIC_SEQ_CST);
	if (audit_failure == 2 || !audit_rate_limit) {
		print = 1;
	} else {
		unsigned long flags;
		spin_lock_irqsave(&lock, flags);
		if (time_after(jiffies, last_msg + HZ)) {
			last_msg = jiffies;
			print = 1;
		}
		spin_unlock_irqrestore(&lock, flags);
	}
	if (!print)
		return;
	if (printk_ratelimit())
		printk(KERN_WARNING "audit: audit_lost=%d audit_rate_limit=%d audit_backlog_limit=%d\n",
		       __atomic_load_n(&audit_lost.counter, __ATOMIC_SEQ_CST), audit_rate_limit, audit_backlog_limit);
	audit_panic(message);
}

unsigned int audit_serial(void)
{
	static DEFINE_SPINLOCK(serial_lock);
	static unsigned int serial;
	unsigned long flags;
	spin_lock_irqsave(&serial_lock, flags);
	unsigned int ret;
	// Zero is skipped when the counter wraps: after 4294967295 the next serial is 1.
	do {
		ret = ++serial;
	} while (!ret);
	spin_unlock_irqrestore(&serial_lock, flags);
	return ret;
}

// Takes the message along with the buffer, so a caller that has passed the message on must clear
// ab->skb first, as audit_log_end does.
static void audit_buffer_free(audit_buffer *ab)
{
	kfree_skb(ab->skb);
	unsigned long flags;
	spin_lock_irqsave(&audit_freelist_lock, flags);
	if (audit_freelist_count > AUDIT_MAXFREE) {
		kfree(ab);
	} else {
		audit_freelist_count++;
		list_add(&ab->list, &audit_freelist);
	}
	spin_unlock_irqrestore(&audit_freelist_lock, flags);
}

static audit_buffer *audit_buffer_alloc(audit_context *ctx, gfp_t gfp_mask, int type)
{
	audit_buffer *ab = nullptr;
	unsigned long flags;
	spin_lock_irqsave(&audit_freelist_lock, flags);
	if (!list_empty(&audit_freelist)) {
		ab = list_entry(audit_freelist.next, audit_buffer, list);
		list_del(&ab->list);
		audit_freelist_count--;
	}
	spin_unlock_irqrestore(&audit_freelist_lock, flags);
	// The freelist was empty. A recycled buffer still holds its old field values, so the fields
	// below are set on both paths.
	if (!ab) {
		ab = (audit_buffer *)kmalloc(sizeof(*ab), gfp_mask);
		if (!ab)
			return nullptr;
	}
	ab->ctx = ctx;
	ab->gfp_mask = gfp_mask;
	ab->skb = nlmsg_new(AUDIT_BUFSIZ, gfp_mask);
	if (!ab->skb)
		goto err;
	if (!nlmsg_put(ab->skb, 0, 0, type, 0, 0))
		goto err;
	return ab;
err:
	ab->skb = nullptr;
	audit_buffer_free(ab);
	return nullptr;
}

static void audit_log_vformat(audit_buffer *ab, const char *fmt, va_list args);

// Returns null when auditing is not ready, the type is filtered out, the backlog is full or memory
// is short. The logging helpers accept a null buffer, so callers may go on without a check. A
// buffer that is returned must be given to audit_log_end.
audit_buffer *audit_log_start(audit_context *ctx, gfp_t gfp_mask, int type)
{
	unsigned long timeout_start = jiffies;
	if (audit_initialized != 1)
		return nullptr;
	if (type && audit_filter_type(type))
		return nullptr;
	// Callers that cannot sleep get five extra places, because they cannot wait for room. With a
	// limit of 64, a sleeping caller is held back once 65 records are queued, the others once 70
	// are.
	int reserve = (gfp_mask & GFP_WAIT) ? 0 : 5;
	while (audit_backlog_limit && skb_queue_len(&audit_skb_queue) > audit_backlog_limit + (unsigned)reserve) {
		if ((gfp_mask & GFP_WAIT) && audit_backlog_wait_time &&
		    time_before(jiffies, timeout_start + audit_backlog_wait_time)) {
			DECLARE_WAITQUEUE(wait, current);
			// The state is set before the queue length is tested again. A wake-up arriving between
			// the test and schedule_timeout then makes the task runnable, and the sleep ends at
			// once instead of lasting the full time.
			set_current_state(TASK_INTERRUPTIBLE);
			add_wait_queue(&audit_backlog_wait, &wait);
			long sleep_time = (long)(timeout_start + audit_backlog_wait_time - jiffies);
			if (audit_backlog_limit && skb_queue_len(&audit_skb_queue) > audit_backlog_limit && sleep_time > 0)
				schedule_timeout(sleep_time);
			__set_current_state(TASK_RUNNING);
			remove_wait_queue(&audit_backlog_wait, &wait);
			continue;
		}
		if (audit_rate_check() && printk_ratelimit())
			printk(KERN_WARNING "audit: audit_backlog=%d > audit_backlog_limit=%d\n",
			       skb_queue_len(&audit_skb_queue), audit_backlog_limit);
		audit_log_lost("backlog limit exceeded");
		// With the wait time at zero, later callers over the limit fail without sleeping. The
		// wake-up makes those already asleep test the loop again and give up as well.
		audit_backlog_wait_time = 0;
		wake_up(&audit_backlog_wait);
		return nullptr;
	}
	audit_buffer *ab = audit_buffer_alloc(ctx, gfp_mask, type);
	if (!ab) {
		audit_log_lost("out of memory in audit_log_start");
		return nullptr;
	}
	timespec t;
	unsigned int serial;
	// A context that supplies its own stamp decides the time and serial, so records made under one
	// stamp can be matched by their prefix. Otherwise the record gets the current time and a fresh
	// serial.
	if (!ctx || !auditsc_get_stamp(ctx, &t, &serial)) {
		t = current_kernel_time();
		serial = audit_serial();
	}
	// The time is cut to milliseconds: 7 s and 45000000 ns with serial 12 gives "audit(7.045:12):
	// ".
	audit_log_format(ab, "audit(%lu.%03lu:%u): ", (unsigned long)t.tv_sec, (unsigned long)(t.tv_nsec / 1000000),
			 serial);
	return ab;
}

// Grows the record's room; the new tail room, or 0 when memory is short.
static int audit_expand(audit_buffer *ab, int extra)
{
	sk_buff *skb = ab->skb;
	int oldtail = skb_tailroom(skb);
	if (pskb_expand_head(skb, 0, extra, ab->gfp_mask)) {
		audit_log_lost("out of memory in audit_expand");
		return 0;
	}
	// truesize has to grow by the tail room really gained, so that the memory charged for the
	// message matches what it holds.
	skb->truesize += (unsigned)(skb_tailroom(skb) - oldtail);
	return skb_tailroom(skb);
}

static void audit_log_vformat(audit_buffer *ab, const char *fmt, va_list args)
{
	if (!ab)
		return;
	sk_buff *skb = ab->skb;
	int avail = skb_tailroom(skb);
	if (avail == 0) {
		avail = audit_expand(ab, AUDIT_BUFSIZ);
		if (!avail)
			return;
	}
	// The first vsnprintf uses up args, so a second attempt needs its own copy.
	va_list args2;
	va_copy(args2, args);
	int len = vsnprintf((char *)skb_tail_pointer(skb), (size_t)avail, fmt, args);
	if (len >= avail) {
		// The text did not fit, so room is added for all of it plus the closing zero. With 1000
		// bytes free and 3000 characters to write, 1 + 3000 - 1000 = 2001 bytes are added, which
		// leaves 3001. Smaller shortfalls are raised to AUDIT_BUFSIZ, to save repeated growth.
		avail = audit_expand(ab, max(AUDIT_BUFSIZ, 1 + len - avail));
		if (!avail) {
			va_end(args2);
			return;
		}
		// The tail pointer is fetched again because expanding may have moved the data. The text is
		// then written from its start, over the cut-off first attempt.
		len = vsnprintf((char *)skb_tail_pointer(skb), (size_t)avail, fmt, args2);
	}
	va_end(args2);
	// The closing zero is left out of the message length, so the next piece of text overwrites it
	// and the pieces join into one string.
	if (len > 0)
		skb_put(skb, (unsigned)min(len, avail - 1));
}

void audit_log_format(audit_buffer *ab, const char *fmt, ...)
{
	if (!ab)
		return;
	va_list args;
	va_start(args, fmt);
	audit_log_vformat(ab, fmt, args);
	va_end(args);
}

void audit_log_n_hex(audit_buffer *ab, const unsigned char *buf, size_t len)
{
	static const char hex[] = "0123456789ABCDEF";
	if (!ab)
		return;
	sk_buff *skb = ab->skb;
	int avail = skb_tailroom(skb);
	int new_len = (int)(len << 1);
	// Equality also expands, because the closing zero needs one byte beyond the digits. Growth is
	// in whole AUDIT_BUFSIZ steps: 3000 digits with 1000 bytes free gives 2000 / 1024 + 1 = 2
	// steps, or 2048 bytes.
	if (new_len >= avail) {
		new_len = AUDIT_BUFSIZ * (((new_len - avail) / AUDIT_BUFSIZ) + 1);
		avail = audit_expand(ab, new_len);
		if (!avail)
			return;
	}
	// Taken only after the possible expansion, which may move the buffer.
	char *p = (char *)skb_tail_pointer(skb);
	for (size_t i = 0; i < len; i++) {
		*p++ = hex[(buf[i] & 0xF0) >> 4];
		*p++ = hex[buf[i] & 0x0F];
	}
	*p = 0;
	skb_put(skb, (unsigned)(len << 1));
}

void audit_log_n_string(audit_buffer *ab, const char *string, size_t slen)
{
	if (!ab)
		return;
	sk_buff *skb = ab->skb;
	int avail = skb_tailroom(skb);
	// Two quotes and the closing zero; the zero is not counted in the skb_put below.
	int new_len = (int)slen + 3;
	if (new_len > avail) {
		avail = audit_expand(ab, new_len);
		if (!avail)
			return;
	}
	char *p = (char *)skb_tail_pointer(skb);
	*p++ = '"';
	memcpy(p, string, slen);
	p += slen;
	*p++ = '"';
	*p = 0;
	skb_put(skb, (unsigned)slen + 2);
}

int audit_string_contains_control(const char *string, size_t len)
{
	for (size_t i = 0; i < len; i++) {
		unsigned char c = (unsigned char)string[i];
		// Space (0x20) falls below the range, so a name such as "a b" counts too, as does a double
		// quote, which would end the quoted form early.
		if (c == '"' || c < 0x21 || c > 0x7e)
			return 1;
	}
	return 0;
}

// Writes plain text in quotes and anything else as bare hex digits, so the quotes tell a reader
// which form was used: ab is logged as "ab" with its quotes, while a b becomes 612062.
void audit_log_n_untrustedstring(audit_buffer *ab, const char *string, size_t len)
{
	if (audit_string_contains_control(string, len))
		audit_log_n_hex(ab, (const unsigned char *)string, len);
	else
		audit_log_n_string(ab, string, len);
}

void audit_log_untrustedstring(audit_buffer *ab, const char *string)
{
	audit_log_n_untrustedstring(ab, string, strlen(string));
}

void audit_log_key(audit_buffer *ab, const char *key)
{
	audit_log_format(ab, " key=");
	if (key)
		audit_log_untrustedstring(ab, key);
	else
		audit_log_format(ab, "(null)");
}

void audit_log_d_path(audit_buffer *ab, const char *prefix, const path *p)
{
	if (prefix)
		audit_log_format(ab, " %s", prefix);
	// Sleeping rules come from the buffer when there is one. With a null buffer the helpers below
	// write nothing.
	char *pathname = (char *)kmalloc(AUDIT_PATH_MAX + 11, ab ? ab->gfp_mask : GFP_KERNEL);
	if (!pathname) {
		audit_log_string(ab, "<no_memory>");
		return;
	}
	// d_path builds the name inside the given buffer and may return a pointer past its start, so
	// it is pathname, not name, that gets freed.
	char *name = d_path(p, pathname, AUDIT_PATH_MAX + 11);
	if (IS_ERR(name))
		audit_log_string(ab, "<too_long>");
	else
		audit_log_untrustedstring(ab, name);
	kfree(pathname);
}

// A held record, kept for a daemon that may register later when auditing was asked at boot.
static void audit_hold_skb(sk_buff *skb)
{
	if (audit_default && skb_queue_len(&audit_skb_hold_queue) < audit_backlog_limit)
		skb_queue_tail(&audit_skb_hold_queue, skb);
	else
		kfree_skb(skb);
}

// Consumes the message: after printing, audit_hold_skb either queues or frees it. An AUDIT_EOE
// record is held without being printed.
static void audit_printk_skb(sk_buff *skb)
{
	nlmsghdr *nlh = nlmsg_hdr(skb);
	char *data = (char *)nlmsg_data(nlh);
	if (nlh->nlmsg_type != AUDIT_EOE) {
		if (printk_ratelimit())
			printk(KERN_NOTICE "type=%d %s\n", nlh->nlmsg_type, data);
		else
			audit_log_lost("printk limit exceeded\n");
	}
	audit_hold_skb(skb);
}

static void kauditd_send_skb(sk_buff *skb)
{
	// netlink_unicast uses up one reference even when it fails. The extra one keeps the message
	// alive, so that it can be held for a later daemon on failure, or released on success.
	skb_get(skb);
	int err = netlink_unicast(audit_sock, skb, audit_nlk_pid, 0);
	if (err < 0) {
		printk(KERN_ERR "audit: *NO* daemon at audit_pid=%d\n", audit_pid);
		// Reported while audit_pid is still set, because in failure mode 2 audit_panic acts only
		// if a daemon is registered. Clearing audit_pid first would turn the panic into silence.
		audit_log_lost("auditd dissapeared\n");
		audit_pid = 0;
		audit_hold_skb(skb);
	} else {
		kfree_skb(skb);
	}
}

static int kauditd_thread(void *)
{
	while (!kthread_should_stop()) {
		// Held records go out ahead of the live queue, so a newly registered daemon gets the older
		// ones first.
		if (audit_default && audit_pid) {
			sk_buff *held;
			while ((held = skb_dequeue(&audit_skb_hold_queue))) {
				if (audit_pid)
					kauditd_send_skb(held);
				else
					kfree_skb(held);
			}
		}
		sk_buff *skb = skb_dequeue(&audit_skb_queue);
		// Taking a record off may bring the queue back under the limit, so callers sleeping in
		// audit_log_start are woken to test it again.
		wake_up(&audit_backlog_wait);
		if (skb) {
			// Records queued before the daemon went away still arrive here, and go to the log
			// instead.
			if (audit_pid)
				kauditd_send_skb(skb);
			else
				audit_printk_skb(skb);
			continue;
		}
		DECLARE_WAITQUEUE(wait, current);
		set_current_state(TASK_INTERRUPTIBLE);
		add_wait_queue(&kauditd_wait, &wait);
		// Tested after joining the wait queue with the state already set. A record queued just
		// before is seen here, and one queued just after wakes the task, so neither is left
		// waiting.
		if (!skb_queue_len(&audit_skb_queue)) {
			schedule();
		}
		__set_current_state(TASK_RUNNING);
		remove_wait_queue(&kauditd_wait, &wait);
	}
	return 0;
}

// Queues a finished message: to the daemon's thread, or to the log.
void audit_log_end_skb(sk_buff *skb)
{
	// Without a daemon the record is printed in the caller's own context and never enters
	// audit_skb_queue, so it adds nothing to the backlog.
	if (audit_pid) {
		skb_queue_tail(&audit_skb_queue, skb);
		wake_up_interruptible(&kauditd_wait);
	} else {
		audit_printk_skb(skb);
	}
}

void audit_log_end(audit_buffer *ab)
{
	if (!ab)
		return;
	if (!audit_rate_check()) {
		audit_log_lost("rate limit exceeded");
	} else {
		nlmsghdr *nlh = nlmsg_hdr(ab->skb);
		// The length is known only now that the text is complete; it covers the text without the
		// header.
		nlh->nlmsg_len = ab->skb->len - NLMSG_HDRLEN;
		audit_log_end_skb(ab->skb);
		// The message now belongs to the queue or the log path. Clearing the pointer keeps
		// audit_buffer_free from releasing it a second time.
		ab->skb = nullptr;
	}
	audit_buffer_free(ab);
}

void audit_log(audit_context *ctx, gfp_t gfp_mask, int type, const char *fmt, ...)
{
	audit_buffer *ab = audit_log_start(ctx, gfp_mask, type);
	if (!ab)
		return;
	va_list args;
	va_start(args, fmt);
	audit_log_vformat(ab, fmt, args);
	va_end(args);
	audit_log_end(ab);
}

// The record's own netlink header, for records relayed from a user program.
void audit_buffer_set_pid(audit_buffer *ab, u32 pid)
{
	if (ab)
		nlmsg_hdr(ab->skb)->nlmsg_pid = pid;
}

sk_buff *audit_make_reply(int pid, int seq, int type, int done, int multi, const void *payload, int size)
{
	int flags = multi ? NLM_F_MULTI : 0;
	int t = done ? NLMSG_DONE : type;
	sk_buff *skb = nlmsg_new((size_t)size, GFP_KERNEL);
	if (!skb)
		return nullptr;
	nlmsghdr *nlh = nlmsg_put(skb, (u32)pid, (u32)seq, t, size, flags);
	if (!nlh) {
		kfree_skb(skb);
		return nullptr;
	}
	void *data = nlmsg_data(nlh);
	// Clears the alignment padding as well as the payload. For a size of 5, 16 + 5 is rounded up
	// to 24, and taking off the 16-byte header leaves 8 bytes to clear, three of them padding.
	memset(data, 0, (size_t)nlmsg_total_size(size) - NLMSG_HDRLEN);
	if (size)
		memcpy(data, payload, (size_t)size);
	return skb;
}

void audit_send_unicast(sk_buff *skb, u32 port)
{
	netlink_unicast(audit_sock, skb, port, 0);
}

struct audit_reply {
	int pid;
	sk_buff *skb;
};

static int audit_send_reply_thread(void *arg)
{
	auto *reply = (audit_reply *)arg;
	// The reply leaves only after the request that caused it has been handled.
	mutex_lock(&audit_cmd_mutex);
	// Released before sending, since the send may sleep until the receiver has room, and holding
	// the mutex that long would block control requests.
	mutex_unlock(&audit_cmd_mutex);
	netlink_unicast(audit_sock, reply->skb, (u32)reply->pid, 0);
	kfree(reply);
	return 0;
}

// Sends from a thread of its own, so the caller never waits for the receiver. Once the thread has
// started, it owns both the reply and the message; if anything fails before that, they are freed
// here and no reply is sent.
void audit_send_reply(int pid, int seq, int type, int done, int multi, const void *payload, int size)
{
	auto *reply = (audit_reply *)kmalloc(sizeof(audit_reply), GFP_KERNEL);
	if (!reply)
		return;
	sk_buff *skb = audit_make_reply(pid, seq, type, done, multi, payload, size);
	if (!skb)
		goto out;
	reply->pid = pid;
	reply->skb = skb;
	{
		// The inner block keeps tsk out of scope at the out label, because C++ does not let a goto
		// jump past an initialization into the variable's scope.
		task_struct *tsk = kthread_run(audit_send_reply_thread, reply, "audit_send_reply");
		if (!IS_ERR(tsk))
			return;
	}
	kfree_skb(skb);
out:
	kfree(reply);
}

// Starts the delivery thread on the first control request.
int audit_start_kauditd(void)
{
	if (kauditd_task)
		return 0;
	task_struct *tsk = kthread_run(kauditd_thread, nullptr, "kauditd");
	// kauditd_task stays null on failure, so the next request tries again.
	if (IS_ERR(tsk))
		return (int)PTR_ERR(tsk);
	kauditd_task = tsk;
	return 0;
}

// A pid of 0 means no daemon, which sends new records to the kernel log.
void audit_set_daemon(int pid, u32 port)
{
	audit_pid = pid;
	audit_nlk_pid = port;
}

void audit_get_status(audit_status *s)
{
	s->mask = 0;
	s->enabled = (u32)audit_enabled;
	s->failure = (u32)audit_failure;
	s->pid = (u32)audit_pid;
	s->rate_limit = (u32)audit_rate_limit;
	s->backlog_limit = audit_backlog_limit;
	s->lost = (u32)__atomic_load_n(&audit_lost.counter, __ATOMIC_SEQ_CST);
	s->backlog = skb_queue_len(&audit_skb_queue);
}

// Gives out the address of the limit itself, so a value written through it applies from the next
// check on.
int *audit_rate_limit_ptr(void) { return &audit_rate_limit; }
unsigned int *audit_backlog_limit_ptr(void) { return &audit_backlog_limit; }

void audit_receive(sk_buff *skb);

static int __init audit_init(void)
{
	audit_classes_init();
	if (audit_initialized == -1)
		return 0;
	printk(KERN_INFO "audit: initializing netlink socket (%s)\n", audit_default ? "enabled" : "disabled");
	audit_sock = netlink_kernel_create(&init_net, NETLINK_AUDIT, 0, audit_receive, nullptr, nullptr);
	if (!audit_sock)
		audit_panic("cannot initialize netlink socket");
	else
		audit_sock->sk_sndtimeo = MAX_SCHEDULE_TIMEOUT;
	skb_queue_head_init(&audit_skb_queue);
	skb_queue_head_init(&audit_skb_hold_queue);
	audit_enabled = audit_default;
	// Only ever set, so it still tells that auditing was on once after audit_enabled goes back to
	// 0.
	audit_ever_enabled |= !!audit_default;
	audit_initialized = 1;
	for (auto &head : audit_inode_hash)
		INIT_LIST_HEAD(&head);
	// Has to come after audit_initialized is set, or audit_log_start would return null and the
	// record would be lost.
	audit_log(nullptr, GFP_KERNEL, AUDIT_KERNEL, "initialized");
	return 0;
}
device_initcall(audit_init);

static int __init audit_enable(char *str)
{
	// Base 0 accepts decimal, octal and hex. Text that does not begin with a number parses as 0
	// and turns auditing off.
	audit_default = !!simple_strtol(str, nullptr, 0);
	// The -1 makes audit_init stop before it creates the socket, and audit_log_start refuse every
	// record.
	if (!audit_default)
		audit_initialized = -1;
	printk(KERN_INFO "audit: %s", audit_default ? "enabled" : "disabled");
	if (audit_initialized == 1) {
		audit_enabled = audit_default;
		audit_ever_enabled |= !!audit_default;
	} else if (audit_initialized == -1) {
		printk(" (until reboot)");
	} else {
		printk(" (after initialization)");
	}
	printk("\n");
	// Nonzero tells the boot code that the option has been handled.
	return 1;
}
__setup("audit=", audit_enable);
