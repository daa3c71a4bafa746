#ifndef EXTERNALPROGRAM_H
#define EXTERNALPROGRAM_H

// The programs the engine starts. No shell is involved: a program is started directly with an
// argument vector, so every path is one literal argument. (The zip archives are read and written in
// process, ZipArchive.h.)

#include <string>
#include <vector>

// Starts a program (looked up in PATH when argv[0] holds no "/") with the given arguments, waits for it
// and returns its exit status; -1 when it could not be started or did not exit normally. Standard output
// is flushed first so the texts stay in order.
int RunProgram(const std::vector<std::string>& argv);
// A path as a program argument that cannot be taken for an option: a leading "-" gets "./" before it.
std::string PathArgument(const std::string& sPath);

#endif  // EXTERNALPROGRAM_H
