/*
 * Decodes a HEIF by running the decoder program on a sealed memory file shared with it, then hands
 * out the pixels it wrote there without copying them. decodeHeifApart writes the input, sizes and
 * seals the file, runs the child, and reads its report before it maps any pixels. A failure on the
 * way becomes a refusal, worded from errno, from the way the child ended or from the child's own
 * report.
 */
#include "codecs/heif_child.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "codecs/heif_report.h"
#include "system/picture_memory.h"

namespace lumora {
namespace {

// Owns the descriptor, which is -1 when creation failed. Closing it does not undo a mapping, so a
// Picture mapped from the file outlives this object.
class MemoryFile {
  public:
    explicit MemoryFile(const char* name)
        : fd_(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING)) {}
    ~MemoryFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// What a failure of this process's own part (a memory file, the child's start) says.
QString systemFailure(int error) {
    if (error == ENOMEM || error == EAGAIN || error == ENOSPC) return outOfMemoryReason();
    return QStringLiteral("cannot read HEIF: its decoder cannot be run: %1")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

struct Mapping {
    void* address;
    size_t bytes;
};

// The Picture's cleanup function: it takes back the Mapping that mappedPicture released, unmaps
// the pixels, then frees the record.
void unmap(void* info) {
    const std::unique_ptr<Mapping> mapping(static_cast<Mapping*>(info));
    ::munmap(mapping->address, mapping->bytes);
}

// The picture the child left in the memory file from pixelsAt, mapped here as it is.
Picture mappedPicture(int fd, qint64 pixelsAt, QSize size, qint64 room) {
    // Widened before multiplying, so large sides do not overflow int: 4000 x 3000 gives 48,000,000
    // bytes. More than room would map past the file's sealed end, where touching a page raises
    // SIGBUS.
    const qint64 bytes = 4 * qint64(size.width()) * size.height();
    if (bytes > room) return {};
    auto mapping = std::make_unique<Mapping>();
    mapping->bytes = size_t(bytes);
    mapping->address = ::mmap(nullptr, mapping->bytes, PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_POPULATE, fd, off_t(pixelsAt));
    // Only the record is freed on this path; unmap must not see MAP_FAILED.
    if (mapping->address == MAP_FAILED) return {};
    auto* bits = static_cast<uchar*>(mapping->address);
    return Picture(bits, size.width(), size.height(), 4 * size.width(), PixelFormat::Rgb32, unmap,
                   mapping.release());
}

}  // namespace

QString heifDecoderFailure(const ChildRun& run) {
    switch (run.end) {
        case ChildRun::End::NotStarted:
            // For a child that never started, status is read as an errno value.
            return systemFailure(run.status);
        case ChildRun::End::Hung:
            return QStringLiteral("damaged: the HEIF decoder stopped (no progress for a minute)");
        case ChildRun::End::Overran:
            return QStringLiteral(
                "damaged: the HEIF decoder did not finish (ten minutes of processor time)");
        case ChildRun::End::Signalled:
            if (run.status == SIGKILL) return outOfMemoryReason();
            return QStringLiteral("damaged: the HEIF decoder ended by signal %1 (%2)")
                .arg(run.status)
                .arg(QString::fromLocal8Bit(::strsignal(run.status)));
        case ChildRun::End::Exited:
            break;
    }
    if (run.status == kOutOfMemoryExit || run.status == 127) return outOfMemoryReason();
    return QStringLiteral("damaged: the HEIF decoder ended with status %1").arg(run.status);
}

LoadedImage decodeHeifApart(const uchar* data, qint64 size, bool keepAlpha) {
    // Looked up once per process, so an empty result lasts until exit too.
    static const QByteArray program = ownProgram(kHeifDecoderProgram);
    if (program.isEmpty())
        return refused(QStringLiteral("cannot read HEIF: its decoder, %1, is not beside this "
                                      "program")
                           .arg(QLatin1String(kHeifDecoderProgram)));
    // One memory file (a lane's descriptors are few): the file's bytes, then from the next page
    // room for the most pixels a decode here may have, four bytes each; sealed at that size.
    const MemoryFile memory("lumora-heif");
    if (memory.fd() < 0 || !writeAllTo(memory.fd(), data, size))
        return refused(systemFailure(errno));
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    // mmap accepts only page-aligned offsets. With 4096-byte pages, 5000 bytes of input put the
    // pixels at 8192.
    const qint64 pixelsAt = (size + page - 1) / page * page;
    // A file-size limit holds memory files too: the room stops there (a picture that needs more
    // is then refused for memory).
    qint64 room = 4 * std::min(DecodeLimit::pixels(), qint64(1) << 44);
    if (rlimit fileSize{};
        ::getrlimit(RLIMIT_FSIZE, &fileSize) == 0 && fileSize.rlim_cur != RLIM_INFINITY)
        room = std::min(room, std::max<qint64>(0, qint64(fileSize.rlim_cur) - pixelsAt));
    // The size has to be set first, since the grow seal would block it. Writing stays unsealed
    // because the child still has to store pixels.
    if (::ftruncate(memory.fd(), off_t(pixelsAt + room)) != 0 ||
        ::fcntl(memory.fd(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return refused(systemFailure(errno));
    const ChildRun run =
        runChild(program,
                 {keepAlpha ? "alpha" : "opaque", QByteArray::number(DecodeLimit::pixels()),
                  DecodeLimit::holder(), QByteArray::number(::getpid()), QByteArray::number(size),
                  QByteArray::number(pixelsAt)},
                 {memory.fd()});
    if (run.end != ChildRun::End::Exited || run.status != 0)
        return refused(heifDecoderFailure(run));
    const std::optional<HeifReport> report = parseHeifReport(run.report);
    if (!report)
        return refused(QStringLiteral("damaged: the HEIF decoder ended without its report"));
    if (!report->error.isEmpty()) return refused(report->error);
    LoadedImage loaded;
    // The reported size is checked against room in mappedPicture, so it cannot reach beyond the
    // file.
    loaded.image = mappedPicture(memory.fd(), pixelsAt, report->size, room);
    if (loaded.image.isNull()) return refused(outOfMemoryReason());
    loaded.fullSize = report->fullSize;
    loaded.iccProfile = report->iccProfile;
    loaded.exif = report->exif;
    loaded.xmp = report->xmp;
    return loaded;
}

}  // namespace lumora
