// Arbitrary values of "intel_iommu=", "iommu=" and of the link-power policy parameter (written,
// then read back): words may be unknown or cut short, but a value must never be read past its
// end, "iommu=" leaves each switch at one of its values, and the policy read back must name
// exactly one policy in brackets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"

#include <quorv/dma-mapping.h>
#include <quorv/dmar.h>
#include <quorv/intel-iommu.h>
#include <quorv/pci.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	host_log_clear();
	std::vector<char> value(data + 1, data + size);
	value.push_back('\0');
	if (data[0] % 3 == 1) {
		intel_iommu_setup(value.data());
		dmar_disabled = 1;
		dmar_map_gfx = 1;
		dmar_forcedac = intel_iommu_strict = 0;
		return 0;
	}
	if (data[0] % 3 == 2) {
		iommu_setup(value.data());
		if (forbid_dac < -1 || forbid_dac > 1)
			__builtin_trap();
		for (int v : {no_iommu, force_iommu, iommu_merge, panic_on_overflow, iommu_sac_force, iommu_pass_through})
			if (v != 0 && v != 1)
				__builtin_trap();
		forbid_dac = iommu_sac_force = no_iommu = force_iommu = 0;
		iommu_merge = panic_on_overflow = iommu_pass_through = 0;
		return 0;
	}
	pcie_aspm_set_policy(value.data(), nullptr);
	char buf[128];
	int n = pcie_aspm_get_policy(buf, nullptr);
	std::string got(buf, (size_t)n);
	if (std::count(got.begin(), got.end(), '[') != 1 || std::count(got.begin(), got.end(), ']') != 1)
		__builtin_trap();
	pcie_aspm_set_policy("default", nullptr);
	return 0;
}
