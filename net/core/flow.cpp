// The flow cache: per CPU, a fixed table of resolved answers keyed by the whole flow, its family
// and direction. Each CPU touches only its own table with bottom halves off; other CPUs reach it
// through its tasklet. The cache holds one reference on every object it keeps.
#include <quorv/bottom_half.h>
#include <quorv/completion.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/err.h>
#include <quorv/flow.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/interrupt.h>
#include <quorv/jhash.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/panic.h>
#include <quorv/percpu.h>
#include <quorv/random.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/string.h>
#include <quorv/timer.h>

namespace {

// Answers a flow query from the current CPU's hash table, or calls the resolver passed in and
// remembers its answer. An entry is current only while its genid equals flow_cache_genid, so a
// change of that counter outdates stored answers without touching them, and the next lookup
// resolves again into the same entry. flow_cache_flush also makes the online CPUs drop the
// references their outdated entries hold, and returns once the last CPU has reported. A timer asks
// for new hash seeds, which a CPU picks up in its own next lookup.
constexpr unsigned int key_words = sizeof(flowi) / sizeof(u32);
static_assert(sizeof(flowi) % sizeof(u32) == 0, "the flow key hashes as whole words");

// A null object is a valid answer too, so genid, not object, tells whether the entry can be used.
// object_ref means nothing while object is null.
struct flow_cache_entry {
	flow_cache_entry *next;
	u16 family;
	u8 dir;
	u32 genid;
	flowi key;
	void *object;
	atomic_t *object_ref;
};

struct flow_percpu_info {
	int hash_rnd_recalc;
	u32 hash_rnd;
	int count;
};

// Lives on the stack of flow_cache_flush, which may not return before cpuleft reaches zero and
// done is completed.
struct flow_flush_info {
	atomic_t cpuleft;
	completion done;
};

kmem_cache *flow_cachep;
int flow_hash_shift;
int flow_lwm;
int flow_hwm;
// One flush at a time: each CPU's tasklet has a single data field to carry the flush info.
DEFINE_MUTEX(flow_flush_sem);

constexpr unsigned long flow_hash_rnd_period = 10 * 60 * HZ;

unsigned int flow_hash_size() { return 1u << flow_hash_shift; }

}  // namespace

extern "C" {
atomic_t flow_cache_genid;
timer_list flow_hash_rnd_timer;
}

DEFINE_PER_CPU(flow_cache_entry **, flow_tables);
DEFINE_PER_CPU(flow_percpu_info, flow_hash_info);
DEFINE_PER_CPU(tasklet_struct, flow_flush_tasklets);

namespace {

u32 current_genid() { return (u32)__atomic_load_n(&flow_cache_genid.counter, __ATOMIC_SEQ_CST); }

void object_get(atomic_t *ref) { __atomic_add_fetch(&ref->counter, 1, __ATOMIC_SEQ_CST); }
// Only decrements: reaching zero frees nothing here.
void object_put(atomic_t *ref) { __atomic_sub_fetch(&ref->counter, 1, __ATOMIC_SEQ_CST); }

void flow_entry_kill(int cpu, flow_cache_entry *fle)
{
	if (fle->object)
		object_put(fle->object_ref);
	kmem_cache_free(flow_cachep, fle);
	per_cpu(flow_hash_info, cpu).count--;
}

// Keeps the first `keep` entries of every chain.
void flow_cache_shrink(int cpu, int keep)
{
	flow_cache_entry **table = per_cpu(flow_tables, cpu);
	for (unsigned int i = 0; i < flow_hash_size(); i++) {
		flow_cache_entry **link = &table[i];
		// Inserts go to the head, so the newest entries stay. With keep 2 a chain of five loses
		// its last three; with keep 0 it loses all.
		for (int k = 0; *link && k < keep; k++)
			link = &(*link)->next;
		flow_cache_entry *fle = *link;
		*link = nullptr;
		while (fle) {
			flow_cache_entry *next = fle->next;
			flow_entry_kill(cpu, fle);
			fle = next;
		}
	}
}

void flow_new_hash_rnd(int cpu)
{
	flow_percpu_info &info = per_cpu(flow_hash_info, cpu);
	get_random_bytes(&info.hash_rnd, sizeof(info.hash_rnd));
	info.hash_rnd_recalc = 0;
	// Entries filed under the old seed would sit in the wrong buckets under the new one.
	flow_cache_shrink(cpu, 0);
}

unsigned int flow_hash_code(const flowi *key, int cpu)
{
	return jhash2(reinterpret_cast<const u32 *>(key), key_words, per_cpu(flow_hash_info, cpu).hash_rnd) &
	       (flow_hash_size() - 1);
}

bool flow_key_equal(const flowi *a, const flowi *b)
{
	// Compares raw bytes, any padding included, just as the hash reads them: a key must be cleared
	// before it is filled in.
	return memcmp(a, b, sizeof(flowi)) == 0;
}

void flow_cache_new_hashrnd(unsigned long)
{
	int cpu;
	for_each_possible_cpu(cpu)
		per_cpu(flow_hash_info, cpu).hash_rnd_recalc = 1;
	mod_timer(&flow_hash_rnd_timer, jiffies + flow_hash_rnd_period);
}

flow_cache_entry *flow_find(flow_cache_entry *head, const flowi *key, u16 family, u8 dir)
{
	for (flow_cache_entry *fle = head; fle; fle = fle->next)
		if (fle->family == family && fle->dir == dir && flow_key_equal(key, &fle->key))
			return fle;
	return nullptr;
}

flow_cache_entry *flow_insert(int cpu, flow_cache_entry **head, const flowi *key, u16 family, u8 dir)
{
	// With the marks from flow_cache_init, a count above 4096 cuts each chain to 2048 >> 10 = 2
	// entries. head survives the trim because it is the address of the bucket slot, not of an
	// entry.
	if (per_cpu(flow_hash_info, cpu).count > flow_hwm)
		flow_cache_shrink(cpu, flow_lwm >> flow_hash_shift);
	// Bottom halves are off, so this may not sleep. On failure the lookup still answers, just
	// uncached.
	flow_cache_entry *fle = (flow_cache_entry *)kmem_cache_alloc(flow_cachep, GFP_ATOMIC);
	if (!fle)
		return nullptr;
	fle->next = *head;
	fle->family = family;
	fle->dir = dir;
	memcpy(&fle->key, key, sizeof(*key));
	fle->object = nullptr;
	fle->object_ref = nullptr;
	fle->genid = 0;
	*head = fle;
	per_cpu(flow_hash_info, cpu).count++;
	return fle;
}

void *flow_resolve_into(net *net, flowi *key, u16 family, u8 dir, flow_resolve_t resolver,
			flow_cache_entry *fle)
{
	void *obj = nullptr;
	atomic_t *obj_ref = nullptr;
	int err = resolver(net, key, family, dir, &obj, &obj_ref);
	// On an error the entry keeps what it had. On success the cache takes a reference of its own;
	// the caller's has to come from the resolver.
	if (fle && !err) {
		fle->genid = current_genid();
		if (fle->object)
			object_put(fle->object_ref);
		fle->object = obj;
		fle->object_ref = obj_ref;
		if (obj)
			object_get(obj_ref);
	}
	if (err)
		return ERR_PTR(err);
	return obj;
}

}  // namespace

extern "C" {

void *flow_cache_lookup(net *net, flowi *key, u16 family, u8 dir, flow_resolve_t resolver)
{
	local_bh_disable();
	int cpu = smp_processor_id();
	flow_cache_entry **table = per_cpu(flow_tables, cpu);
	if (!table) {
		// Too early: answer without caching.
		void *obj = flow_resolve_into(net, key, family, dir, resolver, nullptr);
		local_bh_enable();
		return obj;
	}
	if (per_cpu(flow_hash_info, cpu).hash_rnd_recalc)
		flow_new_hash_rnd(cpu);

	flow_cache_entry **head = &table[flow_hash_code(key, cpu)];
	flow_cache_entry *fle = flow_find(*head, key, family, dir);
	if (fle && fle->genid == current_genid()) {
		void *obj = fle->object;
		// The caller's reference is taken before bottom halves come back on, when the flush
		// tasklet could drop the cache's.
		if (obj)
			object_get(fle->object_ref);
		local_bh_enable();
		return obj;
	}
	if (!fle)
		fle = flow_insert(cpu, head, key, family, dir);
	void *obj = flow_resolve_into(net, key, family, dir, resolver, fle);
	local_bh_enable();
	return obj;
}

}  // extern "C"

namespace {

// Drops every stale object on this CPU; the entries stay.
void flow_cache_flush_tasklet(unsigned long data)
{
	flow_flush_info *info = (flow_flush_info *)data;
	int cpu = smp_processor_id();
	flow_cache_entry **table = per_cpu(flow_tables, cpu);
	u32 genid = current_genid();
	for (unsigned int i = 0; table && i < flow_hash_size(); i++) {
		for (flow_cache_entry *fle = table[i]; fle; fle = fle->next) {
			// An entry emptied here keeps its old genid, so a lookup still sees it as outdated.
			if (fle->genid == genid || !fle->object)
				continue;
			object_put(fle->object_ref);
			fle->object = nullptr;
		}
	}
	// Counted down even without a table, or the flusher would wait forever.
	if (__atomic_sub_fetch(&info->cpuleft.counter, 1, __ATOMIC_SEQ_CST) == 0)
		complete(&info->done);
}

void flow_cache_flush_per_cpu(void *data)
{
	tasklet_struct *t = &__get_cpu_var(flow_flush_tasklets);
	t->data = (unsigned long)data;
	tasklet_schedule(t);
}

int flow_cache_cpu(notifier_block *, unsigned long action, void *hcpu)
{
	if (action == CPU_DEAD || action == CPU_DEAD_FROZEN) {
		int cpu = (int)(unsigned long)hcpu;
		// The dead CPU can't clean up after itself. Its table stays allocated for when it comes
		// back.
		if (per_cpu(flow_tables, cpu))
			flow_cache_shrink(cpu, 0);
	}
	return NOTIFY_OK;
}

void flow_cache_cpu_prepare(int cpu)
{
	unsigned long order = 0;
	// Smallest order that fits: 1024 pointers of 8 bytes need 8192 bytes, which is order 1 with
	// 4096-byte pages.
	while ((PAGE_SIZE << order) < flow_hash_size() * sizeof(flow_cache_entry *))
		order++;
	auto *table = (flow_cache_entry **)__get_free_pages(GFP_KERNEL | GFP_ZERO, (unsigned int)order);
	if (!table)
		panic("NET: failed to allocate flow cache order %lu\n", order);
	per_cpu(flow_tables, cpu) = table;
	// Makes the CPU's first lookup draw a seed.
	per_cpu(flow_hash_info, cpu).hash_rnd_recalc = 1;
	per_cpu(flow_hash_info, cpu).count = 0;
	tasklet_init(&per_cpu(flow_flush_tasklets, cpu), flow_cache_flush_tasklet, 0);
}

}  // namespace

extern "C" {

void flow_cache_flush(void)
{
	flow_flush_info info;
	// Keeps the set of online CPUs fixed, so that cpuleft matches the CPUs that will report.
	get_online_cpus();
	mutex_lock(&flow_flush_sem);
	__atomic_store_n(&info.cpuleft.counter, (int)num_online_cpus(), __ATOMIC_SEQ_CST);
	init_completion(&info.done);

	// This leaves out the calling CPU and, with 0, doesn't wait. The calling CPU does its share
	// directly below, with bottom halves off as in a tasklet.
	smp_call_function(flow_cache_flush_per_cpu, &info, 0);
	local_bh_disable();
	flow_cache_flush_tasklet((unsigned long)&info);
	local_bh_enable();

	wait_for_completion(&info.done);
	mutex_unlock(&flow_flush_sem);
	put_online_cpus();
}

int flow_cache_init(void)
{
	flow_cachep = kmem_cache_create("flow_cache", sizeof(flow_cache_entry), 0, SLAB_PANIC, nullptr);
	flow_hash_shift = 10;
	flow_lwm = 2 * flow_hash_size();
	flow_hwm = 4 * flow_hash_size();

	setup_timer(&flow_hash_rnd_timer, flow_cache_new_hashrnd, 0);
	flow_hash_rnd_timer.expires = jiffies + flow_hash_rnd_period;
	add_timer(&flow_hash_rnd_timer);

	int cpu;
	// Possible CPUs, not just online ones, so that a CPU plugged in later finds its table ready.
	for_each_possible_cpu(cpu)
		flow_cache_cpu_prepare(cpu);
	hotcpu_notifier(flow_cache_cpu, 0);
	return 0;
}

}  // extern "C"

device_initcall(flow_cache_init);
