#pragma once
// Decodes a file on a thread of its own, so that the window stays responsive while it does: the
// clicked file's thumbnail, then its full picture for the master copy. A new start cancels the
// decode before it, and so does cancel(): the cancelled decode is told to stop, its result is
// dropped, and the window does not wait for it (its thread is joined once it has ended, or when
// the loader goes). finish() waits for the pending decode and hands it over at once, for the
// steps that need it.
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

#include "codecs/image_loader.h"

namespace lumora {

class BackgroundLoader : public QObject {
    Q_OBJECT
  public:
    // The decode run on the thread; cancel is set when its result is no longer wanted.
    using Decode = std::function<LoadedImage(const QString& path, const std::atomic<bool>* cancel)>;

    explicit BackgroundLoader(Decode decode, QObject* parent = nullptr);
    ~BackgroundLoader() override;

    void setDecode(Decode decode) { decode_ = std::move(decode); }  // for the next start
    void start(const QString& path);
    void cancel();  // the pending decode's result is dropped, without waiting for it
    void finish();  // waits for a pending decode and emits its result now
    bool pending() const { return running_ != nullptr; }
    int threadsAlive() const;  // the pending decode and cancelled ones not yet ended

  signals:
    void loaded(const QString& path, const lumora::LoadedImage& result);

  private:
    struct Job {
        QString path;
        std::atomic<bool> cancelled{false};
        std::atomic<bool> ended{false};
        LoadedImage result;
        std::thread thread;
    };
    void ended(const std::shared_ptr<Job>& job);
    void deliver();
    Decode decode_;
    std::shared_ptr<Job> running_;
    std::list<std::shared_ptr<Job>> cancelled_;  // still running; joined once ended
};

}  // namespace lumora
