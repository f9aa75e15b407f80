// The UMC vendor driver: model names only.
#include "cpu.h"

extern "C" const cpu_dev umc_cpu_dev = {
	.c_vendor = "UMC",
	.c_ident = {"UMC UMC UMC", nullptr},
	.c_models = {
		{X86_VENDOR_UMC, 4, {nullptr, "U5D", "U5S"}},
	},
	.c_early_init = nullptr,
	.c_init = nullptr,
	.c_identify = nullptr,
	.c_size_cache = nullptr,
	.c_x86_vendor = X86_VENDOR_UMC,
};
