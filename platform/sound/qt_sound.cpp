// The sound service on Qt Multimedia.
#include "platform/sound/sound.h"

#include <QApplication>
#include <QAudioDevice>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QMetaObject>
#include <QSoundEffect>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <map>
#include <utility>

namespace {

bool HasAudioOutput() {
    return !QMediaDevices::audioOutputs().isEmpty();
}

// Loops one WAV file until told otherwise. The mode records the last successful call on this
// object and is not read back from the effect.
class TQtSoundPlayer : public TSoundPlayer {
public:
    explicit TQtSoundPlayer(const QString& path) {
        effect_.setSource(QUrl::fromLocalFile(path));
        effect_.setLoopCount(QSoundEffect::Infinite);
    }
    Mode GetMode() const override { return mode_; }
    bool Play() override {
        // A file that could not be loaded leaves the mode as it was.
        if (effect_.status() == QSoundEffect::Error)
            return false;
        effect_.play();
        mode_ = Mode::Playing;
        return true;
    }
    // A sound effect cannot pause: it starts over.
    bool Resume() override { return Play(); }
    void Pause() override {
        effect_.stop();
        mode_ = Mode::Paused;
    }
    void Stop() override {
        effect_.stop();
        mode_ = Mode::Stopped;
    }

private:
    QSoundEffect effect_;
    Mode mode_ = Mode::Stopped;
};

} // namespace

// Lives on the GUI thread; tones reach it through queued calls.
struct TQtSoundService::Impl {
    // Removes its files when destroyed. Declared before the tones, it is destroyed after them, so
    // no effect outlives its file.
    QTemporaryDir folder;
    // One effect for each pair of frequency and duration, kept for later calls so that a repeated
    // tone needs no new file or load.
    std::map<std::pair<int32_t, int32_t>, std::unique_ptr<QSoundEffect>> tones;

    // A WAV file of the steps in the private folder; empty when it cannot be written.
    QString WriteWav(const QString& name, const std::vector<TToneStep>& steps) {
        if (!folder.isValid())
            return {};
        const QString path = folder.filePath(name);
        // An existing file is reused unread, so a name must stand for one fixed list of steps;
        // tone names therefore carry both numbers, as in tone_880_250.wav.
        if (!QFile::exists(path)) {
            QFile f(path);
            const std::vector<uint8_t> wav = ToneWav(steps);
            if (!f.open(QIODevice::WriteOnly) ||
                f.write(reinterpret_cast<const char*>(wav.data()), static_cast<qint64>(wav.size())) !=
                    static_cast<qint64>(wav.size()))
                return {};
        }
        return path;
    }

    // Falls back to the system beep when there is no output device, no file or no loadable effect.
    void PlayTone(int32_t frequencyHz, int32_t durationMs) {
        if (!HasAudioOutput()) {
            QApplication::beep();
            return;
        }
        auto& effect = tones[{frequencyHz, durationMs}];
        if (!effect) {
            const QString path =
                WriteWav(QStringLiteral("tone_%1_%2.wav").arg(frequencyHz).arg(durationMs), {{frequencyHz, durationMs}});
            if (path.isEmpty()) {
                QApplication::beep();
                return;
            }
            effect = std::make_unique<QSoundEffect>();
            effect->setSource(QUrl::fromLocalFile(path));
        }
        if (effect->status() == QSoundEffect::Error)
            QApplication::beep();
        else
            effect->play();
    }
};

TQtSoundService::TQtSoundService() : impl_(std::make_unique<Impl>()) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
TQtSoundService::~TQtSoundService() = default;

// Returns before anything sounds: the call is queued even from the GUI thread and runs once the
// event loop reaches it. Without an application object there is no loop to run it, and the tone is
// dropped.
void TQtSoundService::Tone(int32_t frequencyHz, int32_t durationMs) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    Impl* impl = impl_.get();
    QMetaObject::invokeMethod(app, [impl, frequencyHz, durationMs] { impl->PlayTone(frequencyHz, durationMs); },
                              Qt::QueuedConnection);
}

// Null tells the caller that no alert can be played, either for want of an output device or of a
// file. One round of the loop lasts 500 ms, and later players share the same file.
std::unique_ptr<TSoundPlayer> TQtSoundService::CreateAlertPlayer() {
    if (!HasAudioOutput())
        return nullptr;
    // Two alternating tones, looped.
    const QString path = impl_->WriteWav(QStringLiteral("alert.wav"), {{880, 250}, {660, 250}});
    if (path.isEmpty())
        return nullptr;
    return std::make_unique<TQtSoundPlayer>(path);
}
