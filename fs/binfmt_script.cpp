// Interpreter scripts: a file starting with "#!" runs the interpreter its first line names,
// with the script's path as an argument.
#include <quorv/binfmts.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/file.h>
#include <quorv/namei.h>
#include <quorv/string.h>

namespace {
// Recognises a "#!" file, splits its first line into an interpreter and one optional argument, and
// restarts the handler search on the interpreter. load_script lets go of the script file, rewrites
// the argument list, opens the interpreter as bprm->file and has prepare_binprm set it up before
// the search.
bool script_blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

extern "C" {
int load_script(quorv_binprm *bprm, pt_regs *regs)
{
	char *buf = bprm->buf;
	if (buf[0] != '#' || buf[1] != '!')
		return -ENOEXEC;
	// An interpreter may itself be a script, so the depth count ends a chain that would otherwise
	// go on.
	if (bprm->recursion_depth > BINPRM_MAX_RECURSION)
		return -ENOEXEC;
	bprm->recursion_depth++;

	allow_write_access(bprm->file);
	fput(bprm->file);
	bprm->file = nullptr;

	// The first line, within the buffer, without its trailing blanks.
	buf[BINPRM_BUF_SIZE - 1] = '\0';
	char *cp = strchr(buf, '\n');
	if (!cp)
		cp = buf + BINPRM_BUF_SIZE - 1;
	*cp = '\0';
	while (cp > buf) {
		cp--;
		if (!script_blank(*cp))
			break;
		*cp = '\0';
	}
	for (cp = buf + 2; script_blank(*cp); cp++)
		;
	if (*cp == '\0')
		return -ENOEXEC;
	char *i_name = cp;
	char *i_arg = nullptr;
	for (; *cp && !script_blank(*cp); cp++)
		;
	while (script_blank(*cp))
		*cp++ = '\0';
	// Whatever follows the name stays one argument, inner blanks included: "-f -v" is passed as a
	// single string.
	if (*cp)
		i_arg = cp;
	char interp[BINPRM_BUF_SIZE];
	strcpy(interp, i_name);

	// Pushed last to first: the area grows downwards.
	int retval = remove_arg_zero(bprm);
	if (retval)
		return retval;
	// Running /tmp/x with the line "#!/bin/sh -e" yields the arguments /bin/sh, -e, /tmp/x and
	// then the caller's own.
	retval = copy_strings_kernel(1, &bprm->interp, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	if (i_arg) {
		const char *arg = i_arg;
		retval = copy_strings_kernel(1, &arg, bprm);
		if (retval < 0)
			return retval;
		bprm->argc++;
	}
	const char *name = i_name;
	retval = copy_strings_kernel(1, &name, bprm);
	if (retval)
		return retval;
	bprm->argc++;

	bprm->interp = interp;
	file *f = open_exec(interp);
	if (IS_ERR(f))
		return PTR_ERR(f);
	bprm->file = f;
	retval = prepare_binprm(bprm);
	if (retval < 0)
		return retval;
	return search_binary_handler(bprm, regs);
}

quorv_binfmt script_format = {
	.lh = {nullptr, nullptr},
	.module = nullptr,
	.load_binary = load_script,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 0,
	.hasvdso = 0,
};

int init_script_binfmt(void) { return register_binfmt(&script_format); }

void exit_script_binfmt(void) { unregister_binfmt(&script_format); }
}
