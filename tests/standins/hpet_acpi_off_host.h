// ACPI discovery of HPET blocks: none.
#pragma once
