// Creates /proc/crypto and the "crypto" sysctl directory with the read-only "fips_enabled".
// Apart from the file's records so that reading them never pulls in the registries.
#include <quorv/crypto_internal.h>
#include <quorv/fs_file.h>
#include <quorv/init.h>
#include <quorv/proc_fs.h>
#include <quorv/sysctl.h>

namespace {

ctl_table crypto_sysctl_table[] = {
	{.ctl_name = 0, .procname = "fips_enabled", .data = &fips_enabled, .maxlen = sizeof(int), .mode = 0444,
	 .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec, .strategy = nullptr,
	 .extra1 = nullptr, .extra2 = nullptr},
	{},
};

ctl_table crypto_dir_table[] = {
	{.ctl_name = 0, .procname = "crypto", .data = nullptr, .maxlen = 0, .mode = 0555,
	 .child = crypto_sysctl_table, .parent = nullptr, .proc_handler = nullptr, .strategy = nullptr,
	 .extra1 = nullptr, .extra2 = nullptr},
	{},
};

ctl_table_header *crypto_sysctls;

}  // namespace

extern "C" {

void crypto_init_proc(void)
{
	proc_create("crypto", 0444, &glob_proc_root, &proc_crypto_ops);
	crypto_sysctls = register_sysctl_table(crypto_dir_table);
}

void crypto_exit_proc(void)
{
	unregister_sysctl_table(crypto_sysctls);
	crypto_sysctls = nullptr;
	remove_proc_entry("crypto", &glob_proc_root);
}

}

namespace {
int crypto_proc_start(void)
{
	crypto_init_proc();
	return 0;
}
}  // namespace
subsys_initcall(crypto_proc_start);
