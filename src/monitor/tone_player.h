// Plays the alignment tone on the default sound output. The device is opened
// only while the tone is on, so a meter with the tone off holds no audio
// stream and wakes up for nothing.
#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

QT_BEGIN_NAMESPACE
class QAudioSink;
class QMediaDevices;
QT_END_NAMESPACE

namespace monitor {

class ToneSource;

class TonePlayer : public QObject
{
    Q_OBJECT

public:
    // Sound buffered ahead of the speaker: short, so the tone falls silent
    // soon after the last usable message, long enough not to stutter when
    // the UI loop is busy for a moment. Qt 6.4's PulseAudio output pulls in
    // 20 ms periods; with a buffer of two periods it never fills the server's
    // pre-buffer and plays nothing at all, with three it plays.
    static constexpr int bufferMs = 60;

    // Looks for sound outputs on a later turn of the event loop, so that the
    // window's first frame does not wait for the sound server.
    explicit TonePlayer(QObject *parent = nullptr);
    ~TonePlayer() override;

    // Whether the system has a sound output; false until it is known.
    bool outputAvailable() const { return hasOutput; }
    bool isOn() const { return on; }
    // Whether a sound device is open, which it is only while the tone is on.
    bool deviceOpen() const;

    // Switches the tone on or off. Without a sound output it stays off.
    void setOn(bool enabled);
    // The MER of the current usable message, or nothing for silence.
    void setMer(std::optional<double> merDb);

signals:
    void outputAvailableChanged(bool available);
    void onChanged(bool on);

private:
    void watchOutputs();
    void updateOutputs();
    void openDevice();
    void closeDevice();

    QMediaDevices *devices = nullptr;
    bool hasOutput = false;
    bool on = false;
    std::optional<double> mer;
    QPointer<QAudioSink> sink;
    QPointer<ToneSource> source;
};

} // namespace monitor
