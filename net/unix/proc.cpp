// /proc/net/unix: the namespace's local sockets, one line each.
#include <quorv/af_unix.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/net.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file_net.h>

namespace {

void *unix_seq_start(seq_file *seq, loff_t *pos)
{
	unix_table_lock_acquire();
	return *pos ? unix_socket_at(seq_file_net(seq), *pos - 1) : SEQ_START_TOKEN;
}

void *unix_seq_next(seq_file *seq, void *, loff_t *pos)
{
	++*pos;
	return unix_socket_at(seq_file_net(seq), *pos - 1);
}

void unix_seq_stop(seq_file *, void *) { unix_table_lock_release(); }

int unix_state_code(sock *s)
{
	bool connected = s->sk_state == TCP_ESTABLISHED;
	if (s->sk_socket)
		return connected ? SS_CONNECTED : SS_UNCONNECTED;
	return connected ? SS_CONNECTING : SS_DISCONNECTING;
}

void unix_seq_show_name(seq_file *seq, const unix_address *addr)
{
	int len = addr->len - (int)sizeof(short);
	const char *name = addr->name->sun_path;
	seq_putc(seq, ' ');
	if (!name[0]) {
		seq_putc(seq, '@');
		name++;
		len--;
	} else {
		len--;  // the path's terminating zero
	}
	for (int i = 0; i < len; i++)
		seq_putc(seq, name[i]);
}

int unix_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Num       RefCount Protocol Flags    Type St Inode Path\n");
		return 0;
	}
	auto *s = (sock *)v;
	unix_sock *u = unix_sk(s);
	unix_state_lock(s);
	seq_printf(seq, "%p: %08X %08X %08X %04X %02X %5lu", s,
		   (unsigned)__atomic_load_n(&s->sk_refcnt.counter, __ATOMIC_RELAXED), 0u,
		   s->sk_state == TCP_LISTEN ? 0x10000u : 0u, (unsigned)s->sk_type,
		   (unsigned)unix_state_code(s), sock_i_ino(s));
	if (u->addr)
		unix_seq_show_name(seq, u->addr);
	unix_state_unlock(s);
	seq_putc(seq, '\n');
	return 0;
}

const seq_operations unix_seq_ops = {
	.start = unix_seq_start,
	.stop = unix_seq_stop,
	.next = unix_seq_next,
	.show = unix_seq_show,
};

int unix_seq_open(inode *inode, file *file)
{
	return seq_open_net(inode, file, &unix_seq_ops, sizeof(seq_net_private));
}

const file_operations unix_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = unix_seq_open,
	.release = seq_release_net,
};

}  // namespace

extern "C" {
int unix_proc_init(net *ns)
{
	return proc_net_fops_create(ns, "unix", S_IRUGO, &unix_seq_fops) ? 0 : -ENOMEM;
}

void unix_proc_exit(net *ns) { proc_net_remove(ns, "unix"); }
}
