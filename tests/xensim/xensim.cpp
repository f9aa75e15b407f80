// The simulated hypervisor's dispatcher: each hypercall number has its handler, multicall
// runs its entries through the same handlers and stores each result in its entry.
#include "xensim.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

#include "host_kernel.h"
#include "xensim_vcpu.h"

#include <quorv/bitops.h>
#include <quorv/xen/events.h>
#include <quorv/xen/grant_table.h>
#include <quorv/xen/interface.h>
#include <asm/page_types.h>
#include <asm/xen/cpu_ops.h>
#include <asm/xen/mmu.h>
#include <asm/xen/page.h>

namespace xensim {
namespace {

// Answers the guest's hypercalls from one global state. hypercall() takes the lock, dispatch logs
// the call and picks its handler, and a due upcall runs only after the lock is dropped. Handlers
// return negative errno values as Xen does, and many also record their arguments for tests to
// inspect. Frames must be entered in the machine-to-physical map, by give_memory, set_m2p or
// machine_frame, before tables in them can be pinned or written. That map is held twice, in
// the_state.m2p and in the table at Xen's fixed address, and both must change together.
state the_state;
shared_info the_shared;
// Recursive because hooks such as on_send, on_yield and unknown run inside dispatch with it held,
// and may call set_time or dom0_grant, which take it again.
std::recursive_mutex sim_lock;

using handler = long (*)(const call &c);

long do_xen_version(const call &c)
{
	void *arg = (void *)c.args[1];
	switch (c.args[0]) {
	case XENVER_version:
		return (long)the_state.cfg.version;
	case XENVER_extraversion: {
		char *out = (char *)arg;
		memset(out, 0, XEN_EXTRAVERSION_LEN);
		strncpy(out, the_state.cfg.extraversion.c_str(), XEN_EXTRAVERSION_LEN);
		return 0;
	}
	case 2:  // compile information: compiler 64, by 16, domain 32, date 32 bytes
		memset(arg, 0, 144);
		// Each text is cut to its field's width, and one that fills the field has no terminating
		// zero. The offsets add up the widths: the domain at 64 + 16 = 80 stays zero, the date
		// starts at 80 + 32 = 112.
		strncpy((char *)arg, the_state.cfg.compiler.c_str(), 64);
		strncpy((char *)arg + 64, the_state.cfg.compiled_by.c_str(), 16);
		strncpy((char *)arg + 112, the_state.cfg.compile_date.c_str(), 32);
		return 0;
	case 3:  // capabilities, 1024 bytes
		memset(arg, 0, 1024);
		strncpy((char *)arg, the_state.cfg.capabilities.c_str(), 1024);
		return 0;
	case 4:  // changeset, 64 bytes
		memset(arg, 0, 64);
		strncpy((char *)arg, the_state.cfg.changeset.c_str(), 64);
		return 0;
	case 7:  // page size
		return 4096;
	case XENVER_get_features: {
		auto *fi = (xen_feature_info *)arg;
		if (the_state.cfg.features_fail)
			return -EINVAL;
		// Only the first 32 feature bits exist here; a guest asking for a further submap gets an
		// error.
		if (fi->submap_idx != 0)
			return -EINVAL;
		fi->submap = the_state.cfg.features;
		return 0;
	}
	case XENVER_platform_parameters:  // where Xen's part of the address space starts
		// A zero address in the configuration plays a hypervisor without this call.
		if (!the_state.cfg.virt_start)
			return -ENOSYS;
		((xen_platform_parameters *)arg)->virt_start = the_state.cfg.virt_start;
		return 0;
	}
	return -ENOSYS;
}

long do_console_io(const call &c)
{
	if (c.args[0] != CONSOLEIO_write)
		return -ENOSYS;
	// A negative setting is returned as the error, zero takes everything, and a smaller positive
	// one makes a short write: with 5 set and 12 bytes offered, 5 are appended and 5 returned,
	// leaving the guest to offer the other 7.
	long take = the_state.cfg.console_take;
	if (take < 0)
		return take;
	if (!take || take > (long)c.args[1])
		take = (long)c.args[1];
	the_state.console.append((const char *)c.args[2], (size_t)take);
	return take;
}

long do_sched_op(const call &c)
{
	if (c.args[0] == SCHEDOP_shutdown) {
		// Tested before refuse_shutdown, so a save is neither refused nor listed in shutdowns.
		// This form carries no start_info frame; 0 tells suspend_call to leave that page alone.
		if (((const sched_shutdown *)c.args[1])->reason == SHUTDOWN_suspend)
			return suspend_call(0);
		if (the_state.cfg.refuse_shutdown)
			return -EPERM;
		the_state.shutdowns.push_back(((const sched_shutdown *)c.args[1])->reason);
		return 0;
	}
	if (c.args[0] == SCHEDOP_block) {
		// Does not wait: the call returns at once, so an idle guest thread goes on and the test
		// sees only the count.
		the_state.blocks++;
		return 0;
	}
	if (c.args[0] == SCHEDOP_poll) {
		auto *p = (const sched_poll *)c.args[1];
		for (uint32_t i = 0; i < p->nr_ports; i++)
			the_state.polls.push_back(p->ports[i]);
		return 0;
	}
	if (c.args[0] == SCHEDOP_yield) {
		if (the_state.on_yield)
			the_state.on_yield();
		return 0;
	}
	return -ENOSYS;
}

// The old form of the scheduler call; only the save is asked for through it.
long do_sched_op_compat(const call &c)
{
	if (c.args[0] == SCHEDOP_shutdown && c.args[1] == SHUTDOWN_suspend)
		return suspend_call(c.args[2]);
	return -ENOSYS;
}

long do_vm_assist(const call &c)
{
	if (c.args[0] != VMASST_CMD_enable)
		return -ENOSYS;
	the_state.vm_assists.push_back((uint32_t)c.args[1]);
	return 0;
}

long do_callback_op(const call &c)
{
	if (c.args[0] != CALLBACKOP_register)
		return -ENOSYS;
	auto *r = (const callback_register *)c.args[1];
	if (r->type == the_state.refuse_callback)
		return -EINVAL;
	the_state.callbacks.push_back({r->type, r->flags, r->cs, r->address});
	return 0;
}

// Shared by the new and the old call form, which differ only in how they pass the command and its
// argument.
long physdev(uint32_t cmd, void *arg)
{
	if (cmd != PHYSDEVOP_set_iopl)
		return -ENOSYS;
	uint32_t iopl = ((const physdev_set_iopl *)arg)->iopl;
	if (iopl > 3)
		return -EINVAL;
	the_state.iopl = (int)iopl;
	return 0;
}

long do_physdev_op(const call &c)
{
	// With the flag off a guest has to fall back to the compat call, which reaches the same
	// handler.
	if (!the_state.cfg.new_event_and_physdev)
		return -ENOSYS;
	return physdev((uint32_t)c.args[0], (void *)c.args[1]);
}

long do_physdev_op_compat(const call &c)
{
	auto *op = (physdev_op *)c.args[0];
	return physdev(op->cmd, op->u);
}

// The lowest closed port is reused before the table grows: with 1 and 3 open and 2 closed, 2 comes
// next. Assigning the whole record drops what the former owner left. Callers read 0 as a full
// table, since the search starts at 1. Growing may move the vector, so port pointers taken earlier
// must not be used afterwards.
uint32_t alloc_port(port_kind kind, unsigned int vcpu)
{
	auto &ports = the_state.ports;
	for (uint32_t p = 1; p < ports.size(); p++)
		if (ports[p].kind == port_kind::free) {
			ports[p] = {kind, vcpu};
			return p;
		}
	if (ports.size() >= NR_EVENT_CHANNELS)
		return 0;
	ports.push_back({kind, vcpu});
	return (uint32_t)ports.size() - 1;
}

port *find_port(uint32_t p)
{
	if (p == 0 || p >= the_state.ports.size() || the_state.ports[p].kind == port_kind::free)
		return nullptr;
	return &the_state.ports[p];
}

long evtchn(uint32_t cmd, void *arg)
{
	switch (cmd) {
	case EVTCHNOP_bind_virq: {
		auto *b = (evtchn_bind_virq *)arg;
		if (b->virq >= NR_VIRQS || b->vcpu >= XEN_MAX_VIRT_CPUS)
			return -EINVAL;
		// One port per virq and vcpu: a second bind is refused before a port is taken, and the
		// first binding stays as it was.
		for (const port &p : the_state.ports)
			if (p.kind == port_kind::virq && p.virq == b->virq && p.vcpu == b->vcpu)
				return -EEXIST;
		uint32_t n = alloc_port(port_kind::virq, b->vcpu);
		if (!n)
			return -ENOSPC;
		the_state.ports[n].virq = b->virq;
		b->port = n;
		return 0;
	}
	case EVTCHNOP_bind_ipi: {
		auto *b = (evtchn_bind_ipi *)arg;
		if (b->vcpu >= XEN_MAX_VIRT_CPUS)
			return -EINVAL;
		uint32_t n = alloc_port(port_kind::ipi, b->vcpu);
		if (!n)
			return -ENOSPC;
		b->port = n;
		return 0;
	}
	case EVTCHNOP_alloc_unbound: {
		auto *b = (evtchn_alloc_unbound *)arg;
		uint32_t n = alloc_port(port_kind::unbound, 0);
		if (!n)
			return -ENOSPC;
		the_state.ports[n].remote_dom = b->remote_dom;
		b->port = n;
		return 0;
	}
	case EVTCHNOP_bind_interdomain: {
		auto *b = (evtchn_bind_interdomain *)arg;
		// Only a port the other end offered and nobody has bound yet, as Xen checks.
		port *remote = find_port(b->remote_port);
		if (!remote || remote->kind != port_kind::unbound)
			return -EINVAL;
		uint32_t n = alloc_port(port_kind::interdomain, 0);
		if (!n)
			return -ENOSPC;
		the_state.ports[n].remote_dom = b->remote_dom;
		the_state.ports[n].remote_port = b->remote_port;
		// Indexed afresh instead of through remote, which alloc_port may have left pointing at
		// moved storage. Both ends now name each other: if the guest binds offered port 5 and gets
		// 7, port 7 has remote_port 5 and port 5 has remote_port 7. The kind change also makes a
		// second bind to 5 fail.
		the_state.ports[b->remote_port].kind = port_kind::interdomain;
		the_state.ports[b->remote_port].remote_port = n;
		b->local_port = n;
		return 0;
	}
	case EVTCHNOP_close: {
		auto *b = (evtchn_close *)arg;
		port *p = find_port(b->port);
		if (!p)
			return -EINVAL;
		*p = port();
		// The number can be handed out again; a leftover pending bit would make raise take the
		// next owner's first event for one already pending and drop it.
		clear_bit(b->port, the_shared.evtchn_pending);
		return 0;
	}
	case EVTCHNOP_send: {
		auto *b = (evtchn_send *)arg;
		port *p = find_port(b->port);
		if (!p)
			return -EINVAL;
		the_state.sends.push_back(b->port);
		// An IPI port is both ends: the target vcpu sees the event.
		if (p->kind == port_kind::ipi)
			raise(b->port);
		// Lets the test act as the other end. It runs with the simulator's lock held, inside the
		// sender's hypercall.
		if (the_state.on_send)
			the_state.on_send(b->port);
		return 0;
	}
	case EVTCHNOP_bind_vcpu: {
		auto *b = (evtchn_bind_vcpu *)arg;
		port *p = find_port(b->port);
		if (!p || b->vcpu >= XEN_MAX_VIRT_CPUS)
			return -EINVAL;
		// An IPI port stays with the vcpu it was bound for.
		if (the_state.refuse_bind_vcpu || p->kind == port_kind::ipi)
			return -EINVAL;
		p->vcpu = b->vcpu;
		return 0;
	}
	case EVTCHNOP_unmask: {
		auto *b = (evtchn_unmask *)arg;
		if (b->port >= NR_EVENT_CHANNELS)
			return -EINVAL;
		clear_bit(b->port, the_shared.evtchn_mask);
		if (test_bit(b->port, the_shared.evtchn_pending))
			raise(b->port);
		return 0;
	}
	}
	return -ENOSYS;
}

long do_event_channel_op(const call &c)
{
	if (!the_state.cfg.new_event_and_physdev)
		return -ENOSYS;
	return evtchn((uint32_t)c.args[0], (void *)c.args[1]);
}

long do_event_channel_op_compat(const call &c)
{
	auto *op = (evtchn_op *)c.args[0];
	// Results go into op->u in place, so the caller reads its port from the structure it passed.
	return evtchn(op->cmd, op->u);
}

long vcpu_timer_op(const call &c)
{
	int vcpu = (int)c.args[1];
	switch (c.args[0]) {
	case VCPUOP_stop_periodic_timer:
		the_state.periodic_stops.push_back(vcpu);
		return 0;
	case VCPUOP_stop_singleshot_timer:
		the_state.singleshot.erase(vcpu);
		return 0;
	case VCPUOP_set_singleshot_timer: {
		auto *t = (const vcpu_set_singleshot_timer *)c.args[2];
		// Only a caller that set the future flag is told its deadline has passed: at now = 1000, a
		// flagged 900 gets -ETIME and a flagged 1000 is accepted. Without the flag a past deadline
		// is stored like any other.
		if ((t->flags & VCPU_SSHOTTMR_future) && t->timeout_abs_ns < the_state.now)
			return -ETIME;
		// A vcpu has one such timer, so a new deadline replaces the old.
		the_state.singleshot[vcpu] = t->timeout_abs_ns;
		return 0;
	}
	}
	return -ENOSYS;
}

long do_vcpu_op(const call &c)
{
	long rc;
	// vcpu_op has the first say; when it returns true it has handled the operation and rc holds
	// the result.
	if (vcpu_op(c.args[0], (unsigned int)c.args[1], (void *)c.args[2], rc))
		return rc;
	if (c.args[0] == VCPUOP_register_runstate_memory_area) {
		auto *area = (const vcpu_register_runstate_memory_area *)c.args[2];
		// The address is kept, and set_runstate later writes through it, so the guest's area must
		// stay in place.
		the_state.runstate[(int)c.args[1]] = area->addr;
		return 0;
	}
	if (c.args[0] >= VCPUOP_stop_periodic_timer && c.args[0] <= VCPUOP_stop_singleshot_timer)
		return the_state.cfg.vcpu_timers ? vcpu_timer_op(c) : -ENOSYS;
	if (the_state.unknown)
		return the_state.unknown(c);
	return -ENOSYS;
}

long do_set_timer_op(const call &c)
{
	// The 64-bit deadline comes in two words, low first: 0x10 and 1 give 0x100000010.
	the_state.timer_ops.push_back(((uint64_t)c.args[1] << 32) | (uint32_t)c.args[0]);
	return 0;
}

constexpr unsigned long sim_mfn_base = 0x40000;
// Upper bound for every machine number used as an index into the table. The guest's frames from
// 0x40000, the grant frames from 0xa0000 and the balloon's pool from 0xc0000 must all stay below
// it and apart from each other.
constexpr unsigned long m2p_entries = 0x100000;

unsigned long *m2p_table()
{
	static unsigned long *table;
	if (!table) {
		// Guest code reads the table at this fixed address, so it cannot lie elsewhere.
		// MAP_FIXED_NOREPLACE keeps it from replacing a mapping already there, and the comparison
		// below catches both a failure and a kernel that took the address as a hint. Pages take
		// memory only when touched.
		void *p = mmap((void *)MACH2PHYS_VIRT_START, m2p_entries * sizeof(unsigned long),
			       PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
		if (p != (void *)MACH2PHYS_VIRT_START)
			abort();
		table = (unsigned long *)p;
	}
	return table;
}

void *guest_frame(unsigned long pfn) { return __va(pfn << PAGE_SHIFT); }

// Makes a pinned table read-only in the guest's own mapping, so a direct store to it faults as it
// would under Xen. A frame not in the map is ignored.
void protect(unsigned long mfn, bool read_only)
{
	auto it = the_state.m2p.find(mfn);
	if (it != the_state.m2p.end())
		mprotect(guest_frame(it->second), PAGE_SIZE, read_only ? PROT_READ : PROT_READ | PROT_WRITE);
}

// Xen writes a validated entry into a pinned table through its own mapping of the frame (the
// test's alias, or the frame itself opened for the one store); into an unpinned frame of the
// guest's it writes as the guest itself could.
void store_entry(unsigned long mfn, unsigned long offset, uint64_t val)
{
	// at() throws for a frame that is not the guest's, so callers check first: mmu_update_one with
	// count, do_update_va_mapping through the page walk.
	unsigned long pfn = the_state.m2p.at(mfn);
	bool opened = !the_state.frame_alias && the_state.pinned.count(mfn);
	if (opened)
		protect(mfn, false);
	void *page = the_state.frame_alias ? the_state.frame_alias(pfn) : guest_frame(pfn);
	*(uint64_t *)((char *)page + offset) = val;
	if (opened)
		protect(mfn, true);
}

long mmu_update_one(const mmu_update &u)
{
	unsigned long mfn = (unsigned long)(u.ptr >> PAGE_SHIFT);
	// The low two bits of ptr carry the command and the rest is the entry's machine address. For
	// 0x40005018 the frame is 0x40005, the command 0 and the byte offset 0x18, which is entry 3.
	unsigned int cmd = (unsigned int)(u.ptr & 3);
	if (!the_state.m2p.count(mfn) || (cmd != MMU_NORMAL_PT_UPDATE && cmd != MMU_PT_UPDATE_PRESERVE_AD)) {
		the_state.refused_updates++;
		return -EINVAL;
	}
	store_entry(mfn, (unsigned long)(u.ptr & ~PAGE_MASK & ~3ULL), u.val);
	return 0;
}

// A table of the guest's as Xen reads it; null for a frame not the guest's.
const uint64_t *guest_table(unsigned long mfn)
{
	auto frame = the_state.m2p.find(mfn);
	return frame == the_state.m2p.end() ? nullptr : (const uint64_t *)guest_frame(frame->second);
}

// Null for an entry that is not present or that names a frame outside the guest. In the first case
// *mfn is left untouched.
const uint64_t *next_table(uint64_t entry, unsigned long *mfn)
{
	if (!(entry & _PAGE_PRESENT))
		return nullptr;
	*mfn = (unsigned long)((entry & XEN_PTE_MFN_MASK) >> PAGE_SHIFT);
	return guest_table(*mfn);
}

// Xen's walk of the loaded address space, from a top level it has pinned (validated), to the
// PTE page that maps va; false where none does.
bool pte_page_of(unsigned long va, unsigned long *mfn)
{
	// Three-level tables: for va 0xc0801000 the top index is 3, the middle one 4, and the entry in
	// the PTE page is number 1, at byte 8.
	unsigned long top = loaded_base();
	const uint64_t *l3 = the_state.pinned.count(top) ? guest_table(top) : nullptr;
	const uint64_t *l2 = l3 ? next_table(l3[va >> 30], mfn) : nullptr;
	if (!l2)
		return false;
	uint64_t pmd = l2[(va >> 21) & 511];
	// A large-page entry maps va without a PTE page, so there is no entry to write. *mfn held the
	// middle table until here; it is the PTE page only when this returns true.
	return !(pmd & _PAGE_PSE) && next_table(pmd, mfn);
}

long do_mmu_update(const call &c)
{
	auto *reqs = (const mmu_update *)c.args[0];
	for (unsigned long i = 0; i < c.args[1]; i++) {
		// The batch stops at the first refusal. Updates before it stay written, and the done count
		// below is stored only when the whole batch went through.
		long rc = mmu_update_one(reqs[i]);
		if (rc)
			return rc;
	}
	if (c.args[2])
		*(int *)c.args[2] = (int)c.args[1];
	return 0;
}

long do_mmuext_op(const call &c)
{
	auto *ops = (const mmuext_op *)c.args[0];
	for (unsigned long i = 0; i < c.args[1]; i++) {
		const mmuext_op &op = ops[i];
		uint32_t mask = 0;
		switch (op.cmd) {
		case MMUEXT_PIN_L1_TABLE:
		case MMUEXT_PIN_L3_TABLE:
			// A frame has to belong to the guest and can be pinned only once; a second pin needs
			// an unpin first.
			if (!the_state.m2p.count(op.arg1) || the_state.pinned.count(op.arg1))
				return -EINVAL;
			the_state.pinned[op.arg1] = op.cmd;
			protect(op.arg1, true);
			break;
		case MMUEXT_UNPIN_TABLE:
			if (!the_state.pinned.erase(op.arg1))
				return -EINVAL;
			protect(op.arg1, false);
			break;
		case MMUEXT_TLB_FLUSH_MULTI:
		case MMUEXT_INVLPG_MULTI:
			// Read now, because the record outlives the call and the guest may reuse its mask.
			mask = *(const uint32_t *)(unsigned long)op.arg2;
			break;
		case MMUEXT_NEW_BASEPTR:
		case MMUEXT_TLB_FLUSH_LOCAL:
		case MMUEXT_INVLPG_LOCAL:
		case MMUEXT_SET_LDT:
			break;
		default:
			return -ENOSYS;
		}
		// More than a log: loaded_base searches this list for the newest base pointer, so a test
		// that clears it also unloads the address space. Refused operations returned above and
		// never get here.
		the_state.mmuext.push_back({op.cmd, op.arg1, mask});
	}
	return 0;
}

// The entry that maps va in the loaded address space is written; a test that drives the MMU
// calls without one loaded only has the call recorded.
long do_update_va_mapping(const call &c)
{
	unsigned long va = c.args[0];
	uint64_t val = c.args[1] | ((uint64_t)c.args[2] << 32);
	// Recorded before the refusal, so a test also sees the updates that were turned down.
	the_state.va_updates.push_back({va, val, c.args[3]});
	if (the_state.refuse_va_mappings)
		return -EINVAL;
	unsigned long mfn;
	if (pte_page_of(va, &mfn))
		store_entry(mfn, ((va >> PAGE_SHIFT) & 511) * sizeof(uint64_t), val);
	return 0;
}

long do_set_trap_table(const call &c)
{
	auto *t = (const trap_info *)c.args[0];
	std::vector<trap_rec> table;
	// An entry with address zero ends the guest's table; 256, the number of vectors, caps one that
	// has none.
	for (unsigned i = 0; i < 256 && t[i].address; i++)
		table.push_back({t[i].vector, t[i].flags, t[i].cs, t[i].address});
	the_state.trap_tables.push_back(table);
	return 0;
}

long do_update_descriptor(const call &c)
{
	uint64_t maddr = c.args[0] | ((uint64_t)c.args[1] << 32);
	uint64_t desc = c.args[2] | ((uint64_t)c.args[3] << 32);
	// A descriptor is 8 bytes and must lie aligned in a frame of the guest. It is recorded only;
	// the guest's memory is not changed.
	if ((maddr & 7) || !the_state.m2p.count((unsigned long)(maddr >> PAGE_SHIFT)))
		return -EINVAL;
	the_state.descriptors.push_back({maddr, desc});
	return 0;
}

long do_set_gdt(const call &c)
{
	auto *frames = (const unsigned long *)c.args[0];
	unsigned long entries = c.args[1];
	if (entries > 8192)
		return -EINVAL;
	// Rounded up to whole frames at 8 bytes an entry: 32 entries need one frame, 513 need two and
	// the limit of 8192 needs 16.
	std::vector<unsigned long> list(frames, frames + (entries * 8 + 4095) / 4096);
	// All frames are checked before anything is stored, so a refused call leaves the previous
	// table in force.
	for (unsigned long f : list)
		if (!the_state.m2p.count(f))
			return -EINVAL;
	the_state.gdt_frames = list;
	the_state.gdt_entries = entries;
	return 0;
}

long do_stack_switch(const call &c)
{
	the_state.stack_switches.push_back({c.args[0], c.args[1]});
	return 0;
}

long do_fpu_taskswitch(const call &c)
{
	the_state.fpu_taskswitches.push_back(c.args[0]);
	return 0;
}

long do_set_debugreg(const call &c)
{
	if (c.args[0] >= 8)
		return -EINVAL;
	the_state.debugreg[c.args[0]] = c.args[1];
	return 0;
}

long do_get_debugreg(const call &c)
{
	return c.args[0] < 8 ? (long)the_state.debugreg[c.args[0]] : -EINVAL;
}

constexpr unsigned long sim_grant_mfn_base = 0xa0000;
__attribute__((aligned(4096))) uint8_t grant_frames_area[grant_frames_max * 4096];

long do_grant_table_op(const call &c)
{
	switch (c.args[0]) {
	case GNTTABOP_query_size: {
		auto *q = (gnttab_query_size *)c.args[1];
		if (the_state.cfg.grant_query_fails)
			return -ENOSYS;
		q->nr_frames = the_state.grant_frames;
		q->max_nr_frames = the_state.cfg.max_grant_frames;
		q->status = GNTST_okay;
		return 0;
	}
	case GNTTABOP_map_grant_ref: {
		auto *ops = (gnttab_map_grant_ref *)c.args[1];
		for (unsigned long i = 0; i < c.args[2]; i++) {
			gnttab_map_grant_ref &op = ops[i];
			auto g = the_state.dom0_grants.find(op.ref);
			// Only domain 0 grants anything here, and only into the guest's page tables.
			if (op.dom != 0 || g == the_state.dom0_grants.end() || !(op.flags & GNTMAP_host_map)) {
				// Refusal is per operation. The hypercall still returns 0 and goes on with the
				// next one, so the guest has to look at each status.
				op.status = grant_status_refused;
				continue;
			}
			op.handle = the_state.next_handle++;
			the_state.foreign_maps[op.handle] = {op.host_addr, op.ref, g->second};
			op.status = GNTST_okay;
		}
		return 0;
	}
	case GNTTABOP_unmap_grant_ref: {
		auto *ops = (gnttab_unmap_grant_ref *)c.args[1];
		for (unsigned long i = 0; i < c.args[2]; i++) {
			gnttab_unmap_grant_ref &op = ops[i];
			auto m = the_state.foreign_maps.find(op.handle);
			if (m == the_state.foreign_maps.end())
				op.status = grant_status_refused;
			else if (m->second.host_addr != op.host_addr)
				op.status = GNTST_bad_virt_addr;
			else {
				// Reached only when handle and address both match; a refused unmap leaves the
				// mapping recorded, and a second unmap of the same handle finds nothing.
				the_state.foreign_maps.erase(m);
				op.status = GNTST_okay;
			}
		}
		return 0;
	}
	case GNTTABOP_setup_table: {
		auto *t = (gnttab_setup_table *)c.args[1];
		if (t->nr_frames > the_state.cfg.max_grant_frames || t->nr_frames > grant_frames_max) {
			t->status = -1;
			return 0;
		}
		for (uint32_t i = 0; i < t->nr_frames; i++)
			t->frame_list[i] = (uint32_t)grant_mfn(i);
		// grant_entry_at bounds refs by this count, so it decides which entries the back ends can
		// reach.
		the_state.grant_frames = t->nr_frames;
		t->status = GNTST_okay;
		return 0;
	}
	}
	return -ENOSYS;
}

grant_entry *grant_entry_at(uint32_t ref)
{
	if (ref >= the_state.grant_frames * GREFS_PER_GRANT_FRAME)
		return nullptr;
	return (grant_entry *)grant_frames_area + ref;
}

// Declared ahead because do_multicall and dispatch call each other.
long dispatch(const call &c);

long do_multicall(const call &c)
{
	auto *entries = (multicall_entry *)c.args[0];
	unsigned long nr = c.args[1];
	the_state.multicall_sizes.push_back((long)nr);
	for (unsigned long i = 0; i < nr; i++) {
		multicall_entry &e = entries[i];
		// The final true marks the call as batched in the log; hypercall passes false.
		call sub = {(unsigned int)e.op, {e.args[0], e.args[1], e.args[2], e.args[3], e.args[4]}, true};
		if (e.op == __HYPERVISOR_multicall) {
			// A nested multicall is refused in its own entry without reaching dispatch, so it is
			// not logged, and the entries after it still run.
			e.result = -EINVAL;
			continue;
		}
		// A nonzero answer from the test's hook becomes the entry's result, and the entry is
		// neither run nor logged. The multicall itself returns 0 either way, so the guest must
		// check every result.
		long fail = the_state.fail_entry ? the_state.fail_entry(sub) : 0;
		e.result = fail ? fail : dispatch(sub);
	}
	return 0;
}

long dispatch(const call &c)
{
	// Logged before the lookup, so refused and unknown calls show up in the log and in count()
	// too.
	the_state.calls.push_back(c);
	static const struct {
		unsigned int op;
		handler fn;
	} table[] = {
		{__HYPERVISOR_xen_version, do_xen_version},
		{__HYPERVISOR_console_io, do_console_io},
		{__HYPERVISOR_sched_op, do_sched_op},
		{__HYPERVISOR_sched_op_compat, do_sched_op_compat},
		{__HYPERVISOR_memory_op, memory_op},
		{__HYPERVISOR_vm_assist, do_vm_assist},
		{__HYPERVISOR_callback_op, do_callback_op},
		{__HYPERVISOR_physdev_op, do_physdev_op},
		{__HYPERVISOR_physdev_op_compat, do_physdev_op_compat},
		{__HYPERVISOR_multicall, do_multicall},
		{__HYPERVISOR_event_channel_op, do_event_channel_op},
		{__HYPERVISOR_event_channel_op_compat, do_event_channel_op_compat},
		{__HYPERVISOR_vcpu_op, do_vcpu_op},
		{__HYPERVISOR_set_timer_op, do_set_timer_op},
		{__HYPERVISOR_mmu_update, do_mmu_update},
		{__HYPERVISOR_mmuext_op, do_mmuext_op},
		{__HYPERVISOR_update_va_mapping, do_update_va_mapping},
		{__HYPERVISOR_set_trap_table, do_set_trap_table},
		{__HYPERVISOR_update_descriptor, do_update_descriptor},
		{__HYPERVISOR_stack_switch, do_stack_switch},
		{__HYPERVISOR_set_gdt, do_set_gdt},
		{__HYPERVISOR_fpu_taskswitch, do_fpu_taskswitch},
		{__HYPERVISOR_set_debugreg, do_set_debugreg},
		{__HYPERVISOR_get_debugreg, do_get_debugreg},
		{__HYPERVISOR_grant_table_op, do_grant_table_op},
	};
	for (const auto &t : table)
		if (t.op == c.op)
			return t.fn(c);
	// Calls without a handler go to the test's hook if it set one.
	if (the_state.unknown)
		return the_state.unknown(c);
	return -ENOSYS;
}

void xensim_reset() { reset(); }
HOST_RESET_HOOK(xensim_reset);

}  // namespace

unsigned long loaded_base()
{
	// Searched from the newest record back, since the last base loaded is the one in force; 0
	// means none was.
	for (auto r = the_state.mmuext.rbegin(); r != the_state.mmuext.rend(); ++r)
		if (r->cmd == MMUEXT_NEW_BASEPTR)
			return r->arg1;
	return 0;
}

state &sim() { return the_state; }

void reset()
{
	// Must come before the state is replaced: protect finds the page through m2p, and the pinned
	// list is lost with it. A page left read-only would fault in the next test.
	for (const auto &p : the_state.pinned)
		protect(p.first, false);
	// Clears just the entries in use, so the untouched parts of the large mapping stay without
	// memory.
	for (const auto &m : the_state.m2p)
		m2p_table()[m.first] = 0;
	the_state = state();
	store_reset();
	memset(&the_shared, 0, sizeof(the_shared));
	memset(grant_frames_area, 0, sizeof(grant_frames_area));
}

shared_info *shared() { return &the_shared; }

vcpu_info &vcpu_info_of(unsigned int vcpu)
{
	auto it = the_state.placed.find(vcpu);
	// A vcpu that registered its own record is served there; the others use their slot in the
	// shared page.
	return it == the_state.placed.end() ? the_shared.vcpu_info[vcpu] : *it->second;
}

// Returns true only when this call made an upcall due. Port 37 sets pending bit 37, then selector
// bit 1 of the vcpu it is bound to. A bit found already set ends the work early, as the event is
// merged into the earlier one. A masked port keeps its pending bit, so the event is remembered
// without an upcall.
bool raise(uint32_t p)
{
	if (p >= NR_EVENT_CHANNELS || test_and_set_bit(p, the_shared.evtchn_pending))
		return false;
	if (test_bit(p, the_shared.evtchn_mask))
		return false;
	unsigned int vcpu = p < the_state.ports.size() ? the_state.ports[p].vcpu : 0;
	vcpu_info &v = vcpu_info_of(vcpu);
	if (test_and_set_bit(p / 32, &v.evtchn_pending_sel))
		return false;
	v.evtchn_upcall_pending = 1;
	// Only marks the upcall; hypercall() or deliver_due() runs it once the lock is free.
	the_state.upcall_due = true;
	return true;
}

void set_time(uint64_t ns)
{
	std::lock_guard<std::recursive_mutex> guard(sim_lock);
	the_state.now = ns;
	for (vcpu_info &v : the_shared.vcpu_info) {
		// Steps by two to stay even, since an odd version tells the guest's reader that an update
		// is under way.
		v.time.version += 2;
		v.time.system_time = ns;
		// A zero multiplier removes the time stamp counter's share, so the guest's clock reads
		// exactly ns until the next call.
		v.time.tsc_to_system_mul = 0;
		v.time.tsc_shift = 0;
	}
}

void set_runstate(int vcpu, int state, uint64_t running, uint64_t runnable, uint64_t blocked,
		  uint64_t offline)
{
	std::lock_guard<std::recursive_mutex> guard(sim_lock);
	// at() throws unless the guest has registered an area for this vcpu.
	vcpu_runstate_info *r = the_state.runstate.at(vcpu);
	r->state = state;
	r->time[RUNSTATE_running] = running;
	r->time[RUNSTATE_runnable] = runnable;
	r->time[RUNSTATE_blocked] = blocked;
	r->time[RUNSTATE_offline] = offline;
	// Taken from the simulated clock, so set_time has to come first if the entry time matters.
	r->state_entry_time = the_state.now;
}

std::vector<unsigned long> give_memory(unsigned long first_pfn, unsigned long nr)
{
	// Whole pages of entries, as the builder's list lies in whole pages it reserved.
	unsigned long end = (first_pfn + nr + P2M_ENTRIES_PER_PAGE - 1) & ~(P2M_ENTRIES_PER_PAGE - 1);
	// Entries below first_pfn and in the rounded-up tail stay invalid. With 1024 entries to a
	// page, 1500 pages from pfn 0 give a list of 2048 whose last 548 are invalid.
	std::vector<unsigned long> list(end, INVALID_P2M_ENTRY);
	for (unsigned long i = 0; i < nr; i++) {
		// Machine numbers run downwards as pfns rise: four pages get 0x40003, 0x40002, 0x40001,
		// 0x40000. Code that takes neighbouring pfns for neighbouring machine frames therefore
		// reaches the wrong one.
		unsigned long mfn = sim_mfn_base + nr - 1 - i;
		list[first_pfn + i] = mfn;
		the_state.m2p[mfn] = first_pfn + i;
		m2p_table()[mfn] = first_pfn + i;
	}
	return list;
}

void set_m2p(unsigned long mfn, unsigned long pfn)
{
	if (pfn == INVALID_P2M_ENTRY) {
		the_state.m2p.erase(mfn);
		// Zero is what the guest's table holds for a machine frame without an owner, while m2p
		// drops the key altogether.
		m2p_table()[mfn] = 0;
		return;
	}
	the_state.m2p[mfn] = pfn;
	m2p_table()[mfn] = pfn;
}

unsigned long machine_frame(const void *page)
{
	// Below the frames give_memory hands out, one per page asked about.
	unsigned long pfn = __pa(page) >> PAGE_SHIFT;
	// The map is keyed by machine number, so the reverse lookup walks it.
	for (const auto &m : the_state.m2p)
		if (m.second == pfn)
			return m.first;
	// With 256 frames in the map the number is 0x40000 - 1 - 256 = 0x3feff. Entering it below
	// makes the page count as the guest's frame and gives the same answer next time.
	unsigned long mfn = sim_mfn_base - 1 - the_state.m2p.size();
	the_state.m2p[mfn] = pfn;
	m2p_table()[mfn] = pfn;
	return mfn;
}

void *grant_area() { return grant_frames_area; }
unsigned long grant_mfn(unsigned int frame) { return sim_grant_mfn_base + frame; }

bool backend_map(uint32_t ref, bool readonly)
{
	grant_entry *e = grant_entry_at(ref);
	// Acquire, so that domid is read no earlier than the flags with which the guest published the
	// entry.
	uint16_t flags = e ? __atomic_load_n(&e->flags, __ATOMIC_ACQUIRE) : 0;
	if (!e || (flags & GTF_type_mask) != GTF_permit_access || e->domid != 0)
		return false;
	if (!readonly && (flags & GTF_readonly))
		return false;
	// These bits tell the guest the page is in use; it must not treat the grant as ended while
	// they are set.
	__atomic_fetch_or(&e->flags, (uint16_t)(readonly ? GTF_reading : GTF_reading | GTF_writing), __ATOMIC_SEQ_CST);
	return true;
}

void backend_unmap(uint32_t ref)
{
	if (grant_entry *e = grant_entry_at(ref))
		__atomic_fetch_and(&e->flags, (uint16_t)~(GTF_reading | GTF_writing), __ATOMIC_SEQ_CST);
}

bool backend_transfer(uint32_t ref, unsigned long frame)
{
	grant_entry *e = grant_entry_at(ref);
	if (!e)
		return false;
	// The exchange succeeds only on an untouched transfer offer, so a second transfer to the same
	// ref fails. Committed is set before the frame is stored and completed after it, so a guest
	// that waits for completed reads a valid frame.
	uint16_t flags = GTF_accept_transfer;
	if (!__atomic_compare_exchange_n(&e->flags, &flags, (uint16_t)(GTF_accept_transfer | GTF_transfer_committed),
					 false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
		return false;
	e->frame = (uint32_t)frame;
	__atomic_fetch_or(&e->flags, (uint16_t)GTF_transfer_completed, __ATOMIC_SEQ_CST);
	return true;
}

void dom0_grant(uint32_t ref, void *page)
{
	std::lock_guard<std::recursive_mutex> g(sim_lock);
	// Granting a ref again affects later maps only; existing ones keep the page recorded when they
	// were made.
	the_state.dom0_grants[ref] = page;
}

uint32_t open_port(port_kind kind, unsigned int vcpu) { return alloc_port(kind, vcpu); }

long hypercall(unsigned int op, unsigned long a1, unsigned long a2, unsigned long a3,
	       unsigned long a4, unsigned long a5)
{
	long rc;
	bool deliver;
	{
		std::lock_guard<std::recursive_mutex> g(sim_lock);
		rc = dispatch({op, {a1, a2, a3, a4, a5}, false});
		// Taken and cleared under the lock, so one due upcall is delivered by one thread.
		deliver = the_state.upcall_due;
		the_state.upcall_due = false;
	}
	// The upcall runs guest code: never under the simulator's lock.
	if (deliver && the_state.deliver)
		the_state.deliver();
	return rc;
}

std::recursive_mutex &lock() { return sim_lock; }

// For events raised outside a hypercall, as backend_notify does. The caller must have released the
// lock, because the upcall runs guest code.
void deliver_due()
{
	bool deliver;
	{
		std::lock_guard<std::recursive_mutex> g(sim_lock);
		deliver = the_state.upcall_due;
		the_state.upcall_due = false;
	}
	if (deliver && the_state.deliver)
		the_state.deliver();
}

size_t count(unsigned int op)
{
	size_t n = 0;
	// Counts a multicall and each entry it dispatched, as both are logged.
	for (const call &c : the_state.calls)
		n += c.op == op;
	return n;
}

}  // namespace xensim
