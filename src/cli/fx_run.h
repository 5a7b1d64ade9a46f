#pragma once
// What lumora-fx does with its pictures: one at a time, or many through a bounded pipeline.
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "cli/fx_options.h"
#include "system/memory_budget.h"
#include "system/picture.h"

namespace lumora {

// The effects of options applied in order to picture, as the window would with the same circle
// and a fresh program (the tints' random numbers start from the beginning for each picture).
// Applied in place (the pixels are the picture's own first). A null picture when memory ran out.
Picture applyEffects(Picture picture, const FxOptions& options);

struct FxJob {
    QString input;   // "-": standard input
    QString output;  // "-": standard output
    OutputFormat format = OutputFormat::Bmp;
    QString refusal;  // set: reported as a bad input, without reading it
    // Set: an earlier job's input, whose output this is too; refused without reading it.
    QString sameOutputAs{};
    // An earlier job whose output differs from this one's in case alone (the nearest such):
    // where the file system ignores case the two are one file. runBatch starts this job once
    // that one is done, and refuses it as the same output if the file system took its name for
    // an output that job or one before it wrote. -1: none.
    int caseTwin = -1;
};

struct FxOutcome {
    enum Kind {
        Written,
        Skipped,      // the output was there already and --skip-existing counts it as done
        BadInput,     // missing, unreadable, damaged, too large: reason says which
        NotApplied,   // an effect could not be applied: reason says why
        OutOfMemory,  // a step could not get its memory (the input may be fine): reason says which
        Exists,       // the output was there already; nothing written
        WriteFailed,  // reason says why
        OutOfSpace,   // the disk (or the file-size limit) is full: no point in going on
        NotStarted,   // a full disk ended the run before this one
        SameOutput,   // an earlier input has this output (reason: that input); nothing written
    } kind = NotStarted;
    QString reason;
    unsigned leftOut = 0;  // written without these (FxLeftOut) of what the input carried
};

// Loads, applies, writes one picture; never throws. Nothing is written unless every step
// worked. With deferred, a picture for a named file may be left in an unnamed one (deferred->fd
// set, the outcome Written so far) for nameUnnamedFiles to name with others.
// With budget, the picture's working memory (pictureWorkingMemory, and an AVIF output's encoder
// memory, avifEncoderMemory; or the streaming's) is held in it while the picture is worked on: it
// waits for room first (one larger than the whole budget alone). A picture whose working memory is
// more than the process can have at all (usableMemory) is refused ("too large: ... this process can
// have"), from its header where that says its size, else by its decoder (DecodeLimit): there is no
// other cap on a picture's size. A lossy WebP whose working memory does not fit the budget's limit
// (without a budget, what the process can have) is written in libwebp's low-memory mode, with the
// smaller working memory of that mode.
FxOutcome processPicture(const FxJob& job, const FxOptions& options,
                         UnnamedFile* deferred = nullptr, MemoryBudget* budget = nullptr);

// What working on a picture of this size, from a file of fileBytes, holds at its peak: the
// file's bytes, the decoded picture and the effects' copy of it (32 bits a pixel each), the
// kept alpha and the encoder's output.
std::int64_t pictureWorkingMemory(QSize size, std::int64_t fileBytes, bool alpha);

// What a run did, for the closing summary.
struct FxTally {
    int written = 0;
    int failed = 0;             // could not be written or worked on
    int exist = 0;              // the output was there (refused or, with --skip-existing, counted)
    int unreadable = 0;         // bad inputs
    int notDone = 0;            // not started after a full disk
    int leftOut = 0;            // written without metadata their format has no place for ...
    int sameOutput = 0;         // refused: an earlier input has the same output
    int outOfMemory = 0;        // not done for a lack of memory
    unsigned leftOutKinds = 0;  // ... these (FxLeftOut)
    int profileDropped = 0;     // written without a damaged or non-RGB profile
    void count(const FxOutcome& outcome);
};
// "292 written, 9 skipped (3 exist, 1 same output, 5 unreadable)"; only the counts that are not
// zero, but always the written one; ", 4 not done (out of memory)" for pictures a run with
// fewer at once may do; "; EXIF and XMP not kept in 2 (no place in their format)" and
// "; colour profile dropped in 1 (damaged or not RGB)" when so.
QString summaryText(const FxTally& tally);

// The pictures runBatch works on at once for a batch of count jobs: a lane a thread.
int batchLanes(int count);
// Of those, the lanes that work while the pictures are small: the others join once one of these
// has spent kLaneWorthy of its CPU time on one picture (one of some 100,000 pixels; a 64 x 48
// JPEG takes a tenth of that, or a half where the file system is slow to make its file), or
// kFirstLaneWorthy on its first (which pays for the codecs' and the allocator's first use). A
// thumbnail's work is less than what its file costs the file system (its inode, its name in
// the directory), which more lanes only contend for: 2,000 of 64 x 48 took 40 % more CPU time
// on 15 lanes than on one. A waiting lane looks each kLaneWatch.
inline constexpr int kSmallPictureLanes = 2;
inline constexpr std::chrono::milliseconds kLaneWorthy{1};
inline constexpr std::chrono::milliseconds kFirstLaneWorthy{4};
inline constexpr std::chrono::milliseconds kLaneWatch{2};

// Outputs named together: up to this many, or those written within this long (so that large
// pictures, each slower than that, are named one by one as they are done).
inline constexpr int kSyncGroup = 64;
inline constexpr std::chrono::milliseconds kSyncGroupWait{200};

// The lanes and the sync group that fit the open-file limit: each lane holds a few descriptors
// at once (its input, its unnamed output, a look at the memory free, and one to spare), each
// output waiting in the group one, and a few are kept for the rest. Under a low limit fewer
// outputs wait, and at the lowest fewer lanes run: slower, but every input is done.
struct FxDescriptorPlan {
    int lanes = 1;
    int syncGroup = 1;
};
inline constexpr int kLaneDescriptors = 4;
inline constexpr int kSpareDescriptors = 8;
// limit: RLIMIT_NOFILE's soft limit (<= 0: none); open: the descriptors open now.
FxDescriptorPlan planDescriptors(int lanes, std::int64_t limit, int open);

// Runs the jobs, as many at once as threads (each decoded, processed and written by one of the
// worker pool's threads, whose others take its parallel parts while they are free: -j N works
// on N threads in all), so that one picture's decode overlaps another's effects and another's
// write, and each admitted only when its working memory fits the budget (options.memoryBudget,
// else defaultMemoryBudget()). report(index, outcome) is called on the calling thread (which
// only waits and reports) in the jobs' order, as soon as each outcome and those before it are
// known. The jobs' outputs are distinct (planJobs refuses a second job for an output with
// sameOutputAs; one whose output the file system takes for an earlier output, by
// namesOneFile, is refused the same way, SameOutput). After an OutOfSpace, no further job
// starts (NotStarted).
// Outputs are named in groups (kSyncGroup or what planDescriptors leaves, kSyncGroupWait), their
// syncs shared
// (nameUnnamedFiles): a job is reported when its group is named.
// budget: one of the caller's (to see what was held), else one made from the options.
void runBatch(const std::vector<FxJob>& jobs, const FxOptions& options,
              const std::function<void(int, const FxOutcome&)>& report,
              MemoryBudget* budget = nullptr);

}  // namespace lumora
