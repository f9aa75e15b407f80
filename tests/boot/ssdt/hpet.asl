/* QEMU's HPET block once more, as a "PNP0103" device whose current resources also give the
 * lines of its three comparators (QEMU's own description names no line). */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QHPET", 1)
{
    Scope (\_SB)
    {
        Device (HPT2)
        {
            Name (_HID, EisaId ("PNP0103"))
            Name (_UID, 0x02)
            Method (_STA) { Return (0x0F) }
            Name (_CRS, ResourceTemplate ()
            {
                Memory32Fixed (ReadOnly, 0xFED00000, 0x00000400)
                Interrupt (ResourceConsumer, Level, ActiveLow, Shared) {20, 21, 22}
            })
        }
    }
}
