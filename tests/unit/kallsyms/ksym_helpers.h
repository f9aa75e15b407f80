// Helpers of the symbol-table tests: the kernel's formatter as a std::string, and tables made
// by the kallsyms tool's code while the test runs, installed for the kernel's lookups.
#pragma once

#include <vector>

#include "kallsyms_host.h"
#include "kallsyms_table.h"
#include "kfmt.h"

// An encoded table in the word size the kernel reads, kept alive while installed.
struct built_table {
	ksym::table t;
	std::vector<unsigned long> addresses, markers;

	explicit built_table(const std::vector<ksym::symbol> &selected) : t(ksym::encode(selected))
	{
		addresses.assign(t.addresses.begin(), t.addresses.end());
		markers.assign(t.markers.begin(), t.markers.end());
	}

	void install() const
	{
		host_kallsyms_install({addresses.size(), addresses.data(), t.names.data(), markers.data(),
				       t.token_table.data(), t.token_index.data()});
	}
};
