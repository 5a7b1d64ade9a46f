#pragma once
// A helper program of this project's own, run as a child process for work whose library may
// end or hang the process that runs it (the HEIF decoder, codecs/heif_child.h).
//
// The program is found beside the running one, in ../lib/lumora/ from its directory (where the
// package installs it), or, for an executable of the build tree (the tests), in the build tree's
// lib/lumora/. Nothing from outside (no variable, no argument) chooses it.
//
// It is spawned (posix_spawn: no copy of this process's memory, no lock of another thread held
// in the child), with its signals at their defaults and none blocked, in a process group of its
// own (a terminal's ^C or ^Z is this process's to handle), its standard input /dev/null, its
// standard output its standard error, descriptor 3 the write end of the pipe its report comes
// through and 4, 5 ... the descriptors handed to it; no other descriptor of this process.
// It stays in this process's control group and under its limits, whose memory it shares.
//
// It is watched while it runs: a child that takes no processor time over twelve checks in a row,
// five seconds apart (a minute in all, however loaded the machine: a runnable process gets some
// time every few milliseconds), is taken as hung and killed; so is one that has used ten minutes
// of processor time (far beyond any real work it is given). Neither can end a child that works.
#include <QByteArray>
#include <vector>

namespace lumora {

// The full path of the helper program NAME, or empty when it is in neither place.
QByteArray ownProgram(const char* name);

struct ChildRun {
    enum class End {
        Exited,      // status is the exit code
        Signalled,   // status is the signal (not one this process sent)
        Hung,        // killed for taking no processor time for a minute
        Overran,     // killed for taking ten minutes of processor time
        NotStarted,  // status is the errno of the spawn, or of the pipe
    };
    End end = End::NotStarted;
    int status = 0;
    QByteArray report;  // all it wrote to descriptor 3
};

// How a child is watched: the checks of its processor time, how many in a row without any make
// it hung, and the most it may use.
struct ChildWatch {
    int checkMilliseconds = 5000;
    int checksWithoutProgress = 12;
    qint64 mostProcessorNanoseconds = qint64(600) * 1'000'000'000;
};

// Runs program with arguments, the descriptors handed to it as 4, 5 ..., to its end. Throws
// bad_alloc (the child killed and waited for first) when its report cannot be held. (The
// arguments are a std::vector: the toolkit's list follows a null pointer when it cannot get its
// memory.)
ChildRun runChild(const QByteArray& program, const std::vector<QByteArray>& arguments,
                  const std::vector<int>& handed, const ChildWatch& watch = {});

}  // namespace lumora
