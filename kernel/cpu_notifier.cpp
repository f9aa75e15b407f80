// The CPU notifier chain, ahead of the rest of CPU hot-plug: registration only. Until CPUs
// come and go at run time nothing calls the chain; hot-plug will, and will take its
// add/remove lock around these.
#include <quorv/cpu.h>

extern "C" {

raw_notifier_head cpu_chain = {nullptr};

int register_cpu_notifier(notifier_block *nb)
{
	return raw_notifier_chain_register(&cpu_chain, nb);
}

void unregister_cpu_notifier(notifier_block *nb)
{
	raw_notifier_chain_unregister(&cpu_chain, nb);
}
}
