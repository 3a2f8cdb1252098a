/* Added to GNU ld's own script for the tool's exe: the sections the C runtime's objects carry
   that the tool never reads are left out of the image.
   - .eh_frame: DWARF unwind tables, read only by a C++ throw or a backtrace. The tool has
     neither (no exceptions), and 32-bit Windows unwinds by the stack's SEH frames, never by
     these tables. crtbegin hands them to libgcc's DLL only when that DLL is loaded, and then
     with a null address, which libgcc skips; a static exe never loads it.
   - .rdata$zzz: the name and version of the compiler each runtime object was built with. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame) *(.rdata$zzz) }
}
INSERT BEFORE .text;
