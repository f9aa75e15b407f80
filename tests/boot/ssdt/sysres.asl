/* A system-board resource device: the port-80 range (left to the kernel), the interrupt
 * controllers' trigger registers and a memory window. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QSYS", 1)
{
    Scope (\_SB)
    {
        Device (SYSR)
        {
            Name (_HID, EisaId ("PNP0C02"))
            Name (_UID, 0x51)
            Name (_CRS, ResourceTemplate ()
            {
                IO (Decode16, 0x0080, 0x0080, 0x01, 0x10)
                IO (Decode16, 0x04D0, 0x04D0, 0x01, 0x02)
                Memory32Fixed (ReadOnly, 0xFED1C000, 0x00004000)
            })
        }
    }
}
