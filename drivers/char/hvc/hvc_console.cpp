// The hvc layer: tty lines and the "hvc" console over a hypervisor back end's byte channel.
// Output is buffered per terminal and pushed as the back end takes it; input is polled by
// "khvcd", which backs off while nothing happens, or read from the back end's interrupt.
#include <quorv/bitops.h>
#include <quorv/console.h>
#include <quorv/delay.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hvc_console.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/sysrq.h>
#include <quorv/tty.h>
#include <quorv/tty_driver.h>
#include <quorv/tty_flip.h>
#include <quorv/ve.h>

namespace {
// Output still pending at the last close is drained for at most this many ticks.
constexpr long HVC_CLOSE_WAIT = 2;

LIST_HEAD(hvc_structs);
// Guards the list; the poll thread holds it while it polls every terminal.
DEFINE_SPINLOCK(hvc_structs_lock);
DEFINE_MUTEX(hvc_init_mutex);
task_struct *hvc_task;
int hvc_kicked;
// The poll thread's idle sleep in milliseconds.
int timeout = MIN_TIMEOUT;
// Control-O was seen on the console line: the next byte is a SysRq key.
int sysrq_pressed;

// Console slots: the back end's terminal (-1: free) and operations per index.
int vtermnos[MAX_NR_HVC_CONSOLES] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
const hv_ops *cons_ops[MAX_NR_HVC_CONSOLES];
int last_hvc = -1;

void destroy_hvc_struct(kref *k)
{
	hvc_struct *hp = container_of(k, hvc_struct, kref);
	unsigned long flags;
	spin_lock_irqsave(&hvc_structs_lock, flags);
	list_del(&hp->next);
	spin_unlock_irqrestore(&hvc_structs_lock, flags);
	kfree(hp);
}

// The terminal on tty line index, with a reference.
hvc_struct *hvc_get_by_index(int index)
{
	spin_irqsave_guard guard(&hvc_structs_lock);
	for (hvc_struct *hp : list_entries(&hvc_structs, &hvc_struct::next)) {
		if (hp->index == index) {
			kref_get(&hp->kref);
			return hp;
		}
	}
	return nullptr;
}

void hvc_console_print(console *co, const char *b, unsigned count)
{
	const int index = co->index;
	if (index < 0 || index >= MAX_NR_HVC_CONSOLES || vtermnos[index] == -1)
		return;
	char c[N_OUTBUF];
	unsigned i = 0, n = 0;
	bool donecr = false;
	while (count > 0 || i > 0) {
		if (count > 0 && i < sizeof(c)) {
			if (b[n] == '\n' && !donecr) {
				c[i++] = '\r';
				donecr = true;
			} else {
				c[i++] = b[n++];
				donecr = false;
				--count;
			}
		} else {
			const int r = cons_ops[index]->put_chars((u32)vtermnos[index], c, (int)i);
			if (r <= 0) {
				i = 0;  // refused: thrown away
			} else {
				i -= (unsigned)r;
				if (i > 0)
					memmove(c, c + r, i);
			}
		}
	}
}

tty_driver *hvc_console_device(console *co, int *index)
{
	if (co->index < 0 || co->index >= MAX_NR_HVC_CONSOLES || vtermnos[co->index] == -1)
		return nullptr;
	*index = co->index;
	return hvc_driver;
}

int hvc_console_setup(console *co, char *)
{
	if (co->index < 0 || co->index >= MAX_NR_HVC_CONSOLES || vtermnos[co->index] == -1)
		return -ENODEV;
	return 0;
}

// Hands pending output to the back end. Caller holds hp->lock.
int hvc_push(hvc_struct *hp)
{
	const int n = hp->ops->put_chars(hp->vtermno, hp->outbuf, hp->n_outbuf);
	if (n <= 0) {
		if (n == 0) {
			hp->do_wakeup = 1;
			return 0;
		}
		hp->n_outbuf = 0;  // an error: the output is lost
		return n;
	}
	hp->n_outbuf -= n;
	if (hp->n_outbuf > 0)
		memmove(hp->outbuf, hp->outbuf + n, (size_t)hp->n_outbuf);
	else
		hp->do_wakeup = 1;
	return n;
}

int hvc_open(tty_struct *tty, file *)
{
	hvc_struct *hp = hvc_get_by_index(tty->index);
	if (!hp)
		return -ENODEV;
	unsigned long flags;
	spin_lock_irqsave(&hp->lock, flags);
	if (hp->count++ > 0) {
		tty_kref_get(tty);
		spin_unlock_irqrestore(&hp->lock, flags);
		hvc_kick();
		return 0;
	}
	tty->driver_data = hp;
	hp->tty = tty_kref_get(tty);
	spin_unlock_irqrestore(&hp->lock, flags);

	int rc = 0;
	if (hp->ops->notifier_add)
		rc = hp->ops->notifier_add(hp, hp->data);
	if (rc) {
		// Undone whole, the open count too, so that a later open binds afresh.
		spin_lock_irqsave(&hp->lock, flags);
		hp->tty = nullptr;
		hp->count = 0;
		spin_unlock_irqrestore(&hp->lock, flags);
		tty->driver_data = nullptr;
		tty_kref_put(tty);
		kref_put(&hp->kref, destroy_hvc_struct);
		printk(KERN_ERR "hvc_open: request_irq failed with rc %d.\n", rc);
	}
	hvc_kick();
	return rc;
}

void hvc_close(tty_struct *tty, file *filp)
{
	if (tty_hung_up_p(filp) || !tty->driver_data)
		return;
	hvc_struct *hp = static_cast<hvc_struct *>(tty->driver_data);
	unsigned long flags;
	spin_lock_irqsave(&hp->lock, flags);
	if (--hp->count == 0) {
		hp->tty = nullptr;
		spin_unlock_irqrestore(&hp->lock, flags);
		if (hp->ops->notifier_del)
			hp->ops->notifier_del(hp, hp->data);
		cancel_work_sync(&hp->tty_resize);
		tty_wait_until_sent(tty, HVC_CLOSE_WAIT);
		tty->driver_data = nullptr;
	} else {
		if (hp->count < 0)
			printk(KERN_ERR "hvc_close %X: oops, count is %d\n", hp->vtermno, hp->count);
		spin_unlock_irqrestore(&hp->lock, flags);
	}
	tty_kref_put(tty);
	kref_put(&hp->kref, destroy_hvc_struct);
}

void hvc_hangup(tty_struct *tty)
{
	hvc_struct *hp = static_cast<hvc_struct *>(tty->driver_data);
	if (!hp)
		return;
	cancel_work_sync(&hp->tty_resize);
	unsigned long flags;
	spin_lock_irqsave(&hp->lock, flags);
	int opens = 0;
	if (hp->count > 0) {
		opens = hp->count;
		hp->count = 0;
		hp->n_outbuf = 0;
		hp->tty = nullptr;
		tty->driver_data = nullptr;
	}
	spin_unlock_irqrestore(&hp->lock, flags);
	if (hp->ops->notifier_hangup)
		hp->ops->notifier_hangup(hp, hp->data);
	while (opens-- > 0) {
		tty_kref_put(tty);
		kref_put(&hp->kref, destroy_hvc_struct);
	}
}

int hvc_write(tty_struct *tty, const unsigned char *buf, int count)
{
	hvc_struct *hp = static_cast<hvc_struct *>(tty->driver_data);
	if (!hp)
		return -EPIPE;
	if (hp->count <= 0)
		return -EIO;
	int written = 0;
	unsigned long flags;
	spin_lock_irqsave(&hp->lock, flags);
	if (hp->n_outbuf > 0)
		hvc_push(hp);
	int room;
	while (count > 0 && (room = hp->outbuf_size - hp->n_outbuf) > 0) {
		if (room > count)
			room = count;
		memcpy(hp->outbuf + hp->n_outbuf, buf, (size_t)room);
		count -= room;
		buf += room;
		hp->n_outbuf += room;
		written += room;
		hvc_push(hp);
	}
	const int pending = hp->n_outbuf;
	spin_unlock_irqrestore(&hp->lock, flags);
	if (pending)
		hvc_kick();
	return written;
}

int hvc_write_room(tty_struct *tty)
{
	hvc_struct *hp = static_cast<hvc_struct *>(tty->driver_data);
	return hp ? hp->outbuf_size - hp->n_outbuf : -1;
}

int hvc_chars_in_buffer(tty_struct *tty)
{
	hvc_struct *hp = static_cast<hvc_struct *>(tty->driver_data);
	return hp ? hp->n_outbuf : 0;
}

void hvc_unthrottle(tty_struct *) { hvc_kick(); }

void hvc_set_winsz(work_struct *work)
{
	hvc_struct *hp = container_of(work, hvc_struct, tty_resize);
	unsigned long flags;
	spin_lock_irqsave(&hp->lock, flags);
	winsize ws = hp->ws;
	tty_struct *tty = tty_kref_get(hp->tty);
	spin_unlock_irqrestore(&hp->lock, flags);
	if (!tty)
		return;
	tty_do_resize(tty, &ws);
	tty_kref_put(tty);
}

const tty_operations hvc_ops = {
	.open = hvc_open,
	.close = hvc_close,
	.write = hvc_write,
	.write_room = hvc_write_room,
	.chars_in_buffer = hvc_chars_in_buffer,
	.unthrottle = hvc_unthrottle,
	.hangup = hvc_hangup,
};

int khvcd(void *)
{
	do {
		int poll_mask = 0;
		__atomic_store_n(&hvc_kicked, 0, __ATOMIC_SEQ_CST);
		unsigned long flags;
		spin_lock_irqsave(&hvc_structs_lock, flags);
		for (hvc_struct *hp : list_entries(&hvc_structs, &hvc_struct::next))
			poll_mask |= hvc_poll(hp);
		spin_unlock_irqrestore(&hvc_structs_lock, flags);
		if (__atomic_load_n(&hvc_kicked, __ATOMIC_SEQ_CST))
			continue;
		set_current_state(TASK_INTERRUPTIBLE);
		if (!__atomic_load_n(&hvc_kicked, __ATOMIC_SEQ_CST)) {
			if (poll_mask == 0) {
				schedule();
			} else {
				if (timeout < MAX_TIMEOUT)
					timeout += (timeout >> 6) + 1;
				msleep_interruptible((unsigned)timeout);
			}
		}
		__set_current_state(TASK_RUNNING);
	} while (!kthread_should_stop());
	return 0;
}

// The driver and the thread, made by the first allocation.
int hvc_init(void)
{
	tty_driver *drv = alloc_tty_driver(HVC_ALLOC_TTY_ADAPTERS);
	if (!drv)
		return -ENOMEM;
	drv->owner = THIS_MODULE;
	drv->driver_name = "hvc";
	drv->name = "hvc";
	drv->major = HVC_MAJOR;
	drv->minor_start = HVC_MINOR;
	drv->type = TTY_DRIVER_TYPE_SYSTEM;
	drv->init_termios = tty_std_termios;
	drv->flags = TTY_DRIVER_REAL_RAW | TTY_DRIVER_RESET_TERMIOS;
	tty_set_operations(drv, &hvc_ops);

	// The thread belongs to the host, whoever allocates the first terminal.
	task_struct *t;
	{
		exec_env_guard host(&ve0, "hvc_init", "&ve0", "old");
		t = kthread_run(khvcd, nullptr, "khvcd");
	}
	if (IS_ERR(t)) {
		printk(KERN_ERR "Couldn't create kthread for console.\n");
		put_tty_driver(drv);
		return (int)PTR_ERR(t);
	}
	hvc_task = t;
	const int err = tty_register_driver(drv);
	if (err) {
		printk(KERN_ERR "Couldn't register hvc console driver\n");
		kthread_stop(hvc_task);
		hvc_task = nullptr;
		put_tty_driver(drv);
		return err;
	}
	__atomic_store_n(&hvc_driver, drv, __ATOMIC_RELEASE);
	return 0;
}

irqreturn_t hvc_handle_interrupt(int, void *dev_instance)
{
	if (hvc_poll(static_cast<hvc_struct *>(dev_instance)))
		hvc_kick();
	return IRQ_HANDLED;
}
}  // namespace

extern "C" {
tty_driver *hvc_driver;

console hvc_con_driver = {
	.name = "hvc",
	.write = hvc_console_print,
	.read = nullptr,
	.device = hvc_console_device,
	.unblank = nullptr,
	.setup = hvc_console_setup,
	.early_setup = nullptr,
	.flags = CON_REPLAY,
	.index = -1,
	.cflag = 0,
	.data = nullptr,
	.next = nullptr,
};

int hvc_instantiate(u32 vtermno, int index, const hv_ops *ops)
{
	if (index < 0 || index >= MAX_NR_HVC_CONSOLES || vtermnos[index] != -1)
		return -1;
	hvc_struct *hp = hvc_get_by_index(index);
	if (hp) {
		kref_put(&hp->kref, destroy_hvc_struct);
		return -1;
	}
	vtermnos[index] = (int)vtermno;
	cons_ops[index] = ops;
	if (last_hvc < index)
		last_hvc = index;
	// The console was chosen for this slot: it works from now on (registered once).
	if (index == hvc_con_driver.index && !(hvc_con_driver.flags & CON_ENABLED))
		register_console(&hvc_con_driver);
	return 0;
}
EXPORT_SYMBOL(hvc_instantiate);

hvc_struct *hvc_alloc(u32 vtermno, int data, const hv_ops *ops, int outbuf_size)
{
	if (outbuf_size <= 0)
		return static_cast<hvc_struct *>(ERR_PTR(-EINVAL));
	mutex_lock(&hvc_init_mutex);
	const int err = hvc_driver ? 0 : hvc_init();
	mutex_unlock(&hvc_init_mutex);
	if (err)
		return static_cast<hvc_struct *>(ERR_PTR(err));

	const size_t head = ALIGN(sizeof(hvc_struct), sizeof(long));
	auto *hp = static_cast<hvc_struct *>(kzalloc(head + (size_t)outbuf_size, GFP_KERNEL));
	if (!hp)
		return static_cast<hvc_struct *>(ERR_PTR(-ENOMEM));
	hp->vtermno = vtermno;
	hp->data = data;
	hp->ops = ops;
	hp->outbuf_size = outbuf_size;
	hp->outbuf = reinterpret_cast<char *>(hp) + head;
	kref_init(&hp->kref);
	INIT_WORK(&hp->tty_resize, hvc_set_winsz);
	spin_lock_init(&hp->lock);

	spin_irqsave_guard guard(&hvc_structs_lock);
	// The console slot of the same terminal, so that the console and the line coincide.
	int i;
	for (i = 0; i < MAX_NR_HVC_CONSOLES; i++)
		if (vtermnos[i] == (int)hp->vtermno && cons_ops[i] == hp->ops)
			break;
	if (i >= MAX_NR_HVC_CONSOLES)
		i = ++last_hvc;
	hp->index = i;
	list_add_tail(&hp->next, &hvc_structs);
	return hp;
}
EXPORT_SYMBOL(hvc_alloc);

int hvc_remove(hvc_struct *hp)
{
	unsigned long flags;
	spin_lock_irqsave(&hp->lock, flags);
	tty_struct *tty = tty_kref_get(hp->tty);
	if (hp->index < MAX_NR_HVC_CONSOLES) {
		vtermnos[hp->index] = -1;
		cons_ops[hp->index] = nullptr;
	}
	spin_unlock_irqrestore(&hp->lock, flags);
	kref_put(&hp->kref, destroy_hvc_struct);
	if (tty) {
		tty_vhangup(tty);
		tty_kref_put(tty);
	}
	return 0;
}
EXPORT_SYMBOL(hvc_remove);

int hvc_poll(hvc_struct *hp)
{
	int poll_mask = 0, read_total = 0;
	char buf[N_INBUF];
	unsigned long flags;
	spin_lock_irqsave(&hp->lock, flags);
	if (hp->n_outbuf > 0) {
		const int written = hvc_push(hp);
		if (hp->n_outbuf > 0) {
			poll_mask |= HVC_POLL_WRITE;
			timeout = written > 0 ? 0 : MIN_TIMEOUT;
		}
	}
	tty_struct *tty = hp->tty;
	if (!tty)
		goto bail;
	if (test_bit(TTY_THROTTLED, &tty->flags))
		goto throttled;
	if (!hp->irq_requested)
		poll_mask |= HVC_POLL_READ;
	for (;;) {
		const int count = tty_buffer_request_room(tty, N_INBUF);
		if (count == 0) {
			poll_mask |= HVC_POLL_READ;
			break;
		}
		const int n = hp->ops->get_chars(hp->vtermno, buf, count);
		if (n <= 0) {
			if (n == -EPIPE) {
				spin_unlock_irqrestore(&hp->lock, flags);
				tty_hangup(tty);
				spin_lock_irqsave(&hp->lock, flags);
			} else if (n == -EAGAIN) {
				poll_mask |= HVC_POLL_READ;
			}
			break;
		}
		for (int i = 0; i < n; i++) {
			// Control-O on the console line: the next byte is a SysRq key; a second
			// control-O passes as itself.
			if (hp->index == hvc_con_driver.index && (hvc_con_driver.flags & CON_ENABLED)) {
				if (buf[i] == '\x0f') {
					sysrq_pressed = !sysrq_pressed;
					if (sysrq_pressed)
						continue;
				} else if (sysrq_pressed) {
					handle_sysrq(buf[i], tty);
					sysrq_pressed = 0;
					continue;
				}
			}
			tty_insert_flip_char(tty, (unsigned char)buf[i], 0);
		}
		read_total += n;
	}
throttled:
	if (hp->do_wakeup) {
		hp->do_wakeup = 0;
		tty_wakeup(tty);
	}
bail:
	spin_unlock_irqrestore(&hp->lock, flags);
	if (read_total) {
		timeout = MIN_TIMEOUT;
		tty_flip_buffer_push(tty);
	}
	return poll_mask;
}
EXPORT_SYMBOL(hvc_poll);

void hvc_kick(void)
{
	__atomic_store_n(&hvc_kicked, 1, __ATOMIC_SEQ_CST);
	if (hvc_task)
		wake_up_process(hvc_task);
}
EXPORT_SYMBOL(hvc_kick);

void __hvc_resize(hvc_struct *hp, winsize ws)
{
	hp->ws = ws;
	schedule_work(&hp->tty_resize);
}
EXPORT_SYMBOL(__hvc_resize);

int notifier_add_irq(hvc_struct *hp, int irq)
{
	if (!irq) {
		hp->irq_requested = 0;
		return 0;
	}
	const int rc = request_irq((unsigned)irq, hvc_handle_interrupt, IRQF_DISABLED, "hvc_console", hp);
	if (!rc)
		hp->irq_requested = 1;
	return rc;
}
EXPORT_SYMBOL(notifier_add_irq);

void notifier_del_irq(hvc_struct *hp, int irq)
{
	if (!hp->irq_requested)
		return;
	free_irq((unsigned)irq, hp);
	hp->irq_requested = 0;
}
EXPORT_SYMBOL(notifier_del_irq);

void notifier_hangup_irq(hvc_struct *hp, int irq) { notifier_del_irq(hp, irq); }
EXPORT_SYMBOL(notifier_hangup_irq);

int hvc_console_init(void)
{
	register_console(&hvc_con_driver);
	return 0;
}

void hvc_exit(void)
{
	if (hvc_driver) {
		kthread_stop(hvc_task);
		hvc_task = nullptr;
		tty_unregister_driver(hvc_driver);
		put_tty_driver(hvc_driver);
		hvc_driver = nullptr;
	}
	unregister_console(&hvc_con_driver);
	// The layer starts again as a freshly loaded one would: no slots, no line numbers used.
	for (int i = 0; i < MAX_NR_HVC_CONSOLES; i++) {
		vtermnos[i] = -1;
		cons_ops[i] = nullptr;
	}
	last_hvc = -1;
	timeout = MIN_TIMEOUT;
	sysrq_pressed = 0;
}
}  // extern "C"

console_initcall(hvc_console_init);
