/* Processor objects for the hot-add tests, each with its own _MAT: an enabled local APIC (id 5),
 * one from a method (id 6), a disabled one, one cut short, an IO-APIC entry, and none. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "CPUHP", 1)
{
    Scope (\_SB)
    {
        Device (CPU5)
        {
            Name (_HID, "ACPI0007")
            Name (_MAT, Buffer () { 0x00, 0x08, 0x05, 0x05, 0x01, 0x00, 0x00, 0x00 })
        }
        Device (CPU6)
        {
            Name (_HID, "ACPI0007")
            Method (_MAT) { Return (Buffer () { 0x00, 0x08, 0x06, 0x06, 0x01, 0x00, 0x00, 0x00 }) }
        }
        Device (CPUD)
        {
            Name (_HID, "ACPI0007")
            Name (_MAT, Buffer () { 0x00, 0x08, 0x07, 0x07, 0x00, 0x00, 0x00, 0x00 })
        }
        Device (CPUS)
        {
            Name (_HID, "ACPI0007")
            Name (_MAT, Buffer () { 0x00, 0x08, 0x08, 0x08, 0x01, 0x00 })
        }
        Device (CPUI)
        {
            Name (_HID, "ACPI0007")
            Name (_MAT, Buffer () { 0x01, 0x0C, 0x09, 0x00, 0x00, 0x00, 0xC0, 0xFE, 0x00, 0x00, 0x00, 0x00 })
        }
        Device (CPUN)
        {
            Name (_HID, "ACPI0007")
        }
    }
}
