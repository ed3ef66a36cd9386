// Names from Linux programs and the name layer's private-use characters, mapped as the FUSE
// mount maps them: a character a Windows name cannot hold never passes raw. Control characters
// U+0001-U+001F become U+F001-U+F01F; '"' '*' '<' '>' '?' '\' '|' become U+F020, U+F021 and
// U+F023-U+F027; ':' becomes U+F022, which the name layer stores as '/' (no Mac name holds a
// ':'). The name layer turns these back into the Mac characters in both of its mapping modes.
#pragma once
#include <string>

// A name as a Linux program gives it -> the Windows name passed to the name layer.
std::u16string LinuxToWindowsName(std::u16string name);
// A Windows name the name layer shows -> the Linux name. Only the characters of the table above
// are turned back; U+F000 and U+F028-U+F02A (Mac NUL, final space, final dot, U+F8FF) stay.
std::u16string WindowsToLinuxName(std::u16string name);
// Whether a Windows name holds one of the private-use characters of the table.
bool HoldsMappedCharacters(const std::u16string& name);
