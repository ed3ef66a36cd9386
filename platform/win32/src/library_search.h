// Where LoadLibraryA looks for a library, and why the last load of the thread failed.
#pragma once
#include <string>
#include <vector>

// "Pomtitle.dll" and "Pomtitle" give "libpomtitle.so"; a name with a '/' is kept as it is.
std::string LinuxLibraryFileName(const std::string& windowsName);
// The places tried, in order: the program's directory, its "../lib/pomeridge", then the bare
// file name for the dynamic linker's own search. A name with a '/' gives just itself.
std::vector<std::string> LibraryCandidates(const std::string& windowsName);
// The dynamic linker's reason for the calling thread's last failed LoadLibraryA.
std::string LastLibraryProblem();
