// The AML loader and interpreter over any definition block: the table loads or is refused,
// then every method in the namespace runs with integer arguments; whatever the bytes, each
// load and run ends with a status (bounded recursion and loops), and the kernel survives.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_kernel.h"
#include "kit_fixture.h"

#include <quorv/slab.h>

namespace {

acpi_status run_method(acpi_handle h, u32, void *, void **)
{
	acpi_object_type type;
	if (acpi_get_type(h, &type) != AE_OK || type != ACPI_TYPE_METHOD)
		return AE_OK;
	acpi_object args[7];
	for (acpi_object &a : args) {
		a.integer.type = ACPI_TYPE_INTEGER;
		a.integer.value = 1;
	}
	acpi_object_list list = {7, args};
	acpi_buffer ret = {ACPI_ALLOCATE_BUFFER, nullptr};
	acpi_evaluate_object(h, nullptr, &list, &ret);
	kfree(ret.pointer);
	return AE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	host_reset();
	kit_reset();
	std::vector<u8> body(data, data + size);
	kit_load_body(body);
	acpi_walk_namespace(ACPI_TYPE_ANY, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, run_method, nullptr, nullptr);
	acpi_terminate();
	return 0;
}
