// Socket-level options: buffer sizes within the net.core limits, flags, timeouts, lingering,
// the device binding, and the values read back (type, pending error, peer credentials).
#include <quorv/bitops.h>
#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/filter.h>
#include <quorv/inet_sock.h>
#include <quorv/ip.h>
#include <quorv/jiffies.h>
#include <quorv/net.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/netdevice.h>
#include <quorv/sock.h>
#include <quorv/sock_mem.h>
#include <quorv/sock_sysctl.h>
#include <quorv/string.h>
#include <quorv/tcp.h>
#include <quorv/time.h>
#include <quorv/uaccess.h>

namespace {
// Option numbers of level 1.
enum {
	SO_DEBUG = 1,
	SO_REUSEADDR = 2,
	SO_TYPE = 3,
	SO_ERROR = 4,
	SO_DONTROUTE = 5,
	SO_BROADCAST = 6,
	SO_SNDBUF = 7,
	SO_RCVBUF = 8,
	SO_KEEPALIVE = 9,
	SO_OOBINLINE = 10,
	SO_NO_CHECK = 11,
	SO_PRIORITY = 12,
	SO_LINGER = 13,
	SO_BSDCOMPAT = 14,
	SO_PASSCRED = 16,
	SO_PEERCRED = 17,
	SO_RCVLOWAT = 18,
	SO_SNDLOWAT = 19,
	SO_RCVTIMEO = 20,
	SO_SNDTIMEO = 21,
	SO_BINDTODEVICE = 25,
	SO_ATTACH_FILTER = 26,
	SO_DETACH_FILTER = 27,
	SO_PEERNAME = 28,
	SO_TIMESTAMP = 29,
	SO_ACCEPTCONN = 30,
	SO_SNDBUFFORCE = 32,
	SO_RCVBUFFORCE = 33,
	SO_PASSSEC = 34,
	SO_TIMESTAMPNS = 35,
	SO_MARK = 36,
	SO_TIMESTAMPING = 37,
	SO_PROTOCOL = 38,
	SO_DOMAIN = 39,
};

// The largest time in seconds a jiffies count can hold.
constexpr unsigned long MAX_TIMEOUT_SECS = 0x7fffffffUL / HZ;
constexpr unsigned long USEC_PER_JIFFY = 1000000UL / HZ;

// This layout and that of timeval32 are shared with user space, as both are copied whole, so
// fields must not move or change size.
struct linger_opt {
	int l_onoff;
	int l_linger;
};

struct timeval32 {
	long tv_sec;
	long tv_usec;
};

// Turns a user's time into jiffies. Zero means wait without limit, stored as 0x7fffffff, while a
// negative time is stored as 0, which means do not wait, and still reports success.
int set_timeout(long *timeo_p, char __user *optval, unsigned int optlen)
{
	timeval32 tv;
	if (optlen < sizeof(tv))
		return -EINVAL;
	if (copy_from_user(&tv, optval, sizeof(tv)))
		return -EFAULT;
	if (tv.tv_usec < 0 || tv.tv_usec >= 1000000)
		return -EDOM;
	if (tv.tv_sec < 0) {
		static int warned;
		*timeo_p = 0;
		if (warned < 10 && net_ratelimit()) {
			warned++;
			printk(KERN_INFO "sock_set_timeout: `%s' (pid %d) tries to set negative timeout\n",
			       current->comm, current->pid);
		}
		return 0;
	}
	*timeo_p = 0x7fffffffL;
	if (tv.tv_sec == 0 && tv.tv_usec == 0)
		return 0;
	// Microseconds round up so that a wait is never shorter than asked: at HZ 1000, 2 s and 1500
	// us give 2002. Seconds too large for the count keep the unlimited value set above, which also
	// avoids overflow in the multiplication.
	if ((unsigned long)tv.tv_sec < MAX_TIMEOUT_SECS - 1)
		*timeo_p = tv.tv_sec * HZ + (long)(((unsigned long)tv.tv_usec + USEC_PER_JIFFY - 1) /
						   USEC_PER_JIFFY);
	return 0;
}


void set_stamp_flag(sock *sk, int flag, bool on)
{
	if (on)
		sock_enable_timestamp(sk, flag);
	else
		sock_disable_timestamp(sk, flag);
}

void set_flag(sock *sk, int flag, bool on)
{
	if (on)
		sock_set_flag(sk, flag);
	else
		sock_reset_flag(sk, flag);
}

// Takes the socket lock itself, and only once the name is copied and looked up. An empty name
// gives index 0, which removes the binding.
int bind_to_device(sock *sk, char __user *optval, int optlen)
{
	if (!capable(CAP_NET_RAW))
		return -EPERM;
	if (optlen < 0)
		return -EINVAL;
	char devname[16] = {};
	// At most 15 bytes are copied into the zeroed 16, so the name stays terminated even if the
	// user sent no zero byte.
	if (optlen > 15)
		optlen = 15;
	if (copy_from_user(devname, optval, (unsigned long)optlen))
		return -EFAULT;
	int index = 0;
	if (devname[0]) {
		net_device *dev = dev_get_by_name(sock_net(sk), devname);
		if (!dev)
			return -ENODEV;
		index = dev->ifindex;
		// Only the index is kept, so the reference from the lookup is dropped at once and the
		// binding does not pin the device.
		dev_put(dev);
	}
	lock_sock(sk);
	sk->__sk_common.skc_bound_dev_if = index;
	// The cached route may leave through another device.
	sk_dst_reset(sk);
	release_sock(sk);
	return 0;
}

// The stamping bits that option 37 sets, in its order.
const int timestamping_flags[] = {
	SOCK_TIMESTAMPING_TX_HARDWARE, SOCK_TIMESTAMPING_TX_SOFTWARE,
	SOCK_TIMESTAMPING_RX_HARDWARE, SOCK_TIMESTAMPING_RX_SOFTWARE,
	SOCK_TIMESTAMPING_SOFTWARE,    SOCK_TIMESTAMPING_SYS_HARDWARE,
	SOCK_TIMESTAMPING_RAW_HARDWARE,
};

// Runs under the socket lock taken by sock_setsockopt. val is the first int at optval; options
// that carry a structure ignore it and copy from optval again after checking optlen themselves.
int set_int_option(socket *bsd, sock *sk, int optname, int val, char __user *optval,
		   unsigned int optlen)
{
	bool valbool = val != 0;
	switch (optname) {
	case SO_DEBUG:
		if (val && !capable(CAP_NET_ADMIN))
			return -EACCES;
		set_flag(sk, SOCK_DBG, valbool);
		return 0;
	case SO_REUSEADDR:
		sk->__sk_common.skc_reuse = valbool;
		return 0;
	case SO_DONTROUTE:
		set_flag(sk, SOCK_LOCALROUTE, valbool);
		return 0;
	case SO_BROADCAST:
		set_flag(sk, SOCK_BROADCAST, valbool);
		return 0;
	case SO_SNDBUF:
		// The unsigned comparison turns a negative value into the maximum as well.
		if ((unsigned)val > (unsigned)sysctl_wmem_max)
			val = sysctl_wmem_max;
		[[fallthrough]];
	case SO_SNDBUFFORCE:
		// The capability test looks at optname because SO_SNDBUF also falls into this case,
		// already clamped and needing no privilege.
		if (optname == SO_SNDBUFFORCE && !capable(CAP_NET_ADMIN))
			return -EPERM;
		// This bit marks the size as the user's choice and keeps __sk_mem_schedule from shrinking
		// it under pressure.
		sk->sk_userlocks |= SOCK_SNDBUF_LOCK;
		// The value is doubled because buffers are charged by truesize, which includes bookkeeping
		// besides data. Asking for 50000 within the limit stores 100000, and SO_SNDBUF reads back
		// 100000.
		sk->sk_sndbuf = val * 2 > SOCK_MIN_SNDBUF ? val * 2 : SOCK_MIN_SNDBUF;
		// A larger limit may have made room, so writers that wait for it are told now.
		sk->sk_write_space(sk);
		return 0;
	case SO_RCVBUF:
		if ((unsigned)val > (unsigned)sysctl_rmem_max)
			val = sysctl_rmem_max;
		[[fallthrough]];
	case SO_RCVBUFFORCE:
		if (optname == SO_RCVBUFFORCE && !capable(CAP_NET_ADMIN))
			return -EPERM;
		sk->sk_userlocks |= SOCK_RCVBUF_LOCK;
		sk->sk_rcvbuf = val * 2 > SOCK_MIN_RCVBUF ? val * 2 : SOCK_MIN_RCVBUF;
		return 0;
	case SO_KEEPALIVE:
		// A raw socket may carry TCP's number too; only TCP's own sockets have the timer.
		if (sk->sk_protocol == IPPROTO_TCP && sk->sk_type == SOCK_STREAM)
			tcp_set_keepalive(sk, valbool);
		set_flag(sk, SOCK_KEEPOPEN, valbool);
		return 0;
	case SO_OOBINLINE:
		set_flag(sk, SOCK_URGINLINE, valbool);
		return 0;
	case SO_NO_CHECK:
		sk->sk_no_check = valbool;
		return 0;
	case SO_PRIORITY:
		if ((val < 0 || val > 6) && !capable(CAP_NET_ADMIN))
			return -EPERM;
		sk->sk_priority = (u32)val;
		return 0;
	case SO_LINGER: {
		linger_opt ling;
		if (optlen < sizeof(ling))
			return -EINVAL;
		if (copy_from_user(&ling, optval, sizeof(ling)))
			return -EFAULT;
		if (!ling.l_onoff) {
			// Switching lingering off leaves sk_lingertime as it was; the flag alone decides.
			sock_reset_flag(sk, SOCK_LINGER);
			return 0;
		}
		// Read as unsigned, a negative time is huge and lands here too, as the longest linger. The
		// test also keeps the multiplication by HZ from overflowing.
		if ((unsigned int)ling.l_linger >= MAX_TIMEOUT_SECS)
			sk->sk_lingertime = 0x7fffffffUL;
		else
			sk->sk_lingertime = (unsigned int)ling.l_linger * HZ;
		sock_set_flag(sk, SOCK_LINGER);
		return 0;
	}
	case SO_BSDCOMPAT:
		sock_warn_obsolete_bsdism("setsockopt");
		return 0;
	case SO_PASSCRED:
	case SO_PASSSEC: {
		// These two bits live in the BSD socket's flags and not in the sock, hence the atomic bit
		// operations on bsd.
		int bit = optname == SO_PASSCRED ? SOCK_PASSCRED : SOCK_PASSSEC;
		if (valbool)
			set_bit(bit, &bsd->flags);
		else
			clear_bit(bit, &bsd->flags);
		return 0;
	}
	case SO_RCVLOWAT:
		// A mark of 0 becomes 1, so that a read waits for at least one byte; a negative one
		// becomes the largest int.
		sk->sk_rcvlowat = val < 0 ? 0x7fffffff : (val ? val : 1);
		return 0;
	case SO_RCVTIMEO:
		return set_timeout(&sk->sk_rcvtimeo, optval, optlen);
	case SO_SNDTIMEO:
		return set_timeout(&sk->sk_sndtimeo, optval, optlen);
	case SO_ATTACH_FILTER: {
		if (optlen != sizeof(sock_fprog))
			return -EINVAL;
		sock_fprog fprog;
		if (copy_from_user(&fprog, optval, sizeof(fprog)))
			return -EFAULT;
		return sk_attach_filter(&fprog, sk);
	}
	case SO_DETACH_FILTER:
		return sk_detach_filter(sk);
	case SO_TIMESTAMP:
	case SO_TIMESTAMPNS:
		if (valbool) {
			// Both options share SOCK_RCVTSTAMP, and this second flag picks nanoseconds, so the
			// option set last decides the format. Switching either one off clears both flags.
			set_flag(sk, SOCK_RCVTSTAMPNS, optname == SO_TIMESTAMPNS);
			sock_set_flag(sk, SOCK_RCVTSTAMP);
			sock_enable_timestamp(sk, SOCK_TIMESTAMP);
		} else {
			sock_reset_flag(sk, SOCK_RCVTSTAMP);
			sock_reset_flag(sk, SOCK_RCVTSTAMPNS);
		}
		return 0;
	case SO_MARK:
		if (!capable(CAP_NET_ADMIN))
			return -EPERM;
		sk->sk_mark = (u32)val;
		return 0;
	case SO_TIMESTAMPING:
		// Seven bits are allowed, one for each entry of timestamping_flags; a new entry needs a
		// wider mask here.
		if ((unsigned)val > 0x7F)
			return -EINVAL;
		// Bit i stands for entry i, and clear bits switch their flag off, so each call replaces
		// the whole set. A val of 0x18 turns on entries 3 and 4 and turns off the other five.
		for (unsigned i = 0; i < sizeof(timestamping_flags) / sizeof(int); i++) {
			bool on = (val >> i) & 1;
			if (i == 2 || i == 3)
				set_stamp_flag(sk, timestamping_flags[i], on);
			else
				set_flag(sk, timestamping_flags[i], on);
		}
		return 0;
	default:
		return -ENOPROTOOPT;
	}
}

// Rebuilds the mask that SO_TIMESTAMPING was given, by the same table order.
int timestamping_bits(const sock *sk)
{
	int v = 0;
	for (unsigned i = 0; i < sizeof(timestamping_flags) / sizeof(int); i++)
		if (sock_flag(sk, timestamping_flags[i]))
			v |= 1 << i;
	return v;
}

// An integer option's value, or -ENOPROTOOPT.
int int_option(socket *bsd, sock *sk, int optname, int *v)
{
	switch (optname) {
	case SO_DEBUG: *v = sock_flag(sk, SOCK_DBG); break;
	case SO_REUSEADDR: *v = sk->__sk_common.skc_reuse; break;
	case SO_TYPE: *v = sk->sk_type; break;
	// Reading consumes the error: sock_error takes the pending one and clears it. Only if there
	// was none is the soft error fetched, swapped with 0 in one step so that an error stored
	// meanwhile is not lost.
	case SO_ERROR:
		*v = -sock_error(sk);
		if (!*v)
			*v = __atomic_exchange_n(&sk->sk_err_soft, 0, __ATOMIC_SEQ_CST);
		break;
	case SO_DONTROUTE: *v = sock_flag(sk, SOCK_LOCALROUTE); break;
	case SO_BROADCAST: *v = sock_flag(sk, SOCK_BROADCAST); break;
	case SO_SNDBUF: *v = sk->sk_sndbuf; break;
	case SO_RCVBUF: *v = sk->sk_rcvbuf; break;
	case SO_KEEPALIVE: *v = sock_flag(sk, SOCK_KEEPOPEN); break;
	case SO_OOBINLINE: *v = sock_flag(sk, SOCK_URGINLINE); break;
	case SO_NO_CHECK: *v = sk->sk_no_check; break;
	case SO_PRIORITY: *v = (int)sk->sk_priority; break;
	case SO_BSDCOMPAT:
		sock_warn_obsolete_bsdism("getsockopt");
		*v = 0;
		break;
	case SO_PASSCRED: *v = test_bit(SOCK_PASSCRED, &bsd->flags); break;
	case SO_PASSSEC: *v = test_bit(SOCK_PASSSEC, &bsd->flags); break;
	case SO_RCVLOWAT: *v = sk->sk_rcvlowat; break;
	// A constant: no send mark is kept, and set_int_option answers -ENOPROTOOPT for this option.
	case SO_SNDLOWAT: *v = 1; break;
	// Reads 0 while the nanosecond form is on, so at most one of the two stamp options reports
	// itself as set.
	case SO_TIMESTAMP:
		*v = sock_flag(sk, SOCK_RCVTSTAMP) && !sock_flag(sk, SOCK_RCVTSTAMPNS);
		break;
	case SO_ACCEPTCONN: *v = sk->sk_state == TCP_LISTEN; break;
	case SO_TIMESTAMPNS: *v = sock_flag(sk, SOCK_RCVTSTAMPNS); break;
	case SO_MARK: *v = (int)sk->sk_mark; break;
	case SO_TIMESTAMPING: *v = timestamping_bits(sk); break;
	case SO_PROTOCOL: *v = sk->sk_protocol; break;
	case SO_DOMAIN: *v = sk->sk_family; break;
	default: return -ENOPROTOOPT;
	}
	return 0;
}

// Reverses set_timeout, with the unlimited value shown as zero again. Rounding shows: 2 s and 1500
// us, stored as 2002 at HZ 1000, read back as 2 s and 2000 us.
void timeout_value(long timeo, timeval32 *tv)
{
	if (timeo == 0x7fffffffL) {
		*tv = {0, 0};
		return;
	}
	*tv = {timeo / HZ, (timeo % HZ) * 1000000L / HZ};
}
}  // namespace

extern "C" {
void sock_warn_obsolete_bsdism(const char *name)
{
	static int warned;
	static char warncomm[16];
	// The last name and the count are shared by all processes: a repeat from the same program
	// stays silent, and after five warnings nothing more is printed.
	if (strcmp(warncomm, current->comm) && warned < 5) {
		strcpy(warncomm, current->comm);
		printk(KERN_WARNING "process `%s' is using obsolete %s SO_BSDCOMPAT\n", warncomm, name);
		warned++;
	}
}

int sock_setsockopt(socket *bsd, int, int optname, char __user *optval, unsigned int optlen)
{
	sock *sk = bsd->sk;
	// Handled ahead of the int checks because its value is a name, which may be shorter than an
	// int, and because bind_to_device takes the socket lock that is taken further down for the
	// other options.
	if (optname == SO_BINDTODEVICE)
		return bind_to_device(sk, optval, (int)optlen);
	if (optlen < sizeof(int))
		return -EINVAL;
	int val;
	if (get_user(val, (int __user *)optval))
		return -EFAULT;
	lock_sock(sk);
	int ret = set_int_option(bsd, sk, optname, val, optval, optlen);
	release_sock(sk);
	return ret;
}

int sock_getsockopt(socket *bsd, int, int optname, char __user *optval, int __user *optlen)
{
	sock *sk = bsd->sk;
	int len;
	if (get_user(len, optlen))
		return -EFAULT;
	if (len < 0)
		return -EINVAL;
	union {
		int val;
		linger_opt ling;
		timeval32 tm;
		ucred cred;
		char address[MAX_SOCK_ADDR];
	} v;
	// The whole union is cleared, so bytes that a case leaves unset, such as padding, reach the
	// user as zero.
	memset(&v, 0, sizeof(v));
	unsigned int lv = sizeof(int);
	switch (optname) {
	case SO_LINGER:
		lv = sizeof(v.ling);
		v.ling.l_onoff = sock_flag(sk, SOCK_LINGER);
		v.ling.l_linger = (int)(sk->sk_lingertime / HZ);
		break;
	case SO_RCVTIMEO:
	case SO_SNDTIMEO:
		lv = sizeof(v.tm);
		timeout_value(optname == SO_RCVTIMEO ? sk->sk_rcvtimeo : sk->sk_sndtimeo, &v.tm);
		break;
	case SO_PEERCRED:
		// The credentials are copied straight from the socket, so this case limits the length
		// itself and does not use v or lv.
		if ((unsigned)len > sizeof(sk->sk_peercred))
			len = sizeof(sk->sk_peercred);
		if (copy_to_user(optval, &sk->sk_peercred, (unsigned)len))
			return -EFAULT;
		return put_user(len, optlen) ? -EFAULT : 0;
	case SO_PEERNAME: {
		int alen;
		if (bsd->ops->getname(bsd, (sockaddr *)v.address, &alen, 2) < 0)
			return -ENOTCONN;
		// A buffer longer than the address is refused, and a shorter one gets a cut address: with
		// 16 bytes of address, 20 gives -EINVAL and 8 copies 8.
		if (alen < len)
			return -EINVAL;
		if (copy_to_user(optval, v.address, (unsigned)len))
			return -EFAULT;
		return put_user(len, optlen) ? -EFAULT : 0;
	}
	default: {
		int err = int_option(bsd, sk, optname, &v.val);
		if (err)
			return err;
	}
	}
	// The result is cut to the shorter of the user's length and the value: for an int option, 100
	// copies 4 bytes and reports 4, while 2 copies only the first 2 bytes.
	if ((unsigned)len > lv)
		len = (int)lv;
	if (copy_to_user(optval, &v, (unsigned)len))
		return -EFAULT;
	return put_user(len, optlen) ? -EFAULT : 0;
}
}
