// Flip buffers: the bounded per-tty queue between a driver's receive path (interrupt context)
// and the line discipline, fed to the discipline by delayed work as it has room.
#include <quorv/bitops.h>
#include <quorv/bug.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/poll.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/tty.h>
#include <quorv/tty_flip.h>
#include <quorv/tty_ldisc.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

// Header and both areas of the largest step fit one page.
static_assert(sizeof(tty_buffer) + 2 * TTY_BUFFER_PAGE <= 4096);
static_assert(TTY_BUFFER_PAGE % 256 == 0 && sizeof(tty_buffer) + 2 * (TTY_BUFFER_PAGE + 256) > 4096);

namespace {

tty_buffer *tty_buffer_alloc(tty_struct *tty, int size)
{
	if (tty->buf.memory_used + size > TTY_BUFFER_LIMIT)
		return nullptr;
	auto *p = (tty_buffer *)kmalloc(sizeof(tty_buffer) + 2 * size, GFP_ATOMIC);
	if (!p)
		return nullptr;
	p->used = 0;
	p->size = size;
	p->next = nullptr;
	p->commit = 0;
	p->read = 0;
	p->char_buf_ptr = (char *)p->data;
	p->flag_buf_ptr = (unsigned char *)p->char_buf_ptr + size;
	tty->buf.memory_used += size;
	return p;
}

void tty_buffer_free(tty_struct *tty, tty_buffer *b)
{
	tty->buf.memory_used -= b->size;
	WARN_ON(tty->buf.memory_used < 0);
	if (b->size >= TTY_BUFFER_SMALL) {
		kfree(b);
	} else {
		b->next = tty->buf.free;
		tty->buf.free = b;
	}
}

// A spare of at least size bytes, or a new buffer within the limit.
tty_buffer *tty_buffer_find(tty_struct *tty, size_t size)
{
	for (tty_buffer **tbh = &tty->buf.free; *tbh; tbh = &(*tbh)->next) {
		tty_buffer *t = *tbh;
		if (t->size >= (int)size) {
			*tbh = t->next;
			t->next = nullptr;
			t->used = 0;
			t->commit = 0;
			t->read = 0;
			tty->buf.memory_used += t->size;
			return t;
		}
	}
	if (size > TTY_BUFFER_LIMIT)
		return nullptr;
	size = (size + 0xFF) & ~0xFFU;
	return tty_buffer_alloc(tty, (int)size);
}

// The whole chain goes; caller holds buf.lock.
void __tty_buffer_flush(tty_struct *tty)
{
	while (tty_buffer *thead = tty->buf.head) {
		tty->buf.head = thead->next;
		tty_buffer_free(tty, thead);
	}
	tty->buf.tail = nullptr;
}

// Feeds committed bytes to the discipline as far as it has room.
void flush_to_ldisc(work_struct *work)
{
	tty_struct *tty = container_of(work, tty_struct, buf.work.work);
	tty_ldisc *disc = tty_ldisc_ref(tty);
	if (!disc)
		return;

	unsigned long flags;
	spin_lock_irqsave(&tty->buf.lock, flags);
	if (!test_and_set_bit(TTY_FLUSHING, &tty->flags)) {
		tty_buffer *tail = tty->buf.tail;
		bool seen_tail = false;
		while (tty_buffer *head = tty->buf.head) {
			int count = head->commit - head->read;
			if (!count) {
				if (head->next == nullptr)
					break;
				// Bytes added after this run began wait for the next run.
				if (head == tail)
					seen_tail = true;
				tty->buf.head = head->next;
				tty_buffer_free(tty, head);
				continue;
			}
			if (test_bit(TTY_FLUSHPENDING, &tty->flags))
				break;
			if (!tty->receive_room || seen_tail) {
				schedule_delayed_work(&tty->buf.work, 1);
				break;
			}
			if (count > (int)tty->receive_room)
				count = (int)tty->receive_room;
			unsigned char *char_buf = (unsigned char *)head->char_buf_ptr + head->read;
			char *flag_buf = (char *)head->flag_buf_ptr + head->read;
			head->read += count;
			spin_unlock_irqrestore(&tty->buf.lock, flags);
			if (disc->ops->receive_buf)
				disc->ops->receive_buf(tty, char_buf, flag_buf, count);
			spin_lock_irqsave(&tty->buf.lock, flags);
		}
		clear_bit(TTY_FLUSHING, &tty->flags);
	}

	if (test_bit(TTY_FLUSHPENDING, &tty->flags)) {
		__tty_buffer_flush(tty);
		clear_bit(TTY_FLUSHPENDING, &tty->flags);
		wake_up(&tty->read_wait);
	}
	spin_unlock_irqrestore(&tty->buf.lock, flags);
	tty_ldisc_deref(disc);
}

}  // namespace

extern "C" {

void tty_buffer_init(tty_struct *tty)
{
	spin_lock_init(&tty->buf.lock);
	tty->buf.head = nullptr;
	tty->buf.tail = nullptr;
	tty->buf.free = nullptr;
	tty->buf.memory_used = 0;
	INIT_DELAYED_WORK(&tty->buf.work, flush_to_ldisc);
}

void tty_buffer_free_all(tty_struct *tty)
{
	while (tty_buffer *thead = tty->buf.head) {
		tty->buf.head = thead->next;
		kfree(thead);
	}
	while (tty_buffer *thead = tty->buf.free) {
		tty->buf.free = thead->next;
		kfree(thead);
	}
	tty->buf.tail = nullptr;
	tty->buf.memory_used = 0;
}

void tty_buffer_flush(tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->buf.lock, flags);
	if (test_bit(TTY_FLUSHING, &tty->flags)) {
		// Never pull buffers from under a running delivery: it discards them itself.
		set_bit(TTY_FLUSHPENDING, &tty->flags);
		spin_unlock_irqrestore(&tty->buf.lock, flags);
		wait_event(tty->read_wait, test_bit(TTY_FLUSHPENDING, &tty->flags) == 0);
		return;
	}
	__tty_buffer_flush(tty);
	spin_unlock_irqrestore(&tty->buf.lock, flags);
}

// Runs a delivery that is due now and waits for it. Never by cancelling the work: a push
// that comes while a cancel owns the work's pending bit finds it set and schedules nothing,
// and its bytes would wait in the buffer for the next push.
void tty_flush_to_ldisc(tty_struct *tty)
{
	flush_delayed_work(&tty->buf.work);
}

int tty_buffer_request_room(tty_struct *tty, size_t size)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->buf.lock, flags);
	tty_buffer *b = tty->buf.tail;
	int left = b ? b->size - b->used : 0;
	if (left < (int)size) {
		tty_buffer *n = tty_buffer_find(tty, size);
		if (n) {
			if (b) {
				b->next = n;
				b->commit = b->used;
			} else {
				tty->buf.head = n;
			}
			tty->buf.tail = n;
		} else {
			size = (size_t)left;
		}
	}
	spin_unlock_irqrestore(&tty->buf.lock, flags);
	return (int)size;
}
EXPORT_SYMBOL(tty_buffer_request_room);

int tty_insert_flip_string(tty_struct *tty, const unsigned char *chars, size_t size)
{
	int copied = 0;
	do {
		int goal = size - copied < TTY_BUFFER_PAGE ? (int)(size - copied) : TTY_BUFFER_PAGE;
		int space = tty_buffer_request_room(tty, goal);
		if (!space)
			break;
		tty_buffer *tb = tty->buf.tail;
		memcpy(tb->char_buf_ptr + tb->used, chars, space);
		memset(tb->flag_buf_ptr + tb->used, TTY_NORMAL, space);
		tb->used += space;
		copied += space;
		chars += space;
	} while ((size_t)copied < size);
	return copied;
}
EXPORT_SYMBOL(tty_insert_flip_string);

int tty_insert_flip_string_flags(tty_struct *tty, const unsigned char *chars, const char *flags,
				 size_t size)
{
	int copied = 0;
	do {
		int goal = size - copied < TTY_BUFFER_PAGE ? (int)(size - copied) : TTY_BUFFER_PAGE;
		int space = tty_buffer_request_room(tty, goal);
		if (!space)
			break;
		tty_buffer *tb = tty->buf.tail;
		memcpy(tb->char_buf_ptr + tb->used, chars, space);
		memcpy(tb->flag_buf_ptr + tb->used, flags, space);
		tb->used += space;
		copied += space;
		chars += space;
		flags += space;
	} while ((size_t)copied < size);
	return copied;
}
EXPORT_SYMBOL(tty_insert_flip_string_flags);

int tty_prepare_flip_string(tty_struct *tty, unsigned char **chars, size_t size)
{
	int space = tty_buffer_request_room(tty, size);
	if (likely(space)) {
		tty_buffer *tb = tty->buf.tail;
		*chars = (unsigned char *)tb->char_buf_ptr + tb->used;
		memset(tb->flag_buf_ptr + tb->used, TTY_NORMAL, space);
		tb->used += space;
	}
	return space;
}
EXPORT_SYMBOL(tty_prepare_flip_string);

int tty_prepare_flip_string_flags(tty_struct *tty, unsigned char **chars, char **flags, size_t size)
{
	int space = tty_buffer_request_room(tty, size);
	if (likely(space)) {
		tty_buffer *tb = tty->buf.tail;
		*chars = (unsigned char *)tb->char_buf_ptr + tb->used;
		*flags = (char *)tb->flag_buf_ptr + tb->used;
		tb->used += space;
	}
	return space;
}
EXPORT_SYMBOL(tty_prepare_flip_string_flags);

void tty_flip_buffer_push(tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->buf.lock, flags);
	if (tty->buf.tail)
		tty->buf.tail->commit = tty->buf.tail->used;
	spin_unlock_irqrestore(&tty->buf.lock, flags);
	// The discipline's receive path takes sleeping locks (echo, output): from an interrupt
	// handler a low-latency line hands the bytes to the work at once instead.
	if (tty->low_latency && !in_interrupt())
		flush_to_ldisc(&tty->buf.work.work);
	else
		schedule_delayed_work(&tty->buf.work, tty->low_latency ? 0 : 1);
}
EXPORT_SYMBOL(tty_flip_buffer_push);

void tty_schedule_flip(tty_struct *tty)
{
	unsigned long flags;
	spin_lock_irqsave(&tty->buf.lock, flags);
	if (tty->buf.tail)
		tty->buf.tail->commit = tty->buf.tail->used;
	spin_unlock_irqrestore(&tty->buf.lock, flags);
	schedule_delayed_work(&tty->buf.work, 1);
}
EXPORT_SYMBOL(tty_schedule_flip);
}
