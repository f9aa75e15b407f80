// The binary-format registry and the search that offers an exec request to each handler in
// turn, with one retry after asking for a handler module by the file's magic.
#include <asm/thread_info.h>
#include <quorv/audit.h>
#include <quorv/binfmts.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/kmod.h>
#include <quorv/list.h>
#include <quorv/module.h>
#include <quorv/namei.h>
#include <quorv/ptrace.h>
#include <quorv/sched.h>
#include <quorv/signal.h>
#include <quorv/spinlock.h>

extern "C" {
LIST_HEAD(formats);
DEFINE_RWLOCK(binfmt_lock);

int __register_binfmt(quorv_binfmt *fmt, int insert)
{
	if (!fmt)
		return -EINVAL;
	write_lock(&binfmt_lock);
	if (insert)
		list_add(&fmt->lh, &formats);
	else
		list_add_tail(&fmt->lh, &formats);
	write_unlock(&binfmt_lock);
	return 0;
}

int register_binfmt(quorv_binfmt *fmt) { return __register_binfmt(fmt, 0); }

void unregister_binfmt(quorv_binfmt *fmt)
{
	write_lock(&binfmt_lock);
	list_del(&fmt->lh);
	write_unlock(&binfmt_lock);
}
}

namespace {
bool binfmt_printable(unsigned char c) { return c == '\t' || c == '\n' || (c >= 0x20 && c <= 0x7e); }

// The handler succeeded: report the exec to a tracer, and let go of the file.
void binfmt_finish(quorv_binprm *bprm, unsigned int depth)
{
	task_struct *tsk = current;
	// A tracer that asked for exec events sees one; any other tracer gets a SIGTRAP stop.
	if (depth == 0 && (tsk->ptrace & TRACEF_EXEC)) {
		tsk->ptrace_message = 0;
		ptrace_notify(ptrace_event_code(PTRACE_EVENT_EXEC));
	} else if (depth == 0 && (tsk->ptrace & TRACEF_TRACED)) {
		send_sig(SIGTRAP, tsk, 0);
	}
	if (bprm->file) {
		allow_write_access(bprm->file);
		fput(bprm->file);
		bprm->file = nullptr;
	}
	tsk->did_exec = 1;
}
}  // namespace

extern "C" int search_binary_handler(quorv_binprm *bprm, pt_regs *regs)
{
	unsigned int depth = bprm->recursion_depth;
	int retval = -ENOENT;

	current_thread_info()->addr_limit = USER_ADDR_LIMIT;
	retval = audit_bprm(bprm);
	if (retval)
		return retval;
	retval = -ENOENT;

	for (int pass = 0; pass < 2; pass++) {
		read_lock(&binfmt_lock);
		list_head *pos = formats.next;
		for (; pos != &formats; pos = pos->next) {
			quorv_binfmt *fmt = container_of_member(pos, &quorv_binfmt::lh);
			int (*fn)(quorv_binprm *, pt_regs *) = fmt->load_binary;
			if (!fn)
				continue;
			if (!try_module_get(fmt->module))
				continue;
			read_unlock(&binfmt_lock);
			retval = fn(bprm, regs);
			bprm->recursion_depth = depth;
			if (retval >= 0) {
				binfmt_finish(bprm, depth);
				module_put(fmt->module);
				return retval;
			}
			read_lock(&binfmt_lock);
			module_put(fmt->module);
			if (retval != -ENOEXEC || !bprm->mm)
				break;
			// A handler that gave up after consuming the file ends the search.
			if (!bprm->file) {
				read_unlock(&binfmt_lock);
				return retval;
			}
		}
		read_unlock(&binfmt_lock);
		if (retval != -ENOEXEC || !bprm->mm)
			break;
		if (pass == 1)
			break;
		const unsigned char *b = (const unsigned char *)bprm->buf;
		if (binfmt_printable(b[0]) && binfmt_printable(b[1]) && binfmt_printable(b[2]) &&
		    binfmt_printable(b[3]))
			break;
		(void)request_module("binfmt-%04x", (unsigned)(b[2] | (b[3] << 8)));
	}
	return retval;
}
