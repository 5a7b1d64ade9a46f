/*
 * Decodes one picture at a time on a worker thread and hands the result over on the loader's own
 * thread. The loader and the worker share a job; the worker fills it and posts a queued call,
 * which delivers only if that job is still the current one.
 */
#include "ui/master_loader.h"

#include <QMetaObject>
#include <QPointer>

namespace lumora {

MasterLoader::MasterLoader(QObject* parent) : QObject(parent) {}

MasterLoader::~MasterLoader() {
    cancel();
}

void MasterLoader::start(const QString& path) {
    cancel();
    auto job = std::make_shared<Job>();
    job->path = path;
    QPointer<MasterLoader> self(this);
    try {
        job->thread = std::thread([job, self, this] {
            job->result = loadImage(job->path, &job->cancelled);
            QMetaObject::invokeMethod(
                this,
                [self, job] {
                    // The call may arrive after cancel(), finish() or a newer start(); the job
                    // then no longer matches and nothing is emitted twice.
                    if (self && self->running_ == job) self->deliver();
                },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: decode here and now.
        job->result = loadImage(path, nullptr);
        running_ = job;
        deliver();
        return;
    }
    running_ = job;
}

void MasterLoader::cancel() {
    if (!running_) return;
    running_->cancelled = true;
    if (running_->thread.joinable()) running_->thread.join();
    running_.reset();
}

void MasterLoader::finish() {
    if (!running_) return;
    if (running_->thread.joinable()) running_->thread.join();
    deliver();
}

void MasterLoader::deliver() {
    // Taking the job out first leaves nothing pending during the signal, so a slot may call
    // start() again.
    const std::shared_ptr<Job> job = std::move(running_);
    if (!job) return;
    if (job->thread.joinable()) job->thread.join();
    emit loaded(job->path, job->result);
}

}  // namespace lumora
