#pragma once
// Who made a hidden temporary (new_file's), so that a later run can remove one left by a run
// that was killed, and only such a one: a stamp of the host, its boot and the process (its id
// and its start time, so that a later process given the same id is not taken for it), kept in
// an extended attribute of the file.
#include <sys/types.h>
#include <string>

namespace lumora {

inline constexpr char kOwnerAttribute[] = "user.lumora-fx.owner";

// "HOST BOOT PID START" of the process pid now; empty when it is not running (or unknown).
std::string ownerStamp(pid_t pid);
// The same seen from a host and boot read once (thisHost, thisBoot) for many stamps.
std::string ownerStamp(pid_t pid, const std::string& host, const std::string& boot);

// Whether the process that recorded stamp has ended, seen from a host and boot, given the stamp
// of the process with its id now (current, empty when none runs): false for a stamp that is not
// one, or of another host (not ours to judge), true for another boot of this host or when the
// process of that id is gone or another.
bool ownerHasEnded(const std::string& stamp, const std::string& host, const std::string& boot,
                   const std::string& current);

// The process id a stamp names; 0 when it names none.
pid_t ownerPid(const std::string& stamp);

// This host's name and its boot's id, for ownerHasEnded.
std::string thisHost();
std::string thisBoot();

}  // namespace lumora
