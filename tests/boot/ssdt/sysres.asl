/* A system-board resource device: the port-80 range (left to the kernel), the interrupt
 * controllers' trigger registers, a memory window and a vendor descriptor naming another
 * (0xfed40000, 4 KB); a second device whose vendor descriptor has the wrong size. */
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
                VendorLong ()
                {
                    0x02, 0xF9, 0xAD, 0xE9, 0x69, 0x4F, 0x92, 0x5F, 0xAB, 0xF6, 0x4A, 0x24, 0xD2, 0x01, 0x37,
                    0x0E, 0xAD, 0x00, 0x00, 0xD4, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00
                }
            })
        }
        Device (SYSS)
        {
            Name (_HID, EisaId ("PNP0C02"))
            Name (_UID, 0x52)
            Name (_CRS, ResourceTemplate ()
            {
                VendorLong ()
                {
                    0x02, 0xF9, 0xAD, 0xE9, 0x69, 0x4F, 0x92, 0x5F, 0xAB, 0xF6, 0x4A, 0x24, 0xD2, 0x01, 0x37,
                    0x0E, 0xAD, 0x00, 0x00, 0xD5, 0xFE, 0x00, 0x00, 0x00, 0x00
                }
            })
        }
    }
}
