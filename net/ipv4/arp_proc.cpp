// /proc/net/arp: the reading namespace's resolved entries (no-ARP ones left out), then its proxy
// entries.
#include <quorv/arp.h>

#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/neighbour.h>
#include <quorv/net_namespace.h>
#include <quorv/netdevice.h>
#include <quorv/proc_fs.h>
#include <quorv/seq_file_net.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>

namespace {
constexpr int HBUFFERLEN = 30;

// An AX.25 or NET/ROM call sign: six shifted characters, blanks skipped, then the SSID.
void ax25_name(char *buf, const u8 *a)
{
	// The caller's buffer must hold ten bytes: up to six call sign characters, the dash, two SSID
	// digits and the terminator.
	char *s = buf;
	for (int i = 0; i < 6; i++) {
		char c = (char)(a[i] >> 1);
		if (c != ' ')
			*s++ = c;
	}
	*s++ = '-';
	int ssid = (a[6] >> 1) & 0x0F;
	// The mask leaves an SSID of 0 to 15, so a leading 1 covers every two-digit case: 12 becomes
	// "-12" and 7 becomes "-7".
	if (ssid > 9) {
		*s++ = '1';
		ssid -= 10;
	}
	*s++ = (char)('0' + ssid);
	*s = 0;
}

void hw_name(char *buf, const u8 *ha, const net_device *dev)
{
	if (dev->type == ARPHRD_AX25 || dev->type == ARPHRD_NETROM) {
		ax25_name(buf, ha);
		return;
	}
	static const char hex[] = "0123456789abcdef";
	int k = 0;
	// Each round writes three characters and starts only while k is below 27, so at most nine
	// address bytes are shown and index 26 is the last one written.
	for (int j = 0; j < dev->addr_len && k < HBUFFERLEN - 3; j++) {
		buf[k++] = hex[(ha[j] >> 4) & 15];
		buf[k++] = hex[ha[j] & 15];
		buf[k++] = ':';
	}
	// The terminator overwrites the last colon. A device with no address bytes leaves k at 0 and
	// gives an empty string.
	buf[k ? k - 1 : 0] = 0;
}

void show_entry(seq_file *seq, neighbour *n)
{
	char hbuffer[HBUFFERLEN];
	char tbuf[16];
	net_device *dev = n->dev;
	// Held until the row is printed, so that the address and the state in one row belong together.
	read_lock(&n->lock);
	hw_name(hbuffer, n->ha, dev);
	// The permanent test comes first because those entries show ATF_PERM as well as ATF_COM. An
	// entry without a valid state shows 0.
	int flags = (n->nud_state & NUD_PERMANENT) ? ATF_PERM | ATF_COM
		    : (n->nud_state & NUD_VALID)  ? ATF_COM
						  : 0;
	const u8 *ip = n->primary_key;
	snprintf(tbuf, sizeof(tbuf), "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
	seq_printf(seq, "%-16s 0x%-10x0x%-10x%s     *        %s\n", tbuf, dev->type, flags, hbuffer, dev->name);
	read_unlock(&n->lock);
}

void show_proxy(seq_file *seq, pneigh_entry *pn)
{
	char tbuf[16];
	net_device *dev = pn->dev;
	const u8 *ip = pn->key;
	snprintf(tbuf, sizeof(tbuf), "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
	// A proxy entry may have no device, which prints as type 0 and "*".
	seq_printf(seq, "%-16s 0x%-10x0x%-10x%s     *        %s\n", tbuf, dev ? dev->type : 0,
		   ATF_PUBL | ATF_PERM, "00:00:00:00:00:00", dev ? dev->name : "*");
}

int arp_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "IP address       HW type     Flags       HW address            Mask     Device\n");
		return 0;
	}
	auto *state = (neigh_seq_state *)seq->private_;
	// The iterator's flag tells which table v came from, and the cast depends on it.
	if (state->flags & NEIGH_SEQ_IS_PNEIGH)
		show_proxy(seq, (pneigh_entry *)v);
	else
		show_entry(seq, (neighbour *)v);
	return 0;
}

void *arp_seq_start(seq_file *seq, loff_t *pos)
{
	return neigh_seq_start(seq, pos, &arp_tbl, NEIGH_SEQ_SKIP_NOARP);
}

const seq_operations arp_seq_ops = {
	.start = arp_seq_start,
	.stop = neigh_seq_stop,
	.next = neigh_seq_next,
	.show = arp_seq_show,
};

int arp_seq_open(inode *inode, file *file)
{
	// The size given here is that of the iterator state which arp_seq_show later finds in
	// private_.
	return seq_open_net(inode, file, &arp_seq_ops, sizeof(neigh_seq_state));
}

const file_operations arp_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = arp_seq_open,
	.release = seq_release_net,
};
} // namespace

extern "C" {
int arp_proc_init(net *net) { return proc_net_fops_create(net, "arp", 0444, &arp_seq_fops) ? 0 : -ENOMEM; }

void arp_proc_exit(net *net) { proc_net_remove(net, "arp"); }
}
