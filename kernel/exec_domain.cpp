// The registry of execution domains, personality switches and the built-in domain.
#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kmod.h>
#include <quorv/module.h>
#include <quorv/personality.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>

namespace {
// Keeps a linked list of execution domains and picks the one that serves a thread's personality.
// __set_personality looks a domain up, asking for a module if no listed one fits, and stores it in
// the thread with a reference on its module. The list is guarded by exec_domains_lock and starts
// out with the built-in domain, which serves personality 0 and is the fallback. New domains go in
// at the front and so are tried first.
unsigned long ident_map[32] = {
	0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
	16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
};

DEFINE_RWLOCK(exec_domains_lock);
exec_domain *exec_domains = &default_exec_domain;

// The caller holds exec_domains_lock. A domain whose module cannot be pinned, such as one being
// unloaded, is passed over and the search goes on.
exec_domain *find_domain(unsigned int p)
{
	for (exec_domain *ep = exec_domains; ep; ep = ep->next) {
		if (p < ep->pers_low || p > ep->pers_high)
			continue;
		if (try_module_get(ep->module))
			return ep;
	}
	return nullptr;
}

// The domain serving a personality, with a reference on its module; the built-in one if none.
// A thread that never switched personality has no domain pointer: it runs in the built-in one.
exec_domain *thread_domain(thread_info *ti) { return ti->exec_domain ? ti->exec_domain : &default_exec_domain; }

exec_domain *lookup_exec_domain(unsigned int personality)
{
	unsigned int p = personality_domain(personality);
	read_lock(&exec_domains_lock);
	exec_domain *ep = find_domain(p);
	read_unlock(&exec_domains_lock);
	if (ep)
		return ep;
	// The lock is not held while the module loads, since that can sleep; the list may have changed
	// by then, hence the second search.
	request_module("personality-%ld", (long)p);
	read_lock(&exec_domains_lock);
	ep = find_domain(p);
	read_unlock(&exec_domains_lock);
	return ep ? ep : &default_exec_domain;
}
}  // namespace

extern "C" {
exec_domain default_exec_domain = {
	.name = "Quorv",
	.handler = default_handler,
	.pers_low = 0,
	.pers_high = 0,
	.signal_map = ident_map,
	.signal_invmap = ident_map,
	.err_map = nullptr,
	.socktype_map = nullptr,
	.sockopt_map = nullptr,
	.af_map = nullptr,
	.module = nullptr,
	.next = nullptr,
};

void default_handler(int segment, pt_regs *regs)
{
	if (current->personality != 0)
		__set_personality(0);
	handler_t handler = thread_domain(current_thread_info())->handler;
	// Calling default_handler from itself would recurse without end, so the built-in domain ends
	// in SIGSEGV instead.
	if (handler != default_handler) {
		handler(segment, regs);
		return;
	}
	send_sig(SIGSEGV, current, 1);
}

int register_exec_domain(exec_domain *ep)
{
	if (!ep)
		return -EINVAL;
	if (ep->next)
		return -EBUSY;
	int err = 0;
	write_lock(&exec_domains_lock);
	// ep->next alone cannot show that the last entry is already listed, since its next is null
	// too.
	for (exec_domain *tmp = exec_domains; tmp; tmp = tmp->next) {
		if (tmp == ep) {
			err = -EBUSY;
			break;
		}
	}
	if (!err) {
		ep->next = exec_domains;
		exec_domains = ep;
	}
	write_unlock(&exec_domains_lock);
	return err;
}
EXPORT_SYMBOL(register_exec_domain);

int unregister_exec_domain(exec_domain *ep)
{
	int err = -EINVAL;
	write_lock(&exec_domains_lock);
	for (exec_domain **epp = &exec_domains; *epp; epp = &(*epp)->next) {
		if (*epp == ep) {
			*epp = ep->next;
			// A non-null next would make a later register_exec_domain return -EBUSY.
			ep->next = nullptr;
			err = 0;
			break;
		}
	}
	write_unlock(&exec_domains_lock);
	return err;
}
EXPORT_SYMBOL(unregister_exec_domain);

int __set_personality(unsigned int personality)
{
	exec_domain *ep = lookup_exec_domain(personality);
	thread_info *ti = current_thread_info();
	exec_domain *old = thread_domain(ti);
	current->personality = personality;
	// The thread already holds a reference on this domain's module, so the one the lookup took is
	// given back.
	if (ep == old) {
		module_put(ep->module);
		return 0;
	}
	ti->exec_domain = ep;
	module_put(old->module);
	return 0;
}
EXPORT_SYMBOL(__set_personality);

long sys_personality(unsigned int personality)
{
	unsigned int old = current->personality;
	// 0xffffffff only asks for the current value.
	if (personality != 0xffffffff) {
		if (personality != old)
			__set_personality(personality);
		if (current->personality != personality)
			return -EINVAL;
	}
	return old;
}

int execdomains_proc_show(seq_file *m, void *)
{
	read_lock(&exec_domains_lock);
	for (exec_domain *ep = exec_domains; ep; ep = ep->next)
		seq_printf(m, "%d-%d\t%-16s\t[%s]\n", ep->pers_low, ep->pers_high, ep->name,
			   ep->module ? ep->module->name : "kernel");
	read_unlock(&exec_domains_lock);
	return 0;
}
}
