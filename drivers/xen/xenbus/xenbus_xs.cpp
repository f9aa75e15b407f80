// The store protocol: one request on the ring at a time, replies matched by order, watch events
// handed to the "xenwatch" thread, transactions, and the accessors built on read and write.
// The "xenbus" thread alone reads the response ring.
#include <asm/current.h>
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kthread.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/rwsem.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/wait.h>
#include <quorv/xen/xenbus.h>
#include <stdarg.h>

// Replies must be received even while memory is written back or the domain suspends.
#define XS_GFP (GFP_NOIO | GFP_HIGH)
// Positions of the strings in a watch event's body once split() has cut it up.
#define XS_WATCH_PATH 0
#define XS_WATCH_TOKEN 1

extern "C" {
task_struct *xenwatch_task;
}

namespace {

// One message off the ring. hdr.type selects the union member: XS_WATCH_EVENT uses watch, every
// other type uses reply.
struct xs_stored_msg {
	list_head list;
	xsd_sockmsg hdr;
	union {
		struct {
			char *body;
		} reply;
		struct {
			xenbus_watch *handle;
			char **vec;
			unsigned int vec_size;
		} watch;
	} u;
};

struct xs_iovec {
	const void *base;
	size_t len;
};

const xsd_errors xsd_errors_table[] = {
	{EINVAL, "EINVAL"}, {EACCES, "EACCES"}, {EEXIST, "EEXIST"}, {EISDIR, "EISDIR"},
	{ENOENT, "ENOENT"}, {ENOMEM, "ENOMEM"}, {ENOSPC, "ENOSPC"}, {EIO, "EIO"},
	{ENOTEMPTY, "ENOTEMPTY"}, {ENOSYS, "ENOSYS"}, {EROFS, "EROFS"}, {EBUSY, "EBUSY"},
	{EAGAIN, "EAGAIN"}, {EISCONN, "EISCONN"},
};

// Holds at most the reply to the current request in normal running, as request_mutex lets one
// request out at a time. reply_lock guards both this list and reply_awaited.
LIST_HEAD(reply_list);
DEFINE_SPINLOCK(reply_lock);
DECLARE_WAIT_QUEUE_HEAD(reply_waitq);
DEFINE_MUTEX(request_mutex);
DEFINE_MUTEX(response_mutex);
// Held for reading while a transaction is open and for writing across a suspend, so a suspend
// waits for open transactions to end.
DECLARE_RWSEM(transaction_mutex);
DECLARE_RWSEM(watch_mutex);

LIST_HEAD(watches);
DEFINE_SPINLOCK(watches_lock);
LIST_HEAD(watch_events);
// Taken inside watches_lock by process_msg, so code holding this lock must not go on to take
// watches_lock.
DEFINE_SPINLOCK(watch_events_lock);
DECLARE_WAIT_QUEUE_HEAD(watch_events_waitq);
// Held by the xenwatch thread from taking an event off the list until its callback has returned.
DEFINE_MUTEX(xenwatch_mutex);

// Whether a request on the wire waits for its reply (under reply_lock): a reply lost to a
// broken ring is then answered with an error, so that the request fails instead of waiting
// for good. Set before the request is written, as the reply may come before its reader.
bool reply_awaited;

void await_reply(bool awaited)
{
	spin_guard g(&reply_lock);
	reply_awaited = awaited;
}

// Sleeps until a reply is queued, then passes its body to the caller, who must kfree it. The
// caller holds request_mutex, so no one else can empty the list between the unlocked wait and the
// removal.
void *read_reply(u32 *type, unsigned int *len)
{
	wait_event(reply_waitq, !list_empty(&reply_list));
	xs_stored_msg *msg;
	{
		spin_guard g(&reply_lock);
		msg = list_first_entry(&reply_list, xs_stored_msg, list);
		list_del(&msg->list);
		// Cleared in the same locked section as the removal. Otherwise fail_awaited_reply could
		// find the list empty and the flag still set, and queue an error that the next request
		// would take for its own reply.
		reply_awaited = false;
	}
	*type = msg->hdr.type;
	if (len)
		*len = msg->hdr.len;
	char *body = msg->u.reply.body;
	kfree(msg);
	return body;
}

// Sends a header and the pieces of the payload as one message, then sleeps for the reply. Returns
// the reply body, which the caller frees, or an ERR_PTR. It takes a mutex and sleeps, so it can't
// be called under a spinlock.
void *xs_talkv(xenbus_transaction t, xsd_sockmsg_type type, const xs_iovec *iovec, unsigned int num,
	       unsigned int *len)
{
	xsd_sockmsg msg = {(u32)type, 0, t.id, 0};
	// The header goes out first, so the total must be known up front: writing "5" to "a/b" gives 4
	// + 1 = 5 bytes.
	for (unsigned int i = 0; i < num; i++)
		msg.len += (u32)iovec[i].len;

	mutex_lock(&request_mutex);
	await_reply(true);
	int err = xb_write(&msg, sizeof(msg));
	for (unsigned int i = 0; !err && i < num; i++)
		err = xb_write(iovec[i].base, (unsigned int)iovec[i].len);
	if (err) {
		await_reply(false);
		mutex_unlock(&request_mutex);
		return ERR_PTR(err);
	}
	void *ret = read_reply(&msg.type, len);
	// The body now belongs to this caller alone, so the next request may start while it is
	// examined.
	mutex_unlock(&request_mutex);

	if (msg.type == XS_ERROR) {
		// An error reply carries an error name as text, such as "ENOENT". The lookup gives a
		// positive number, hence the negation below.
		err = xenbus_error_number((const char *)ret);
		kfree(ret);
		return ERR_PTR(-err);
	}
	if (msg.type != (u32)type) {
		if (printk_ratelimit())
			printk(KERN_WARNING "XENBUS unexpected type [%d], expected [%d]\n", msg.type, type);
		kfree(ret);
		return ERR_PTR(-EINVAL);
	}
	return ret;
}

// For requests with a single string argument, which is sent with its terminating NUL.
void *xs_single(xenbus_transaction t, xsd_sockmsg_type type, const char *string, unsigned int *len)
{
	xs_iovec iovec = {string, strlen(string) + 1};
	return xs_talkv(t, type, &iovec, 1, len);
}

// For requests whose reply matters only as success or failure: frees the body and turns the result
// into 0 or a negative errno. It consumes the reply either way.
int xs_error(void *reply)
{
	if (IS_ERR(reply))
		return (int)PTR_ERR(reply);
	kfree(reply);
	return 0;
}

// Counts NUL-separated strings: "a\0bc\0" with len 5 gives 2, and len 0 gives 0. The buffer needs
// a NUL at or after its end, which process_msg adds, because strlen may run past len on an
// unterminated last string.
unsigned int count_strings(const char *strings, unsigned int len)
{
	unsigned int num = 0;
	for (const char *p = strings; p < strings + len; p += strlen(p) + 1)
		num++;
	return num;
}

// "device" and "vif" give "device/vif"; an empty name gives the directory itself, without a
// trailing slash. The caller frees the result.
char *join(const char *dir, const char *name)
{
	char *buffer = (strlen(name) == 0) ? kasprintf(XS_GFP, "%s", dir) : kasprintf(XS_GFP, "%s/%s", dir, name);
	return buffer ? buffer : (char *)ERR_PTR(-ENOMEM);
}

// The strings of a body behind an array of pointers to them, in one allocation.
char **split(char *strings, unsigned int len, unsigned int *num)
{
	*num = count_strings(strings, len);
	// With 8-byte pointers, "a\0bc\0" takes 2 * 8 + 5 + 1 = 22 bytes. Callers free the array and
	// its strings with one kfree. The input buffer is freed here on failure too, so callers must
	// not touch it afterwards.
	auto **ret = (char **)kmalloc(*num * sizeof(char *) + len + 1, XS_GFP);
	if (!ret) {
		kfree(strings);
		return (char **)ERR_PTR(-ENOMEM);
	}
	// The last string may come without its NUL: it gets one.
	memcpy(&ret[*num], strings, len);
	((char *)&ret[*num])[len] = '\0';
	kfree(strings);
	char *p = (char *)&ret[*num];
	for (unsigned int i = 0; i < *num; i++, p += strlen(p) + 1)
		ret[i] = p;
	return ret;
}

// The token is the watch's address in hex. It is only compared with the listed watches and not
// dereferenced, so a token of a watch already removed just finds nothing. Callers hold
// watches_lock.
xenbus_watch *find_watch(const char *token)
{
	auto *cmp = (xenbus_watch *)simple_strtoul(token, nullptr, 16);
	for (xenbus_watch *i : list_entries(&watches, &xenbus_watch::list))
		if (i == cmp)
			return i;
	return nullptr;
}

int xs_watch(const char *path, const char *token)
{
	xs_iovec iov[2] = {{path, strlen(path) + 1}, {token, strlen(token) + 1}};
	return xs_error(xs_talkv(XBT_NIL, XS_WATCH, iov, 2, nullptr));
}

int xs_unwatch(const char *path, const char *token)
{
	xs_iovec iov[2] = {{path, strlen(path) + 1}, {token, strlen(token) + 1}};
	return xs_error(xs_talkv(XBT_NIL, XS_UNWATCH, iov, 2, nullptr));
}

void watch_token(char *token, size_t size, const xenbus_watch *watch)
{
	snprintf(token, size, "%lX", (unsigned long)watch);
}

// The reply of the request waiting for one was lost: it gets EIO instead. Nothing when no
// request waits or its reply is already queued, so later replies keep their order.
int fail_awaited_reply(void)
{
	// Both allocations come before the lock, as they may sleep and reply_lock is a spinlock.
	auto *msg = (xs_stored_msg *)kmalloc(sizeof(xs_stored_msg), XS_GFP);
	char *body = kasprintf(XS_GFP, "%s", "EIO");
	if (!msg || !body) {
		kfree(msg);
		kfree(body);
		return -ENOMEM;
	}
	// Built like an error reply from the store, so xs_talkv turns it into -EIO by its usual path.
	// The length counts the NUL: 4.
	msg->hdr = {XS_ERROR, 0, 0, (u32)strlen(body) + 1};
	msg->u.reply.body = body;
	{
		spin_guard g(&reply_lock);
		if (reply_awaited && list_empty(&reply_list)) {
			list_add_tail(&msg->list, &reply_list);
			// The list owns the message now; a non-null msg after the block means it was not
			// queued and must be freed.
			msg = nullptr;
		}
	}
	if (msg) {
		kfree(body);
		kfree(msg);
		return 0;
	}
	wake_up(&reply_waitq);
	return 0;
}

int xenwatch_thread(void *)
{
	for (;;) {
		wait_event_interruptible(watch_events_waitq, !list_empty(&watch_events) || kthread_should_stop());
		if (kthread_should_stop())
			break;
		// Taken before the event leaves the list. If it were taken after, unregister_xenbus_watch
		// could get the mutex while an event was in neither the list nor a finished callback, and
		// return with the callback still to come.
		mutex_lock(&xenwatch_mutex);
		xs_stored_msg *msg = nullptr;
		{
			spin_guard g(&watch_events_lock);
			// Checked again under the lock, since unregister_xenbus_watch may have removed the
			// events after the wakeup.
			if (!list_empty(&watch_events)) {
				msg = list_first_entry(&watch_events, xs_stored_msg, list);
				list_del(&msg->list);
			}
		}
		if (msg) {
			// Runs without watch_events_lock, so the callback may sleep and new events can be
			// queued meanwhile. The strings are freed right after it returns, so a callback that
			// needs them later must copy them.
			msg->u.watch.handle->callback(msg->u.watch.handle, (const char **)msg->u.watch.vec,
						      msg->u.watch.vec_size);
			kfree(msg->u.watch.vec);
			kfree(msg);
		}
		mutex_unlock(&xenwatch_mutex);
	}
	return 0;
}

int xenbus_thread(void *)
{
	for (;;) {
		int err = xb_wait_for_data_or_stop();
		if (kthread_should_stop())
			break;
		if (!err)
			err = process_msg();
		if (err)
			printk(KERN_WARNING "XENBUS error %d while reading message\n", err);
	}
	return 0;
}

}  // namespace

extern "C" {

// Returns a positive errno; a name not in the table becomes EINVAL.
int xenbus_error_number(const char *name)
{
	for (const xsd_errors &e : xsd_errors_table)
		if (strcmp(e.errstring, name) == 0)
			return e.errnum;
	printk(KERN_WARNING "XENBUS xen store gave: unknown error %s", name);
	return EINVAL;
}

// Lists the children of dir/node. On success *num is their count and the caller frees the result
// with a single kfree.
char **xenbus_directory(xenbus_transaction t, const char *dir, const char *node, unsigned int *num)
{
	char *path = join(dir, node);
	if (IS_ERR(path))
		return (char **)path;
	unsigned int len;
	auto *strings = (char *)xs_single(t, XS_DIRECTORY, path, &len);
	kfree(path);
	if (IS_ERR(strings))
		return (char **)strings;
	return split(strings, len, num);
}
EXPORT_SYMBOL(xenbus_directory);

int xenbus_exists(xenbus_transaction t, const char *dir, const char *node)
{
	unsigned int n;
	char **d = xenbus_directory(t, dir, node, &n);
	// A node without children still counts as existing: split() then returns a valid array with no
	// entries, not an error.
	if (IS_ERR(d))
		return 0;
	kfree(d);
	return 1;
}
EXPORT_SYMBOL(xenbus_exists);

// The caller frees the value. It has a NUL after its len bytes, so it can be used as a string even
// when len is not asked for.
void *xenbus_read(xenbus_transaction t, const char *dir, const char *node, unsigned int *len)
{
	char *path = join(dir, node);
	if (IS_ERR(path))
		return path;
	void *ret = xs_single(t, XS_READ, path, len);
	kfree(path);
	return ret;
}
EXPORT_SYMBOL(xenbus_read);

int xenbus_write(xenbus_transaction t, const char *dir, const char *node, const char *string)
{
	char *path = join(dir, node);
	if (IS_ERR(path))
		return (int)PTR_ERR(path);
	// The path keeps its NUL, which separates it from the value. The value goes without one, as
	// the message length marks its end.
	xs_iovec iovec[2] = {{path, strlen(path) + 1}, {string, strlen(string)}};
	int ret = xs_error(xs_talkv(t, XS_WRITE, iovec, 2, nullptr));
	kfree(path);
	return ret;
}
EXPORT_SYMBOL(xenbus_write);

int xenbus_mkdir(xenbus_transaction t, const char *dir, const char *node)
{
	char *path = join(dir, node);
	if (IS_ERR(path))
		return (int)PTR_ERR(path);
	int ret = xs_error(xs_single(t, XS_MKDIR, path, nullptr));
	kfree(path);
	return ret;
}
EXPORT_SYMBOL(xenbus_mkdir);

int xenbus_rm(xenbus_transaction t, const char *dir, const char *node)
{
	char *path = join(dir, node);
	if (IS_ERR(path))
		return (int)PTR_ERR(path);
	int ret = xs_error(xs_single(t, XS_RM, path, nullptr));
	kfree(path);
	return ret;
}
EXPORT_SYMBOL(xenbus_rm);

int xenbus_transaction_start(xenbus_transaction *t)
{
	// Stays held after a successful return, until xenbus_transaction_end releases it. Each
	// successful start therefore needs one end, or xs_suspend blocks for good.
	down_read(&transaction_mutex);
	auto *id_str = (char *)xs_single(XBT_NIL, XS_TRANSACTION_START, "", nullptr);
	if (IS_ERR(id_str)) {
		up_read(&transaction_mutex);
		return (int)PTR_ERR(id_str);
	}
	t->id = (u32)simple_strtoul(id_str, nullptr, 0);
	kfree(id_str);
	return 0;
}
EXPORT_SYMBOL(xenbus_transaction_start);

int xenbus_transaction_end(xenbus_transaction t, int abort)
{
	int err = xs_error(xs_single(t, XS_TRANSACTION_END, abort ? "F" : "T", nullptr));
	// Released whether or not the commit succeeded, so a caller that retries after an error must
	// begin again with xenbus_transaction_start.
	up_read(&transaction_mutex);
	return err;
}
EXPORT_SYMBOL(xenbus_transaction_end);

int xenbus_scanf(xenbus_transaction t, const char *dir, const char *node, const char *fmt, ...)
{
	auto *val = (char *)xenbus_read(t, dir, node, nullptr);
	if (IS_ERR(val))
		return (int)PTR_ERR(val);
	va_list ap;
	va_start(ap, fmt);
	int ret = vsscanf(val, fmt, ap);
	va_end(ap);
	kfree(val);
	// Returns the number of converted fields, so success is a positive count and not 0; a value
	// that matches nothing gives -ERANGE.
	return ret == 0 ? -ERANGE : ret;
}
EXPORT_SYMBOL(xenbus_scanf);

int xenbus_printf(xenbus_transaction t, const char *dir, const char *node, const char *fmt, ...)
{
	constexpr size_t printf_buffer_size = 4096;
	auto *buf = (char *)kmalloc(printf_buffer_size, XS_GFP);
	if (!buf)
		return -ENOMEM;
	va_list ap;
	va_start(ap, fmt);
	int ret = vsnprintf(buf, printf_buffer_size, fmt, ap);
	va_end(ap);
	// vsnprintf returns the length the full text would need, so 4095 characters plus the NUL still
	// fit and 4096 stop the kernel.
	BUG_ON(ret > (int)printf_buffer_size - 1);
	ret = xenbus_write(t, dir, node, buf);
	kfree(buf);
	return ret;
}
EXPORT_SYMBOL(xenbus_printf);

// Takes triples of name, format and result pointer, ended by a null name. Reading stops at the
// first failure, and results stored before it stay in place.
int xenbus_gather(xenbus_transaction t, const char *dir, ...)
{
	va_list ap;
	const char *name;
	int ret = 0;
	va_start(ap, dir);
	while (ret == 0 && (name = va_arg(ap, const char *)) != nullptr) {
		const char *fmt = va_arg(ap, const char *);
		void *result = va_arg(ap, void *);
		auto *p = (char *)xenbus_read(t, dir, name, nullptr);
		if (IS_ERR(p)) {
			ret = (int)PTR_ERR(p);
			break;
		}
		// Each format has one result pointer, so it may convert one field only. With a null format
		// the caller receives the raw string and must free it, even if a later name fails.
		if (fmt) {
			if (sscanf(p, fmt, result) == 0)
				ret = -EINVAL;
			kfree(p);
		} else {
			*(char **)result = p;
		}
	}
	va_end(ap);
	return ret;
}
EXPORT_SYMBOL(xenbus_gather);

// Sends a ready-made message, with the payload directly behind the header, and overwrites type and
// len in msg with those of the reply. Unlike xs_talkv, it hands an error reply back as a body for
// the caller to interpret.
void *xenbus_dev_request_and_reply(xsd_sockmsg *msg)
{
	// Saved because the reply overwrites msg->type, and the unlocking below depends on what was
	// asked.
	u32 req_type = msg->type;
	if (req_type == XS_TRANSACTION_START)
		down_read(&transaction_mutex);
	mutex_lock(&request_mutex);
	void *ret;
	await_reply(true);
	int err = xb_write(msg, sizeof(*msg) + msg->len);
	if (err) {
		await_reply(false);
		msg->type = XS_ERROR;
		ret = ERR_PTR(err);
	} else {
		ret = read_reply(&msg->type, &msg->len);
	}
	mutex_unlock(&request_mutex);
	// A successful start leaves transaction_mutex held for reading across calls, until the reply
	// to the matching end; a failed start gives it back at once.
	if (msg->type == XS_TRANSACTION_END || (req_type == XS_TRANSACTION_START && msg->type == XS_ERROR))
		up_read(&transaction_mutex);
	return ret;
}
EXPORT_SYMBOL(xenbus_dev_request_and_reply);

int register_xenbus_watch(xenbus_watch *watch)
{
	// Two hex digits per pointer byte plus the NUL: 17 bytes for an 8-byte pointer.
	char token[sizeof(watch) * 2 + 1];
	watch_token(token, sizeof(token), watch);
	down_read(&watch_mutex);
	{
		spin_guard g(&watches_lock);
		BUG_ON(find_watch(token));
		// Listed before the store is asked, because events may arrive as soon as the store knows
		// the watch, and process_msg drops those whose token it can't find.
		list_add(&watch->list, &watches);
	}
	int err = xs_watch(watch->node, token);
	// With -EEXIST the watch stays listed although the error is returned.
	if (err != 0 && err != -EEXIST) {
		spin_guard g(&watches_lock);
		list_del(&watch->list);
	}
	up_read(&watch_mutex);
	return err;
}
EXPORT_SYMBOL(register_xenbus_watch);

void unregister_xenbus_watch(xenbus_watch *watch)
{
	char token[sizeof(watch) * 2 + 1];
	watch_token(token, sizeof(token), watch);
	down_read(&watch_mutex);
	{
		spin_guard g(&watches_lock);
		BUG_ON(!find_watch(token));
		// process_msg looks up the watch and queues its event under one hold of watches_lock.
		// After this removal no new event for the watch can be queued, so the sweep below finds
		// all that remain.
		list_del(&watch->list);
	}
	int err = xs_unwatch(watch->node, token);
	if (err)
		printk(KERN_WARNING "XENBUS Failed to release watch %s: %i\n", watch->node, err);
	up_read(&watch_mutex);

	// A running callback of this watch finishes first, unless this is that callback.
	bool from_callback = current == xenwatch_task;
	// A callback already runs under xenwatch_mutex, so locking it again from there would deadlock.
	if (!from_callback)
		mutex_lock(&xenwatch_mutex);
	{
		spin_guard g(&watch_events_lock);
		xs_stored_msg *msg, *tmp;
		list_for_each_entry_safe(msg, tmp, &watch_events, list) {
			if (msg->u.watch.handle != watch)
				continue;
			list_del(&msg->list);
			kfree(msg->u.watch.vec);
			kfree(msg);
		}
	}
	if (!from_callback)
		mutex_unlock(&xenwatch_mutex);
}
EXPORT_SYMBOL(unregister_xenbus_watch);

// Returns with all four locks held; xs_resume or xs_suspend_cancel must release them. Transactions
// are drained first, while their owners can still send the requests that finish them. Taking
// request_mutex then waits for a request in flight, whose reply still needs response_mutex to be
// free.
void xs_suspend(void)
{
	down_write(&transaction_mutex);
	down_write(&watch_mutex);
	mutex_lock(&request_mutex);
	mutex_lock(&response_mutex);
}

void xs_resume(void)
{
	xb_init_comms();
	// Both must be free before the watches are registered again: xs_watch takes request_mutex, and
	// its reply is read under response_mutex.
	mutex_unlock(&response_mutex);
	mutex_unlock(&request_mutex);
	up_write(&transaction_mutex);
	// Watches went with the old domain's store connection: register them again.
	for (xenbus_watch *watch : list_entries(&watches, &xenbus_watch::list)) {
		char token[sizeof(watch) * 2 + 1];
		watch_token(token, sizeof(token), watch);
		xs_watch(watch->node, token);
	}
	// Held for writing until here, which keeps register and unregister from changing the list
	// during the walk. watches_lock would not do, as xs_watch sleeps.
	up_write(&watch_mutex);
}

void xs_suspend_cancel(void)
{
	mutex_unlock(&response_mutex);
	up_write(&watch_mutex);
	mutex_unlock(&request_mutex);
	up_write(&transaction_mutex);
}

// Reads one message from the ring and queues it as a reply or a watch event. response_mutex is
// held for the whole message, so header and body stay together and a suspend can't fall between
// them.
int process_msg(void)
{
	int err = 0;
	mutex_lock(&response_mutex);
	// Another reader may have taken the message already.
	if (!xb_data_to_read())
		goto out;
	{
		auto *msg = (xs_stored_msg *)kmalloc(sizeof(xs_stored_msg), XS_GFP);
		if (!msg) {
			err = -ENOMEM;
			goto out;
		}
		err = xb_read(&msg->hdr, sizeof(msg->hdr));
		if (err) {
			kfree(msg);
			if (err == -EIO)  // the ring was broken and is reset: its message is lost
				fail_awaited_reply();
			goto out;
		}
		// Checked before the length is used to allocate or read the body.
		if (msg->hdr.len > XENSTORE_PAYLOAD_MAX) {
			// No store message is that long: drop what the ring holds and fail the waiter.
			xen_store_interface->rsp_cons = __atomic_load_n(&xen_store_interface->rsp_prod, __ATOMIC_ACQUIRE);
			if (msg->hdr.type != XS_WATCH_EVENT)
				fail_awaited_reply();
			kfree(msg);
			err = -EIO;
			goto out;
		}
		auto *body = (char *)kmalloc(msg->hdr.len + 1, XS_GFP);
		if (!body) {
			kfree(msg);
			err = -ENOMEM;
			goto out;
		}
		err = xb_read(body, msg->hdr.len);
		if (err) {
			// A lost watch event has no one waiting, so only a lost reply is answered with an
			// error.
			if (err == -EIO && msg->hdr.type != XS_WATCH_EVENT)
				fail_awaited_reply();
			kfree(body);
			kfree(msg);
			goto out;
		}
		body[msg->hdr.len] = '\0';

		if (msg->hdr.type == XS_WATCH_EVENT) {
			// split() frees body even when it fails, so only msg is left to free.
			char **vec = split(body, msg->hdr.len, &msg->u.watch.vec_size);
			if (IS_ERR(vec)) {
				kfree(msg);
				err = (int)PTR_ERR(vec);
				goto out;
			}
			msg->u.watch.vec = vec;
			spin_guard g(&watches_lock);
			// The token is the second string, so at least two are needed before vec[1] may be
			// read.
			msg->u.watch.handle = msg->u.watch.vec_size > XS_WATCH_TOKEN ? find_watch(vec[XS_WATCH_TOKEN]) : nullptr;
			if (msg->u.watch.handle) {
				{
					spin_guard e(&watch_events_lock);
					list_add_tail(&msg->list, &watch_events);
				}
				wake_up(&watch_events_waitq);
			} else {
				kfree(vec);
				kfree(msg);
			}
		} else {
			msg->u.reply.body = body;
			{
				spin_guard g(&reply_lock);
				list_add_tail(&msg->list, &reply_list);
			}
			wake_up(&reply_waitq);
		}
	}
out:
	mutex_unlock(&response_mutex);
	return err;
}

int xs_init(void)
{
	int err = xb_init_comms();
	if (err)
		return err;
	task_struct *task = kthread_run(xenwatch_thread, nullptr, "xenwatch");
	if (IS_ERR(task))
		return (int)PTR_ERR(task);
	// Set before the thread that queues events starts, so a callback that unregisters its own
	// watch is recognised by unregister_xenbus_watch.
	xenwatch_task = task;
	task = kthread_run(xenbus_thread, nullptr, "xenbus");
	if (IS_ERR(task))
		return (int)PTR_ERR(task);
	return 0;
}
}
