// How reports name the loaded modules: newest first, each with its taint and state letters,
// then the module unloaded last (at the default level); warnings carry the list before their
// stack.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "host_kernel.h"

#include <quorv/bug.h>
#include <quorv/module.h>

namespace {
struct listed {
	module mods[3] = {};

	listed()
	{
		const char *names[3] = {"plain", "forced", "going"};
		for (int i = 0; i < 3; i++) {
			strcpy(mods[i].name, names[i]);
			list_add_tail(&mods[i].list, &modules);
		}
		mods[1].taints = 1u << 1 | 1u << 10;
		mods[1].state = MODULE_STATE_COMING;
		mods[2].state = MODULE_STATE_GOING;
	}
	~listed()
	{
		for (module &m : mods)
			list_del(&m.list);
		last_unloaded_module[0] = '\0';
	}
};

TEST(ModulePrint, NamesFlagsAndTheLastUnloaded)
{
	print_modules();
	EXPECT_EQ(host_log(), "<4>Modules linked in:\n");

	listed l;
	strcpy(last_unloaded_module, "gone");
	host_log_clear();
	print_modules();
	EXPECT_EQ(host_log(), "<4>Modules linked in: plain forced(FC+) going(-) [last unloaded: gone]\n");
}

TEST(ModulePrint, WarningsListTheModulesBeforeTheStack)
{
	listed l;
	WARN_ON(1);
	std::string log = host_log();
	size_t at = log.find("Modules linked in: plain forced(FC+) going(-)\n");
	EXPECT_NE(at, std::string::npos) << log;
	EXPECT_LT(at, log.find("Call Trace:")) << log;
}
}  // namespace
