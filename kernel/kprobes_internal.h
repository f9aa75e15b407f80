// What the probe core's files share.
#pragma once

#include <quorv/kprobes.h>
#include <quorv/mutex.h>

#define KPROBE_HASH_BITS 6
#define KPROBE_TABLE_SIZE (1 << KPROBE_HASH_BITS)

// Serialises registration, removal, enabling and the module notice.
extern mutex kprobe_mutex;
// Every probe disarmed through the "enabled" file.
extern bool kprobes_all_disarmed;

// The chain of a probe's address or a return instance's task: the pointer times 0x9e370001,
// its top bits.
inline unsigned int kprobe_hash(const void *p)
{
	return ((u32)(unsigned long)p * 0x9e370001u) >> (32 - KPROBE_HASH_BITS);
}

inline bool kprobe_gone(const kprobe *p) { return p->flags & KPROBE_FLAG_GONE; }
// A gone probe counts as disabled: its breakpoint is never touched again.
inline bool kprobe_disabled(const kprobe *p) { return p->flags & (KPROBE_FLAG_DISABLED | KPROBE_FLAG_GONE); }
bool kprobe_aggrprobe(const kprobe *p);
void kill_kprobe(kprobe *p);
hlist_head *kprobe_table_head(unsigned int i);
bool kprobes_arm_all(bool arm);
