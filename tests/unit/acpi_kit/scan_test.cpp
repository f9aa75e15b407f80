// The namespace scan over a compiled SSDT: the objects it makes and the state they start in.
#include <gtest/gtest.h>

#include "kit_buses.h"
#include "kit_fixture.h"

#include <quorv/acpi/acpi_bus.h>

namespace {

class Scan : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(kit_buses_up());
		kit_reset();
		ASSERT_EQ(kit_load_body(kit_table_body("scan.aml")), AE_OK);
	}
	static acpi_handle object(const char *path)
	{
		acpi_handle h = nullptr;
		EXPECT_EQ(acpi_get_handle(nullptr, path, &h), AE_OK) << path;
		return h;
	}
};

// A power-managed object's D-state is read as it is made: a child may then go to D3 at once
// (no state may be above its parent's, and an unknown parent state rules out every one).
TEST_F(Scan, PowerManagedObjectsStartInTheStateTheyReport)
{
	acpi_device *bridge = nullptr, *child = nullptr;
	ASSERT_EQ(acpi_bus_add(&bridge, nullptr, object("\\_SB.BRG"), ACPI_BUS_TYPE_DEVICE), 0);
	ASSERT_NE(bridge, nullptr);
	EXPECT_EQ(bridge->power.state, ACPI_STATE_D0);
	acpi_handle ch = object("\\_SB.BRG.CHL");
	ASSERT_EQ(acpi_bus_get_device(ch, &child), 0);
	EXPECT_EQ(child->parent, bridge);
	EXPECT_EQ(acpi_bus_set_power(ch, ACPI_STATE_D3), 0);
	EXPECT_EQ(child->power.state, ACPI_STATE_D3);
	EXPECT_EQ(acpi_bus_trim(bridge, 1), 0);
}

}  // namespace
