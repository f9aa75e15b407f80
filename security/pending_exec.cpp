// The capability hooks of exec and mapping, until the capability code has them: exec keeps
// the caller's capabilities with the file-system ids following the effective ones, is never
// a secure exec, and a mapping below the minimum address is refused.
#include <quorv/binfmts.h>
#include <quorv/cred.h>
#include <quorv/errno.h>
#include <quorv/mm.h>
#include <quorv/security.h>

extern "C" {
int cap_bprm_set_creds(quorv_binprm *bprm)
{
	bprm->cred->fsuid = bprm->cred->euid;
	bprm->cred->fsgid = bprm->cred->egid;
	return 0;
}

int cap_bprm_secureexec(quorv_binprm *) { return 0; }

int cap_file_mmap(file *, unsigned long, unsigned long, unsigned long, unsigned long addr, unsigned long)
{
	return addr < mmap_min_addr ? -EPERM : 0;
}
}
