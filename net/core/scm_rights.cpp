// Descriptors and credentials passed with a message: collected from the sender's control data,
// installed in the reader's table, and released without nesting.
#include <quorv/bitops.h>
#include <quorv/capability.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/fcntl.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/net.h>
#include <quorv/sched.h>
#include <quorv/scm.h>
#include <quorv/slab.h>
#include <quorv/string.h>
#include <quorv/uaccess.h>

#include <stddef.h>

namespace {
// Carries open files and claimed credentials through an scm_cookie, from the sender's control
// buffer to the reader's. scm_send fills in the caller's own identity, then __scm_send walks the
// buffer and takes a file reference for each passed descriptor. On the reading side scm_recv
// writes the credentials out and scm_detach_fds turns the files into new descriptors. The cookie
// owns its file list until that list is given up, after delivery or on a failed send.
unsigned int cmsg_align(unsigned int len) { return (len + 3) & ~3u; }

// The message at offset off of a control buffer of len bytes, if its header fits.
cmsghdr *cmsg_at(msghdr *msg, unsigned int off)
{
	// Testing off first keeps the subtraction from wrapping. Aligning the last message can push
	// off past the end, say to 20 in an 18 byte buffer, and that simply ends the walk.
	if (off > msg->msg_controllen || msg->msg_controllen - off < sizeof(cmsghdr))
		return nullptr;
	return (cmsghdr *)((char *)msg->msg_control + off);
}

void get_file_ref(file *f) { __atomic_add_fetch(&f->f_count.counter, 1, __ATOMIC_RELAXED); }

// Adds one message's descriptors to the cookie's list and returns how many. Several messages share
// one list of at most SCM_MAX_FD files. On an error the files already taken stay counted, so that
// the caller's cleanup drops them.
int scm_fp_copy(const cmsghdr *cmsg, scm_fp_list **fplp)
{
	int num = (int)((cmsg->cmsg_len - sizeof(cmsghdr)) / sizeof(int));
	if (num <= 0)
		return 0;
	if (num > SCM_MAX_FD)
		return -EINVAL;
	scm_fp_list *fpl = *fplp;
	if (!fpl) {
		fpl = (scm_fp_list *)kmalloc(sizeof(*fpl), GFP_KERNEL | GFP_UBC);
		if (!fpl)
			return -ENOMEM;
		*fplp = fpl;
		fpl->count = 0;
		fpl->max = SCM_MAX_FD;
	}
	if (fpl->count + num > fpl->max)
		return -EINVAL;
	const int *fdp = (const int *)(cmsg + 1);
	for (int i = 0; i < num; i++) {
		int fd = fdp[i];
		file *f = fd < 0 ? nullptr : fget((unsigned int)fd);
		if (!f)
			return -EBADF;
		fpl->fp[fpl->count++] = f;
	}
	return num;
}

// The claimed credentials must be the caller's own unless it holds the matching capability.
int scm_check_creds(const ucred *creds)
{
	const cred *c = current->cred;
	if ((creds->pid == (u32)task_tgid_vnr(current) || creds->pid == (u32)current->tgid ||
	     capable(CAP_VE_ADMIN)) &&
	    (creds->uid == c->uid || creds->uid == c->euid || creds->uid == c->suid ||
	     capable(CAP_SETUID)) &&
	    (creds->gid == c->gid || creds->gid == c->egid || creds->gid == c->sgid ||
	     capable(CAP_SETGID)))
		return 0;
	return -EPERM;
}

void release_list(scm_fp_list *fpl)
{
	for (int i = fpl->count - 1; i >= 0; i--)
		fput(fpl->fp[i]);
	kfree(fpl);
}
}  // namespace

extern "C" {
int __scm_send(socket *bsd, msghdr *msg, scm_cookie *p)
{
	int err = 0;
	for (unsigned int off = 0;;) {
		cmsghdr *cmsg = cmsg_at(msg, off);
		if (!cmsg)
			break;
		if (cmsg->cmsg_len < sizeof(cmsghdr) || cmsg->cmsg_len > msg->msg_controllen - off) {
			err = -EINVAL;
			break;
		}
		off += cmsg_align(cmsg->cmsg_len);
		if (cmsg->cmsg_level != SOL_SOCKET)
			continue;
		if (cmsg->cmsg_type == SCM_RIGHTS) {
			if (!bsd->ops || bsd->ops->family != AF_UNIX) {
				err = -EINVAL;
				break;
			}
			err = scm_fp_copy(cmsg, &p->fp);
			if (err < 0)
				break;
			// The count from scm_fp_copy must not stay in err, or the check after the loop would
			// take success for failure.
			err = 0;
		} else if (cmsg->cmsg_type == SCM_CREDENTIALS) {
			if (cmsg->cmsg_len != sizeof(cmsghdr) + sizeof(ucred)) {
				err = -EINVAL;
				break;
			}
			memcpy(&p->creds, cmsg + 1, sizeof(ucred));
			err = scm_check_creds(&p->creds);
			if (err)
				break;
		} else {
			err = -EINVAL;
			break;
		}
	}
	if (err) {
		scm_destroy(p);
		return err;
	}
	if (p->fp && !p->fp->count) {
		kfree(p->fp);
		p->fp = nullptr;
	}
	return 0;
}

void __scm_destroy(scm_cookie *scm)
{
	scm_fp_list *fpl = scm->fp;
	if (!fpl)
		return;
	scm->fp = nullptr;
	// Dropping a file's last reference can destroy messages that carry files themselves and so
	// lead back here. The inner call then only queues its list for the outer loop, which keeps the
	// stack from growing.
	if (current->scm_work_list) {
		list_add_tail(&fpl->list, current->scm_work_list);
		return;
	}
	LIST_HEAD(work);
	current->scm_work_list = &work;
	list_add(&fpl->list, &work);
	while (!list_empty(&work)) {
		fpl = list_first_entry(&work, scm_fp_list, list);
		list_del(&fpl->list);
		release_list(fpl);
	}
	current->scm_work_list = nullptr;
}

scm_fp_list *scm_fp_dup(scm_fp_list *fpl)
{
	// Room for just the files in use, so the copy is full from the start: its max equals its
	// count.
	size_t size = offsetof(scm_fp_list, fp) + sizeof(file *) * (size_t)fpl->count;
	auto *copy = (scm_fp_list *)kmalloc(size, GFP_KERNEL | GFP_UBC);
	if (!copy)
		return nullptr;
	copy->count = copy->max = fpl->count;
	for (int i = 0; i < fpl->count; i++) {
		copy->fp[i] = fpl->fp[i];
		get_file_ref(copy->fp[i]);
	}
	return copy;
}

void scm_detach_fds(msghdr *msg, scm_cookie *scm)
{
	auto *cm = (cmsghdr __user *)msg->msg_control;
	int room = msg->msg_controllen > sizeof(cmsghdr)
			   ? (int)((msg->msg_controllen - sizeof(cmsghdr)) / sizeof(int))
			   : 0;
	int fdmax = room < scm->fp->count ? room : scm->fp->count;
	unsigned int fd_flags = (msg->msg_flags & MSG_CMSG_CLOEXEC) ? O_CLOEXEC : 0;
	auto __user *cmfptr = (int __user *)(cm + 1);
	int i = 0;
	for (; i < fdmax; i++, cmfptr++) {
		int fd = alloc_fd(0, fd_flags);
		if (fd < 0)
			break;
		// The number is written out before the file is installed, because until then it can still
		// be given back unused.
		if (put_user(fd, cmfptr)) {
			put_unused_fd((unsigned int)fd);
			break;
		}
		// The descriptor gets its own reference; the list's one is dropped by __scm_destroy below.
		get_file_ref(scm->fp->fp[i]);
		fd_install((unsigned int)fd, scm->fp->fp[i]);
	}
	if (i > 0) {
		// The header goes last, since the number of files delivered is known only now. With 5
		// files and room for 3 it covers 3, and MSG_CTRUNC reports the rest.
		unsigned int cmlen = sizeof(cmsghdr) + (unsigned int)i * sizeof(int);
		cmsghdr head = {cmlen, SOL_SOCKET, SCM_RIGHTS};
		if (!copy_to_user(cm, &head, sizeof(head))) {
			unsigned int step = cmsg_align(cmlen);
			if (step > msg->msg_controllen)
				step = msg->msg_controllen;
			msg->msg_control = (char *)msg->msg_control + step;
			msg->msg_controllen -= step;
		}
	}
	if (i < scm->fp->count)
		msg->msg_flags |= MSG_CTRUNC;
	__scm_destroy(scm);
}

int scm_send(socket *bsd, msghdr *msg, scm_cookie *scm)
{
	// These defaults stand unless the message carries SCM_CREDENTIALS, which overwrites them and
	// is then checked.
	scm->creds = {(u32)task_tgid_vnr(current), current->cred->uid, current->cred->gid};
	scm->fp = nullptr;
	if (msg->msg_controllen <= 0)
		return 0;
	return __scm_send(bsd, msg, scm);
}

void scm_recv(socket *bsd, msghdr *msg, scm_cookie *scm)
{
	if (test_bit(SOCK_PASSCRED, &bsd->flags))
		put_cmsg(msg, SOL_SOCKET, SCM_CREDENTIALS, sizeof(scm->creds), &scm->creds);
	if (scm->fp)
		scm_detach_fds(msg, scm);
}
}
