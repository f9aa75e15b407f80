// Packet loggers: the registry per family, the active logger of each family, its choice
// through net/netfilter/nf_log/<family>, and /proc/net/netfilter/nf_log.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/panic.h>
#include <quorv/fs.h>
#include <quorv/kernel.h>
#include <quorv/mutex.h>
#include <quorv/net_namespace.h>
#include <quorv/netfilter.h>
#include <quorv/proc_fs.h>
#include <quorv/rcupdate.h>
#include <quorv/seq_file.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>
#include <quorv/uaccess.h>

#include <cstdarg>

#include "nf_internals.h"

// Each family has a list of available loggers and at most one active logger, and packets go only
// to the active one. Registration, binding, the sysctl and the proc listing are serialized by
// nf_log_mutex, while nf_log_packet reads the active pointer under RCU alone. Start-up has two
// stages: netfilter_log_init prepares the lists, the proc file and the sysctl table, and a later
// initcall registers that table.
#define NF_LOG_PREFIXLEN 128
#define NFLOGGER_NAME_LEN 64

extern "C" {
const nf_logger *nf_loggers[NFPROTO_NUMPROTO];
}

namespace {
list_head nf_loggers_l[NFPROTO_NUMPROTO];

// The logger whose link of family pf is this one.
nf_logger *logger_of(list_head *link, int pf)
{
	// A logger has one link per family in an array. For pf 2 the link is &list[2]; stepping back
	// two links gives list[0], and subtracting the array's offset gives the logger.
	return (nf_logger *)((char *)(link - pf) - offsetof(nf_logger, list));
}

// t is assigned in the loop condition, so it is left unset when the list is empty and must not be
// used after the loop without a match.
#define for_each_logger(t, pf) \
	for (list_head *l_ = nf_loggers_l[pf].next; l_ != &nf_loggers_l[pf] && ((t) = logger_of(l_, pf)); l_ = l_->next)

DEFINE_MUTEX(nf_log_mutex);

nf_logger *find_logger(int pf, const char *str_logger)
{
	// Compares only as many characters as the registered name has, ignoring case, so a newline
	// written after the name does not prevent a match. The first match in registration order wins.
	nf_logger *t;
	for_each_logger(t, pf)
		if (!strnicmp(str_logger, t->name, strlen(t->name)))
			return t;
	return nullptr;
}

// The caller holds nf_log_mutex.
bool listed(int pf, const nf_logger *logger)
{
	nf_logger *t;
	for_each_logger(t, pf)
		if (t == logger)
			return true;
	return false;
}

void *seq_start(seq_file *, loff_t *pos)
{
	// Taken even when the position is past the end, because seq_file calls stop after start in
	// that case too, and seq_stop always unlocks.
	mutex_lock(&nf_log_mutex);
	return *pos < NFPROTO_NUMPROTO ? pos : nullptr;
}
void *seq_next(seq_file *, void *, loff_t *pos)
{
	++*pos;
	return *pos < NFPROTO_NUMPROTO ? pos : nullptr;
}
void seq_stop(seq_file *, void *) { mutex_unlock(&nf_log_mutex); }
int seq_show(seq_file *s, void *v)
{
	loff_t pf = *(loff_t *)v;
	const nf_logger *logger = nf_loggers[pf];
	if (logger)
		seq_printf(s, "%2lld %s (", (long long)pf, logger->name);
	else
		seq_printf(s, "%2lld NONE (", (long long)pf);
	nf_logger *t;
	bool first = true;
	for_each_logger(t, pf) {
		// Only the first name goes without a comma: two loggers a and b print as (a,b).
		seq_printf(s, first ? "%s" : ",%s", t->name);
		first = false;
	}
	seq_printf(s, ")\n");
	return 0;
}
const seq_operations nflog_seq_ops = {
	.start = seq_start,
	.stop = seq_stop,
	.next = seq_next,
	.show = seq_show,
};
int nflog_open(inode *, file *f) { return seq_open(f, &nflog_seq_ops); }
const file_operations nflog_file_ops = {
	.owner = nullptr,
	.llseek = seq_lseek,
	.read = seq_read,
	.open = nflog_open,
	.release = seq_release,
};

// Two digits and the terminator, enough for family numbers up to 99.
char nf_log_sysctl_fnames[NFPROTO_NUMPROTO][3];
// The extra entry stays zero and ends the table.
ctl_table nf_log_sysctl_table[NFPROTO_NUMPROTO + 1];
const ctl_path nf_log_sysctl_path[] = {
	{"net", 3},
	{"netfilter", 0},
	{"nf_log", 0},
	{nullptr, 0},
};

int nf_log_proc_dostring(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	// All entries share this handler; extra1 carries the family number stored by
	// netfilter_log_init.
	int tindex = (int)(long)table->extra1;
	if (write) {
		char buf[NFLOGGER_NAME_LEN];
		size_t size = *lenp;
		if (size > sizeof(buf))
			size = sizeof(buf);
		if (copy_from_user(buf, buffer, size))
			return -EFAULT;
		// A short write is ended right after its bytes; one that fills all 64 loses its last byte
		// to the terminator.
		buf[size < sizeof(buf) ? size : sizeof(buf) - 1] = 0;
		if (!strcmp(buf, "NONE")) {
			// Called before the mutex is taken here, since nf_log_unbind_pf locks it itself and
			// would otherwise deadlock.
			nf_log_unbind_pf((u8)tindex);
			return 0;
		}
		mutex_lock(&nf_log_mutex);
		const nf_logger *logger = find_logger(tindex, buf);
		if (!logger) {
			mutex_unlock(&nf_log_mutex);
			return -ENOENT;
		}
		nf_loggers[tindex] = logger;
		mutex_unlock(&nf_log_mutex);
		*ppos += (loff_t)*lenp;
		return 0;
	}
	// A local copy of the table entry lets data point at the current name without changing the
	// shared entry.
	ctl_table shown = *table;
	mutex_lock(&nf_log_mutex);
	const nf_logger *logger = nf_loggers[tindex];
	shown.data = (void *)(logger ? logger->name : "NONE");
	shown.maxlen = NFLOGGER_NAME_LEN;
	// Runs under the mutex so that nf_log_unregister cannot complete while the logger's name is
	// being copied out.
	int r = proc_dostring(&shown, write, buffer, lenp, ppos);
	mutex_unlock(&nf_log_mutex);
	return r;
}
} // namespace

int netfilter_log_init()
{
	for (int i = 0; i < NFPROTO_NUMPROTO; i++)
		INIT_LIST_HEAD(&nf_loggers_l[i]);
	// Without the netfilter proc directory the file is skipped and start-up goes on.
	if (proc_net_netfilter && !proc_create("nf_log", 0444, proc_net_netfilter, &nflog_file_ops))
		return -ENOMEM;
	for (int i = 0; i < NFPROTO_NUMPROTO; i++) {
		snprintf(nf_log_sysctl_fnames[i], sizeof(nf_log_sysctl_fnames[i]), "%d", i);
		ctl_table *t = &nf_log_sysctl_table[i];
		t->ctl_name = 0;
		t->procname = nf_log_sysctl_fnames[i];
		t->data = nullptr;
		t->maxlen = NFLOGGER_NAME_LEN;
		t->mode = 0644;
		t->proc_handler = nf_log_proc_dostring;
		t->extra1 = (void *)(long)i;
	}
	return 0;
}

// The net tunables' roots exist only from their own start-up on, after the socket layer's.
static int netfilter_log_sysctl_init(void)
{
	if (!register_net_sysctl_rotable(nf_log_sysctl_path, nf_log_sysctl_table))
		panic("cannot initialize nf_log");
	return 0;
}
fs_initcall(netfilter_log_sysctl_init);

extern "C" {
int nf_log_register(u8 pf, nf_logger *logger)
{
	if (pf >= NFPROTO_NUMPROTO)
		return -EINVAL;
	// Every link is made an empty list first, so unregistering can tell the families never joined.
	// This also means a logger must not be registered again while it is still listed.
	for (int i = 0; i < NFPROTO_NUMPROTO; i++)
		INIT_LIST_HEAD(&logger->list[i]);
	mutex_lock(&nf_log_mutex);
	// An unspecified family makes the logger available to all of them but active in none; it must
	// then be chosen by nf_log_bind_pf or the sysctl.
	if (pf == NFPROTO_UNSPEC) {
		for (int i = NFPROTO_UNSPEC; i < NFPROTO_NUMPROTO; i++)
			list_add_tail(&logger->list[i], &nf_loggers_l[i]);
	} else {
		list_add_tail(&logger->list[pf], &nf_loggers_l[pf]);
		// The first logger registered for a specific family becomes active; later ones are only
		// listed.
		if (!nf_loggers[pf])
			nf_loggers[pf] = logger;
	}
	mutex_unlock(&nf_log_mutex);
	return 0;
}
EXPORT_SYMBOL(nf_log_register);

void nf_log_unregister(nf_logger *logger)
{
	mutex_lock(&nf_log_mutex);
	for (int i = 0; i < NFPROTO_NUMPROTO; i++) {
		if (nf_loggers[i] == logger)
			nf_loggers[i] = nullptr;
		// The null test covers a logger whose links were zeroed and never initialized, which
		// list_empty would not report as empty.
		if (!list_empty(&logger->list[i]) && logger->list[i].next)
			list_del_init(&logger->list[i]);
	}
	mutex_unlock(&nf_log_mutex);
	// nf_log_packet may still be inside the logger; the caller may free it only after this wait.
	synchronize_rcu();
}
EXPORT_SYMBOL(nf_log_unregister);

int nf_log_bind_pf(u8 pf, const nf_logger *logger)
{
	if (pf >= NFPROTO_NUMPROTO)
		return -ENOENT;
	mutex_lock(&nf_log_mutex);
	// Only a logger registered for this family can become active, so nf_log_unregister will find
	// and clear it.
	if (!listed(pf, logger)) {
		mutex_unlock(&nf_log_mutex);
		return -ENOENT;
	}
	nf_loggers[pf] = logger;
	mutex_unlock(&nf_log_mutex);
	return 0;
}
EXPORT_SYMBOL(nf_log_bind_pf);

void nf_log_unbind_pf(u8 pf)
{
	if (pf >= NFPROTO_NUMPROTO)
		return;
	// Does not wait for readers: a packet being logged at this moment may still reach the old
	// logger.
	mutex_lock(&nf_log_mutex);
	nf_loggers[pf] = nullptr;
	mutex_unlock(&nf_log_mutex);
}
EXPORT_SYMBOL(nf_log_unbind_pf);

void nf_log_packet(u8 pf, unsigned int hooknum, const sk_buff *skb, const net_device *in,
		   const net_device *out, const nf_loginfo *li, const char *fmt, ...)
{
	if (pf >= NFPROTO_NUMPROTO)
		return;
	rcu_read_lock();
	const nf_logger *logger = nf_loggers[pf];
	if (logger) {
		char prefix[NF_LOG_PREFIXLEN];
		va_list args;
		va_start(args, fmt);
		// Text beyond 127 characters is cut. Nothing is formatted when the family has no active
		// logger.
		vsnprintf(prefix, sizeof(prefix), fmt, args);
		va_end(args);
		logger->logfn(pf, hooknum, skb, in, out, li, prefix);
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL(nf_log_packet);
}
