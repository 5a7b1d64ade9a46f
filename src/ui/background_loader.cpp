#include "ui/background_loader.h"

#include <QMetaObject>
#include <algorithm>

namespace lumora {

BackgroundLoader::BackgroundLoader(Decode decode, QObject* parent)
    : QObject(parent), decode_(std::move(decode)) {}

BackgroundLoader::~BackgroundLoader() {
    cancel();
    // Every thread posts to this object; none may outlive it (the cancelled ones stop early).
    for (const std::shared_ptr<Job>& job : cancelled_)
        if (job->thread.joinable()) job->thread.join();
}

void BackgroundLoader::start(const QString& path) {
    cancel();
    auto job = std::make_shared<Job>();
    job->path = path;
    try {
        job->thread = std::thread([job, decode = decode_, this] {
            job->result = decode(job->path, &job->cancelled);
            job->ended = true;
            // Queued: runs on the window's thread, and not at all if this object is gone (the
            // destructor joins this thread first, so the object is alive while it posts).
            QMetaObject::invokeMethod(
                this, [this, job] { ended(job); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: decode here and now.
        job->result = decode_(path, nullptr);
        job->ended = true;
        running_ = job;
        deliver();
        return;
    }
    running_ = job;
}

void BackgroundLoader::cancel() {
    if (!running_) return;
    running_->cancelled = true;
    cancelled_.push_back(std::move(running_));
    running_.reset();
}

void BackgroundLoader::finish() {
    if (!running_) return;
    if (running_->thread.joinable()) running_->thread.join();
    deliver();
}

int BackgroundLoader::threadsAlive() const {
    const auto alive = [](const std::shared_ptr<Job>& job) { return !job->ended; };
    return int(std::count_if(cancelled_.begin(), cancelled_.end(), alive)) +
           (running_ && alive(running_) ? 1 : 0);
}

void BackgroundLoader::ended(const std::shared_ptr<Job>& job) {
    if (job == running_) {
        deliver();
        return;
    }
    const auto it = std::find(cancelled_.begin(), cancelled_.end(), job);
    if (it == cancelled_.end()) return;  // delivered already by finish()
    if (job->thread.joinable()) job->thread.join();
    cancelled_.erase(it);
}

void BackgroundLoader::deliver() {
    const std::shared_ptr<Job> job = std::move(running_);
    running_.reset();
    if (!job) return;
    if (job->thread.joinable()) job->thread.join();
    emit loaded(job->path, job->result);
}

}  // namespace lumora
