#pragma once
// Decodes a photo's full picture for the master copy on a thread of its own, so that the window
// shows the thumbnail at once and stays responsive. A new start cancels the decode before it;
// finish() waits for the pending one and hands it over at once, for the steps that need it.
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <thread>

#include "codecs/image_loader.h"

namespace lumora {

class MasterLoader : public QObject {
    Q_OBJECT
  public:
    explicit MasterLoader(QObject* parent = nullptr);
    ~MasterLoader() override;

    void start(const QString& path);
    void cancel();  // the pending decode's result is dropped
    void finish();  // waits for a pending decode and emits its result now
    bool pending() const { return running_ != nullptr; }

  signals:
    void loaded(const QString& path, const lumora::LoadedImage& result);

  private:
    struct Job {
        QString path;
        std::atomic<bool> cancelled{false};
        LoadedImage result;
        std::thread thread;
    };
    void deliver();
    std::shared_ptr<Job> running_;
};

}  // namespace lumora
