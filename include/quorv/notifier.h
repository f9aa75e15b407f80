// Notifier chains: callback blocks sorted by priority that an event source calls in turn.
// The four flavours differ only in how the list is protected.
#pragma once

#include <quorv/mutex.h>
#include <quorv/rwsem.h>
#include <quorv/spinlock.h>
#include <quorv/srcu.h>

// Callback results; the stop bit ends a call of the chain.
#define NOTIFY_DONE 0x0000
#define NOTIFY_OK 0x0001
#define NOTIFY_STOP_MASK 0x8000
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)  // veto
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

extern "C" {
struct notifier_block {
	int (*notifier_call)(notifier_block *nb, unsigned long action, void *data);
	notifier_block *next;
	int priority;  // higher runs first
};
static_assert(sizeof(notifier_block) == 12);

// Callers may be in interrupt or NMI context; readers walk the list under RCU.
struct atomic_notifier_head {
	spinlock_t lock;
	notifier_block *head;
};

// Callers may sleep; the walk holds the semaphore for reading.
struct blocking_notifier_head {
	rw_semaphore rwsem;
	notifier_block *head;
};

// No protection: the user serialises.
struct raw_notifier_head {
	notifier_block *head;
};

// Callers may sleep; the walk is a sleepable-RCU read-side section.
struct srcu_notifier_head {
	struct mutex mutex;
	srcu_struct srcu;
	notifier_block *head;
};

int atomic_notifier_chain_register(atomic_notifier_head *nh, notifier_block *nb);
int atomic_notifier_chain_unregister(atomic_notifier_head *nh, notifier_block *nb);
int atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v);
int __atomic_notifier_call_chain(atomic_notifier_head *nh, unsigned long val, void *v,
				 int nr_to_call, int *nr_calls);

int blocking_notifier_chain_register(blocking_notifier_head *nh, notifier_block *nb);
int blocking_notifier_chain_cond_register(blocking_notifier_head *nh, notifier_block *nb);
int blocking_notifier_chain_unregister(blocking_notifier_head *nh, notifier_block *nb);
int blocking_notifier_call_chain(blocking_notifier_head *nh, unsigned long val, void *v);
int __blocking_notifier_call_chain(blocking_notifier_head *nh, unsigned long val, void *v,
				   int nr_to_call, int *nr_calls);

int raw_notifier_chain_register(raw_notifier_head *nh, notifier_block *nb);
int raw_notifier_chain_unregister(raw_notifier_head *nh, notifier_block *nb);
int raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v);
int __raw_notifier_call_chain(raw_notifier_head *nh, unsigned long val, void *v,
			      int nr_to_call, int *nr_calls);

void srcu_init_notifier_head(srcu_notifier_head *nh);
int srcu_notifier_chain_register(srcu_notifier_head *nh, notifier_block *nb);
int srcu_notifier_chain_unregister(srcu_notifier_head *nh, notifier_block *nb);
int srcu_notifier_call_chain(srcu_notifier_head *nh, unsigned long val, void *v);
int __srcu_notifier_call_chain(srcu_notifier_head *nh, unsigned long val, void *v,
			       int nr_to_call, int *nr_calls);

// Run with the reboot events before the system restarts, halts or powers off.
extern blocking_notifier_head reboot_notifier_list;
int register_reboot_notifier(notifier_block *nb);
int unregister_reboot_notifier(notifier_block *nb);
}

#define ATOMIC_NOTIFIER_INIT(name) { __SPIN_LOCK_UNLOCKED((name).lock), nullptr }
#define BLOCKING_NOTIFIER_INIT(name) { __RWSEM_INITIALIZER((name).rwsem), nullptr }
#define RAW_NOTIFIER_INIT(name) { nullptr }

#define ATOMIC_NOTIFIER_HEAD(name) atomic_notifier_head name = ATOMIC_NOTIFIER_INIT(name)
#define BLOCKING_NOTIFIER_HEAD(name) blocking_notifier_head name = BLOCKING_NOTIFIER_INIT(name)
#define RAW_NOTIFIER_HEAD(name) raw_notifier_head name = RAW_NOTIFIER_INIT(name)

inline void ATOMIC_INIT_NOTIFIER_HEAD(atomic_notifier_head *nh)
{
	spin_lock_init(&nh->lock);
	nh->head = nullptr;
}
inline void BLOCKING_INIT_NOTIFIER_HEAD(blocking_notifier_head *nh)
{
	init_rwsem(&nh->rwsem);
	nh->head = nullptr;
}
inline void RAW_INIT_NOTIFIER_HEAD(raw_notifier_head *nh) { nh->head = nullptr; }

// A veto carrying an error number, and the error number back out of a chain result.
inline int notifier_from_errno(int err) { return NOTIFY_STOP_MASK | (NOTIFY_OK - err); }
inline int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}
