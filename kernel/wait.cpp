// Wait-queue entries: adding, removing, preparing and finishing a wait; the removing wake
// functions; bit waits on the zones' hashed queues.
#include <quorv/export.h>
#include <quorv/task_state.h>
#include <quorv/wait.h>

extern "C" {

void __init_waitqueue_head(wait_queue_head_t *q, const char *, lock_class_key *)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}
EXPORT_SYMBOL(__init_waitqueue_head);

void add_wait_queue(wait_queue_head_t *q, wait_queue_t *wait)
{
	unsigned long flags;
	wait->flags &= ~WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&q->lock, flags);
	__add_wait_queue(q, wait);
	spin_unlock_irqrestore(&q->lock, flags);
}

// Exclusive waiters go to the tail so that every non-exclusive one is woken before them.
void add_wait_queue_exclusive(wait_queue_head_t *q, wait_queue_t *wait)
{
	unsigned long flags;
	wait->flags |= WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&q->lock, flags);
	__add_wait_queue_tail(q, wait);
	spin_unlock_irqrestore(&q->lock, flags);
}

void remove_wait_queue(wait_queue_head_t *q, wait_queue_t *wait)
{
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	__remove_wait_queue(q, wait);
	spin_unlock_irqrestore(&q->lock, flags);
}

// The state is set under the queue lock and after queueing, so a wake-up that follows the
// caller's condition test finds the task queued and sleeping.
void prepare_to_wait(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
	unsigned long flags;
	wait->flags &= ~WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&q->lock, flags);
	if (list_empty(&wait->task_list))
		__add_wait_queue(q, wait);
	set_current_state(state);
	spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(prepare_to_wait);

void prepare_to_wait_exclusive(wait_queue_head_t *q, wait_queue_t *wait, int state)
{
	unsigned long flags;
	wait->flags |= WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&q->lock, flags);
	if (list_empty(&wait->task_list))
		__add_wait_queue_tail(q, wait);
	set_current_state(state);
	spin_unlock_irqrestore(&q->lock, flags);
}

// An entry a wake function unlinked points at itself both ways; only then is it safe to
// skip the lock.
static bool wait_entry_unlinked(const list_head *entry)
{
	const list_head *next = READ_ONCE(entry->next);
	return next == entry && next == READ_ONCE(entry->prev);
}

void finish_wait(wait_queue_head_t *q, wait_queue_t *wait)
{
	__set_current_state(TASK_RUNNING);
	if (wait_entry_unlinked(&wait->task_list))
		return;
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	list_del_init(&wait->task_list);
	spin_unlock_irqrestore(&q->lock, flags);
}
EXPORT_SYMBOL(finish_wait);

// A waiter giving up after a wake-up already removed it consumed an exclusive wake-up:
// hand that on to the next exclusive waiter.
void abort_exclusive_wait(wait_queue_head_t *q, wait_queue_t *wait, unsigned int mode, void *key)
{
	unsigned long flags;
	__set_current_state(TASK_RUNNING);
	spin_lock_irqsave(&q->lock, flags);
	if (!list_empty(&wait->task_list))
		list_del_init(&wait->task_list);
	else if (waitqueue_active(q))
		__wake_up_locked_key(q, mode, key);
	spin_unlock_irqrestore(&q->lock, flags);
}

int autoremove_wake_function(wait_queue_t *wait, unsigned mode, int sync, void *key)
{
	int ret = default_wake_function(wait, mode, sync, key);
	if (ret)
		list_del_init(&wait->task_list);
	return ret;
}
EXPORT_SYMBOL(autoremove_wake_function);

// Bit queues are shared: only a waiter for this very word and bit, with the bit clear, wakes.
int wake_bit_function(wait_queue_t *wait, unsigned mode, int sync, void *arg)
{
	const wait_bit_key *key = (const wait_bit_key *)arg;
	const wait_bit_queue *wb = container_of(wait, wait_bit_queue, wait);
	if (wb->key.flags != key->flags || wb->key.bit_nr != key->bit_nr ||
	    test_bit(key->bit_nr, (unsigned long *)key->flags))
		return 0;
	return autoremove_wake_function(wait, mode, sync, arg);
}

wait_queue_head_t *bit_waitqueue(void *word, int bit)
{
	unsigned int bits;
	wait_queue_head_t *table = zone_bit_wait_table(word, &bits);
	unsigned long val = ((unsigned long)word << 5) | (unsigned long)bit;
	if (!bits)
		return table;
	return &table[(unsigned long)(val * 0x9e370001UL) >> (32 - bits)];
}

void __wake_up_bit(wait_queue_head_t *wq, void *word, int bit)
{
	wait_bit_key key = __WAIT_BIT_KEY_INITIALIZER(word, bit);
	if (waitqueue_active(wq))
		__wake_up(wq, TASK_NORMAL, 1, &key);
}

void wake_up_bit(void *word, int bit) { __wake_up_bit(bit_waitqueue(word, bit), word, bit); }

int __wait_on_bit(wait_queue_head_t *wq, wait_bit_queue *q, int (*action)(void *), unsigned mode)
{
	unsigned long *word = (unsigned long *)q->key.flags;
	int ret = 0;
	do {
		prepare_to_wait(wq, &q->wait, mode);
		if (test_bit(q->key.bit_nr, word))
			ret = action(q->key.flags);
	} while (test_bit(q->key.bit_nr, word) && !ret);
	finish_wait(wq, &q->wait);
	return ret;
}

int __wait_on_bit_lock(wait_queue_head_t *wq, wait_bit_queue *q, int (*action)(void *), unsigned mode)
{
	unsigned long *word = (unsigned long *)q->key.flags;
	do {
		prepare_to_wait_exclusive(wq, &q->wait, mode);
		if (!test_bit(q->key.bit_nr, word))
			continue;
		int ret = action(q->key.flags);
		if (!ret)
			continue;
		abort_exclusive_wait(wq, &q->wait, mode, &q->key);
		return ret;
	} while (test_and_set_bit(q->key.bit_nr, word));
	finish_wait(wq, &q->wait);
	return 0;
}

int out_of_line_wait_on_bit(void *word, int bit, int (*action)(void *), unsigned mode)
{
	wait_queue_head_t *wq = bit_waitqueue(word, bit);
	DEFINE_WAIT_BIT(wait, word, bit);
	return __wait_on_bit(wq, &wait, action, mode);
}

int out_of_line_wait_on_bit_lock(void *word, int bit, int (*action)(void *), unsigned mode)
{
	wait_queue_head_t *wq = bit_waitqueue(word, bit);
	DEFINE_WAIT_BIT(wait, word, bit);
	return __wait_on_bit_lock(wq, &wait, action, mode);
}
}
