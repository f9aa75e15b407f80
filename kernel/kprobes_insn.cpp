// Executable slots for the copies of probed instructions: pages of the module area cut into
// 16-byte slots. A slot the processor may still be running is freed dirty and released only
// after a grace period, when enough of them have gathered or a slot is wanted.
#include <quorv/kprobes.h>
#include <quorv/module.h>
#include <quorv/mutex.h>
#include <quorv/rcupdate.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {
constexpr int INSNS_PER_PAGE = 4096 / MAX_INSN_SIZE;

enum slot_state : char { SLOT_CLEAN = 0, SLOT_DIRTY = 1, SLOT_USED = 2 };

struct kprobe_insn_page {
	list_head list;
	kprobe_opcode_t *insns;
	char slot_used[INSNS_PER_PAGE];
	int nused;
	int ngarbage;
};

LIST_HEAD(kprobe_insn_pages);
DEFINE_MUTEX(kprobe_insn_mutex);
int kprobe_garbage_slots;

// Releases slot idx: true when its page went with it. The last page stays for the next probe.
bool __kprobes collect_one_slot(kprobe_insn_page *kip, int idx)
{
	kip->slot_used[idx] = SLOT_CLEAN;
	if (--kip->nused)
		return false;
	if (list_is_singular(&kprobe_insn_pages))
		return false;
	list_del(&kip->list);
	module_free(nullptr, kip->insns);
	kfree(kip);
	return true;
}

void __kprobes collect_garbage_slots(void)
{
	// Nobody still runs a dirty slot after this.
	synchronize_sched();
	kprobe_insn_page *kip, *next;
	list_for_each_entry_safe(kip, next, &kprobe_insn_pages, list) {
		if (!kip->ngarbage)
			continue;
		kip->ngarbage = 0;
		for (int i = 0; i < INSNS_PER_PAGE; i++)
			if (kip->slot_used[i] == SLOT_DIRTY && collect_one_slot(kip, i))
				break;
	}
	kprobe_garbage_slots = 0;
}

kprobe_opcode_t *__kprobes take_clean_slot(void)
{
	kprobe_insn_page *kip;
	list_for_each_entry(kip, &kprobe_insn_pages, list) {
		if (kip->nused >= INSNS_PER_PAGE)
			continue;
		for (int i = 0; i < INSNS_PER_PAGE; i++) {
			if (kip->slot_used[i] == SLOT_CLEAN) {
				kip->slot_used[i] = SLOT_USED;
				kip->nused++;
				return kip->insns + i * MAX_INSN_SIZE;
			}
		}
		kip->nused = INSNS_PER_PAGE;
	}
	return nullptr;
}

kprobe_opcode_t *__kprobes new_slot_page(void)
{
	kprobe_insn_page *kip = (kprobe_insn_page *)kmalloc(sizeof(*kip), GFP_KERNEL);
	if (!kip)
		return nullptr;
	kip->insns = (kprobe_opcode_t *)module_alloc(4096);
	if (!kip->insns) {
		kfree(kip);
		return nullptr;
	}
	list_add(&kip->list, &kprobe_insn_pages);
	memset(kip->slot_used, SLOT_CLEAN, sizeof(kip->slot_used));
	kip->slot_used[0] = SLOT_USED;
	kip->nused = 1;
	kip->ngarbage = 0;
	return kip->insns;
}
}  // namespace

extern "C" {
kprobe_opcode_t *__kprobes get_insn_slot(void)
{
	mutex_lock(&kprobe_insn_mutex);
	kprobe_opcode_t *slot = take_clean_slot();
	if (!slot && kprobe_garbage_slots) {
		collect_garbage_slots();
		slot = take_clean_slot();
	}
	if (!slot)
		slot = new_slot_page();
	mutex_unlock(&kprobe_insn_mutex);
	return slot;
}

void __kprobes free_insn_slot(kprobe_opcode_t *slot, int dirty)
{
	mutex_lock(&kprobe_insn_mutex);
	kprobe_insn_page *kip;
	list_for_each_entry(kip, &kprobe_insn_pages, list) {
		if (slot < kip->insns || slot >= kip->insns + 4096)
			continue;
		int idx = (int)(slot - kip->insns) / MAX_INSN_SIZE;
		if (dirty) {
			kip->slot_used[idx] = SLOT_DIRTY;
			kip->ngarbage++;
		} else
			collect_one_slot(kip, idx);
		break;
	}
	if (dirty && ++kprobe_garbage_slots > INSNS_PER_PAGE)
		collect_garbage_slots();
	mutex_unlock(&kprobe_insn_mutex);
}
}
