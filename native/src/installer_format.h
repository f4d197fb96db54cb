// Whether this system can start an update package at all, asked before
// anything is started: a package built for another system (a Windows
// installer, a program for another processor or word size, plain text) or
// one that needs what is not here (its loader, its script interpreter) is
// refused with a reason of its own instead of failing in the relaunch.
#pragma once

namespace zarn {

// Reads the file on `fd` from its start (with pread: the file position is
// left alone). True for an ELF program of the class, byte order and
// processor of the running program whose loader exists, and for a script
// ("#!") whose interpreter exists and may be run.
bool can_start_here(int fd);

}  // namespace zarn
