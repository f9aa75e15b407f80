/* An embedded controller on pc-testdev's read-back register (ports 0xe0 and 0xe1): the driver
 * binds to it, but it never answers, so every transaction ends in a time-out. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QEC", 1)
{
    Scope (\_SB)
    {
        Device (EC0)
        {
            Name (_HID, EisaId ("PNP0C09"))
            Name (_UID, One)
            Name (_GPE, 0x0D)
            Name (_CRS, ResourceTemplate ()
            {
                IO (Decode16, 0x00E0, 0x00E0, 0x00, 0x01)
                IO (Decode16, 0x00E1, 0x00E1, 0x00, 0x01)
            })
        }
    }
}
