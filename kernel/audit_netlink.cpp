// The audit netlink socket's input: status and configuration, rules, signal information,
// terminal-audit switches and user messages, all serialised under audit_cmd_mutex.
#include "audit_internal.h"

#include <quorv/capability.h>
#include <quorv/errno.h>
#include <quorv/netlink.h>
#include <quorv/pid.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/skbuff.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/tty.h>
#include <quorv/ve.h>

namespace {

// Splits each buffer from the audit socket into messages and carries them out one at a time.
// audit_receive walks the buffer under audit_cmd_mutex and hands each message to
// audit_receive_msg, which checks the sender's environment and capabilities, calls
// audit_start_kauditd and then dispatches on the type. Settings other than the daemon's pid pass
// through audit_do_config_change, which refuses them once audit_enabled is 2. User messages become
// audit records, while rule and tree requests go on to the filter and tree code. Replies go to the
// sender's port, and errors return as acknowledgements.
int audit_netlink_ok(sk_buff *skb, u16 msg_type)
{
	switch (msg_type) {
	case AUDIT_GET:
	case AUDIT_LIST:
	case AUDIT_LIST_RULES:
	case AUDIT_SET:
	case AUDIT_ADD:
	case AUDIT_ADD_RULE:
	case AUDIT_DEL:
	case AUDIT_DEL_RULE:
	case AUDIT_SIGNAL_INFO:
	case AUDIT_TTY_GET:
	case AUDIT_TTY_SET:
	case AUDIT_TRIM:
	case AUDIT_MAKE_EQUIV:
		// Rights come from the capabilities stored with the buffer, not from the task that happens
		// to be running.
		return cap_raised(NETLINK_CB(skb)->eff_cap, AUDIT_CONTROL_CAP) ? 0 : -EPERM;
	case AUDIT_USER:
	case AUDIT_FIRST_USER_MSG ... AUDIT_LAST_USER_MSG:
	case AUDIT_FIRST_USER_MSG2 ... AUDIT_LAST_USER_MSG2:
		return cap_raised(NETLINK_CB(skb)->eff_cap, CAP_AUDIT_WRITE) ? 0 : -EPERM;
	default:
		return -EINVAL;
	}
}

// Writes the prefix that identifies the sender and leaves the record open: the caller appends its
// own fields and must finish with audit_log_end.
audit_buffer *audit_log_common_recv_msg(int type, pid_t pid, u32 uid, u32 auid, u32 ses)
{
	audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, type);
	audit_log_format(ab, "user pid=%d uid=%u auid=%u ses=%u", pid, uid, auid, ses);
	return ab;
}

int audit_log_config_change(const char *name, int new_v, int old_v, u32 loginuid, u32 sessionid, int allow)
{
	audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, AUDIT_CONFIG_CHANGE);
	audit_log_format(ab, "%s=%d old=%d auid=%u ses=%u", name, new_v, old_v, loginuid, sessionid);
	audit_log_format(ab, " res=%d", allow);
	audit_log_end(ab);
	return 0;
}

// The attempt is recorded before the verdict is applied, so a refused change still leaves a
// record, with res=0. Nothing is recorded while audit_enabled is 0.
int audit_do_config_change(const char *name, int *to_change, int new_v, u32 loginuid, u32 sessionid)
{
	int allow = audit_enabled != 2;
	if (audit_enabled)
		audit_log_config_change(name, new_v, *to_change, loginuid, sessionid, allow);
	if (!allow)
		return -EPERM;
	*to_change = new_v;
	return 0;
}

// The value in force before the change decides: going from 1 to 2 is recorded and allowed, going
// from 2 to 0 is recorded and refused with -EPERM, and going from 0 to 1 passes without a record.
int audit_set_enabled(int state, u32 loginuid, u32 sessionid)
{
	if (state < 0 || state > 2)
		return -EINVAL;
	int rc = audit_do_config_change("audit_enabled", &audit_enabled, state, loginuid, sessionid);
	// Sticky: !!state makes 2 into 1, and a later switch back to 0 does not clear it.
	if (!rc)
		audit_ever_enabled |= !!state;
	return rc;
}

// Applies the settings chosen by mask in a fixed order and stops at the first error, without
// rolling back earlier ones. With mask 0x09 and enabled 2, the lock takes effect first and the
// rate limit is then refused with -EPERM.
int audit_set(const audit_status *s, u32 port, u32 loginuid, u32 sessionid)
{
	int err;
	if (s->mask & 0x01) {
		err = audit_set_enabled((int)s->enabled, loginuid, sessionid);
		if (err < 0)
			return err;
	}
	if (s->mask & 0x02) {
		if ((int)s->failure < 0 || s->failure > 2)
			return -EINVAL;
		err = audit_do_config_change("audit_failure", &audit_failure, (int)s->failure, loginuid, sessionid);
		if (err < 0)
			return err;
	}
	if (s->mask & 0x04) {
		int new_pid = (int)s->pid;
		if (audit_enabled)
			audit_log_config_change("audit_pid", new_pid, audit_pid, loginuid, sessionid, 1);
		audit_set_daemon(new_pid, port);
	}
	if (s->mask & 0x08) {
		err = audit_do_config_change("audit_rate_limit", audit_rate_limit_ptr(), (int)s->rate_limit, loginuid,
					     sessionid);
		if (err < 0)
			return err;
	}
	if (s->mask & 0x10) {
		err = audit_do_config_change("audit_backlog_limit", (int *)audit_backlog_limit_ptr(),
					     (int)s->backlog_limit, loginuid, sessionid);
		if (err < 0)
			return err;
	}
	return 0;
}

// The reference is taken inside the RCU section, since the task could be freed once that ends.
// Null means no such task; otherwise the caller must call put_task_struct.
task_struct *audit_get_sender_task(pid_t pid)
{
	rcu_read_lock();
	task_struct *tsk = find_task_by_vpid(pid);
	if (tsk)
		get_task_struct(tsk);
	rcu_read_unlock();
	return tsk;
}

int audit_user_message(sk_buff *skb, nlmsghdr *nlh, pid_t pid, u32 uid, u32 loginuid, u32 sessionid)
{
	u16 msg_type = nlh->nlmsg_type;
	if (!audit_enabled)
		return 0;
	// A message dropped by the filter still returns 0, so the sender sees no error.
	if (!audit_filter_user(NETLINK_CB(skb)))
		return 0;
	if (msg_type == AUDIT_USER_TTY) {
		task_struct *tsk = audit_get_sender_task(pid);
		if (!tsk)
			return -ESRCH;
		int on = tsk->signal->audit_tty;
		if (!on) {
			put_task_struct(tsk);
			return -EPERM;
		}
		// Terminal input buffered for the sender is pushed out first, so that it is recorded ahead
		// of this message.
		tty_audit_push_task(tsk, loginuid, sessionid);
		put_task_struct(tsk);
	}
	audit_buffer *ab = audit_log_common_recv_msg(msg_type, pid, uid, loginuid, sessionid);
	const char *data = (const char *)nlmsg_data(nlh);
	size_t size = (size_t)nlmsg_len(nlh);
	if (msg_type != AUDIT_USER_TTY) {
		// The payload need not end in a NUL, so the length is bounded by the message and by 1024:
		// 1500 bytes without a NUL yield the first 1024.
		size_t n = strnlen(data, min(size, (size_t)1024));
		audit_log_format(ab, " msg='%.*s'", (int)n, data);
	} else {
		// A trailing NUL would count as a control character and make the whole string come out in
		// hex.
		if (size > 0 && data[size - 1] == '\0')
			size--;
		audit_log_format(ab, " msg=");
		audit_log_n_untrustedstring(ab, data, size);
	}
	audit_buffer_set_pid(ab, (u32)pid);
	audit_log_end(ab);
	return 0;
}

// The payload is two u32 lengths followed by the old and the new path, back to back. For "/a" and
// "/mnt" the lengths are 2 and 4, and the payload takes 8 + 6 = 14 bytes.
int audit_make_equiv(nlmsghdr *nlh, pid_t pid, u32 uid, u32 loginuid, u32 sessionid)
{
	size_t msglen = (size_t)nlmsg_len(nlh);
	if (msglen < 2 * sizeof(u32))
		return -EINVAL;
	auto *sizes = (u32 *)nlmsg_data(nlh);
	void *bufp = sizes + 2;
	msglen -= 2 * sizeof(u32);
	// bufp and msglen carry over to the second call, so the order of the two calls decides which
	// string is which.
	char *old_path = audit_unpack_string(&bufp, &msglen, sizes[0]);
	if (IS_ERR(old_path))
		return (int)PTR_ERR(old_path);
	char *new_path = audit_unpack_string(&bufp, &msglen, sizes[1]);
	if (IS_ERR(new_path)) {
		kfree(old_path);
		return (int)PTR_ERR(new_path);
	}
	int err = audit_tag_tree(old_path, new_path);
	audit_buffer *ab = audit_log_common_recv_msg(AUDIT_CONFIG_CHANGE, pid, uid, loginuid, sessionid);
	audit_log_format(ab, " op=make_equiv old=");
	audit_log_untrustedstring(ab, old_path);
	audit_log_format(ab, " new=");
	audit_log_untrustedstring(ab, new_path);
	audit_log_format(ab, " res=%d", !err);
	audit_log_end(ab);
	kfree(old_path);
	kfree(new_path);
	return err;
}

}  // namespace

// Handles one request; a positive result counts as success.
int audit_receive_msg(sk_buff *skb, nlmsghdr *nlh)
{
	u16 msg_type = nlh->nlmsg_type;
	if (!ve_is_super(skb->owner_env))
		return -ECONNREFUSED;
	int err = audit_netlink_ok(skb, msg_type);
	if (err)
		return err;
	err = audit_start_kauditd();
	if (err)
		return err;

	// Two different numbers: creds.pid names the sending process and is used for records and task
	// lookup, while cb->pid is the netlink port that replies go to.
	netlink_skb_parms *cb = NETLINK_CB(skb);
	pid_t pid = (pid_t)cb->creds.pid;
	u32 uid = cb->creds.uid;
	u32 loginuid = cb->loginuid;
	u32 sessionid = cb->sessionid;
	u32 port = cb->pid;
	u32 seq = nlh->nlmsg_seq;
	void *data = nlmsg_data(nlh);
	size_t len = (size_t)nlmsg_len(nlh);

	switch (msg_type) {
	case AUDIT_GET: {
		audit_status s;
		audit_get_status(&s);
		audit_send_reply((int)port, (int)seq, AUDIT_GET, 0, 0, &s, sizeof(s));
		return 0;
	}
	case AUDIT_SET:
		if (len < sizeof(audit_status))
			return -EINVAL;
		return audit_set((const audit_status *)data, port, loginuid, sessionid);
	case AUDIT_USER:
	case AUDIT_FIRST_USER_MSG ... AUDIT_LAST_USER_MSG:
	case AUDIT_FIRST_USER_MSG2 ... AUDIT_LAST_USER_MSG2:
		return audit_user_message(skb, nlh, pid, uid, loginuid, sessionid);
	case AUDIT_ADD:
	case AUDIT_DEL:
	case AUDIT_ADD_RULE:
	case AUDIT_DEL_RULE:
		// The older pair of requests carries an audit_rule, the newer an audit_rule_data; the
		// length is checked here, before data is read as either.
		if (len < ((msg_type == AUDIT_ADD || msg_type == AUDIT_DEL) ? sizeof(audit_rule) : sizeof(audit_rule_data)))
			return -EINVAL;
		// Rules are frozen while audit_enabled is 2. The listing requests enter below this check
		// and keep working.
		if (audit_enabled == 2) {
			audit_buffer *ab = audit_log_common_recv_msg(AUDIT_CONFIG_CHANGE, pid, uid, loginuid, sessionid);
			audit_log_format(ab, " audit_enabled=%d res=0", audit_enabled);
			audit_log_end(ab);
			return -EPERM;
		}
		[[fallthrough]];
	case AUDIT_LIST:
	case AUDIT_LIST_RULES:
		err = audit_receive_filter(msg_type, (int)port, (int)seq, data, len, loginuid, sessionid, 0);
		// audit_receive acknowledges a nonzero result as an error, so a positive count must become
		// 0.
		return err > 0 ? 0 : err;
	case AUDIT_TRIM: {
		audit_trim_trees();
		audit_buffer *ab = audit_log_common_recv_msg(AUDIT_CONFIG_CHANGE, pid, uid, loginuid, sessionid);
		audit_log_format(ab, " op=trim res=1");
		audit_log_end(ab);
		return 0;
	}
	case AUDIT_MAKE_EQUIV:
		return audit_make_equiv(nlh, pid, uid, loginuid, sessionid);
	case AUDIT_SIGNAL_INFO: {
		audit_sig_info sig = {.uid = audit_sig_uid, .pid = (u32)audit_sig_pid};
		audit_send_reply((int)port, (int)seq, AUDIT_SIGNAL_INFO, 0, 0, &sig, sizeof(sig));
		return 0;
	}
	case AUDIT_TTY_GET: {
		task_struct *tsk = audit_get_sender_task(pid);
		if (!tsk)
			return -ESRCH;
		audit_tty_status s;
		spin_lock_irq(&tsk->sighand->siglock);
		s.enabled = tsk->signal->audit_tty != 0;
		spin_unlock_irq(&tsk->sighand->siglock);
		put_task_struct(tsk);
		audit_send_reply((int)port, (int)seq, AUDIT_TTY_GET, 0, 0, &s, sizeof(s));
		return 0;
	}
	// audit_tty lives in the signal structure that a process's threads share, so the switch
	// applies to the sender's whole process.
	case AUDIT_TTY_SET: {
		if (len < sizeof(audit_tty_status))
			return -EINVAL;
		auto *s = (const audit_tty_status *)data;
		if (s->enabled != 0 && s->enabled != 1)
			return -EINVAL;
		task_struct *tsk = audit_get_sender_task(pid);
		if (!tsk)
			return -ESRCH;
		spin_lock_irq(&tsk->sighand->siglock);
		tsk->signal->audit_tty = (int)s->enabled;
		spin_unlock_irq(&tsk->sighand->siglock);
		put_task_struct(tsk);
		return 0;
	}
	default:
		return -EINVAL;
	}
}

// The socket's input: each message in the buffer, acknowledged on error or when asked.
void audit_receive(sk_buff *skb)
{
	mutex_lock(&audit_cmd_mutex);
	unsigned char *pos = skb->data;
	u32 remain = skb->len;
	while (remain >= (u32)NLMSG_HDRLEN) {
		auto *nlh = (nlmsghdr *)pos;
		u32 len = nlh->nlmsg_len;
		// A length below the header size could keep the loop from advancing, and one beyond the
		// buffer would read past its end; either way the rest of the buffer is dropped.
		if (len < (u32)NLMSG_HDRLEN || len > remain)
			break;
		int err = audit_receive_msg(skb, nlh);
		if (err || (nlh->nlmsg_flags & NLM_F_ACK))
			netlink_ack(skb, nlh, err);
		// The last message may come without its padding: with length 21 and 22 bytes left, the
		// aligned step of 24 is cut to 22. Otherwise remain would wrap around.
		u32 step = NLMSG_ALIGN(len);
		if (step > remain)
			step = remain;
		pos += step;
		remain -= step;
	}
	mutex_unlock(&audit_cmd_mutex);
}
