#pragma once
// Every connection holds a descriptor, and the usual soft limit of 1024 is
// far below what the system allows a process: a server lifts it to its hard
// limit when it starts.

namespace vorlo {

// Raises the soft RLIMIT_NOFILE of this process to its hard limit. Nothing
// changes when that is refused.
void raise_descriptor_limit();

}  // namespace vorlo
