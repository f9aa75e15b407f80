// The collection of dead and expired links: one work item walks the serial tree, rewriting
// one keyring per run, and a timer brings it back when the next expiry has aged gc_delay.
#include "internal.h"

#include <quorv/bitops.h>
#include <quorv/jiffies.h>
#include <quorv/spinlock.h>
#include <quorv/timer.h>
#include <quorv/workqueue.h>

namespace {

// Searches the serial tree for keyrings with dead or expired links and has keyring_gc rewrite
// them. The work item handles one keyring, stores its serial as the cursor and queues itself
// again, so a pass may span several runs. The cursor, the soonest expiry and the repeat flag carry
// the pass from run to run. key_schedule_gc starts the work at once or sets the timer that does.
constexpr long GC_NEVER = 0x7fffffffL;

void key_gc_timer_func(unsigned long);
void key_gc_keyrings(work_struct *);
timer_list key_gc_timer;
bool key_gc_timer_ready;
DEFINE_SPINLOCK(key_gc_timer_lock);
work_struct key_gc_work = {0, {&key_gc_work.entry, &key_gc_work.entry}, key_gc_keyrings};
long key_gc_next_run = GC_NEVER;
long key_gc_new_timer;
key_serial_t key_gc_cursor;
bool key_gc_again;
unsigned long key_gc_executing;

void key_gc_timer_func(unsigned long)
{
	key_gc_next_run = GC_NEVER;
	schedule_work(&key_gc_work);
}

void key_gc_keyrings(work_struct *)
{
	// Two runs at once would spoil the shared cursor, so the second comes back a second later.
	if (test_and_set_bit(0, &key_gc_executing)) {
		key_schedule_gc(key_now() + 1);
		return;
	}
	long now = key_now();
	long limit = now > (long)key_gc_delay ? now - (long)key_gc_delay : (long)key_gc_delay;

	spin_lock(&key_serial_lock);
	if (RB_EMPTY_ROOT(&key_serial_tree)) {
		spin_unlock(&key_serial_lock);
		clear_bit(0, &key_gc_executing);
		return;
	}
	if (key_gc_cursor == 0) {
		key_gc_new_timer = GC_NEVER;
		key_gc_again = false;
	}
	// The first key above the cursor.
	rb_node *n = key_serial_tree.rb_node;
	rb_node *first = nullptr;
	while (n) {
		key *k = rb_entry(n, key, serial_node);
		if (k->serial > key_gc_cursor) {
			first = n;
			n = n->rb_left;
		} else {
			n = n->rb_right;
		}
	}
	for (n = first; n; n = rb_next(n)) {
		key *k = rb_entry(n, key, serial_node);
		// Remembers the soonest expiry that is not yet old enough: with now 1000 and a delay of
		// 300, limit is 700, and an expiry of 900 leads to a run at 1200.
		if (k->expiry > limit && k->expiry < key_gc_new_timer)
			key_gc_new_timer = k->expiry;
		if (k->type != &key_type_keyring || key_usage(k) == 0 || !key_gc_keyring(k, limit))
			continue;
		// The reference keeps the keyring from being freed once the spinlock is dropped.
		key_get(k);
		key_gc_cursor = k->serial;
		spin_unlock(&key_serial_lock);
		keyring_gc(k, limit);
		key_put(k);
		key_gc_again = true;
		clear_bit(0, &key_gc_executing);
		schedule_work(&key_gc_work);
		return;
	}
	spin_unlock(&key_serial_lock);
	key_gc_cursor = 0;
	clear_bit(0, &key_gc_executing);
	if (key_gc_again)
		key_schedule_gc(now + 1);
	else if (key_gc_new_timer < GC_NEVER)
		key_schedule_gc(key_gc_new_timer + (long)key_gc_delay);
}

}  // namespace

extern "C" {

void key_schedule_gc(long gc_at)
{
	long now = key_now();
	if (gc_at <= now) {
		schedule_work(&key_gc_work);
		return;
	}
	spin_lock(&key_gc_timer_lock);
	if (!key_gc_timer_ready) {
		setup_timer(&key_gc_timer, key_gc_timer_func, 0);
		key_gc_timer_ready = true;
	}
	// A later time is ignored, since the run already due works out the next one itself.
	if (gc_at < key_gc_next_run) {
		key_gc_next_run = gc_at;
		mod_timer(&key_gc_timer, jiffies + (unsigned long)(gc_at - now) * HZ);
	}
	spin_unlock(&key_gc_timer_lock);
}

}  // extern "C"
