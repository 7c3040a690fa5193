#include "tone_player.h"

#include "alignment_tone.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace monitor {

// The generator as the sink reads it: an endless stream in the sink's format,
// computed as it is pulled, so nothing is held ahead but the sink's buffer.
class ToneSource : public QIODevice
{
public:
    ToneSource(const QAudioFormat &format, QObject *parent)
        : QIODevice(parent)
        , format(format)
        , tone(format.sampleRate())
    { }

    void setMer(std::optional<double> merDb) { tone.setMer(merDb); }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return QIODevice::bytesAvailable() + format.bytesForDuration(TonePlayer::bufferMs * 1000);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const int frameBytes = format.bytesPerFrame();
        const qsizetype frames = qsizetype(maxSize / frameBytes);
        mono.resize(std::size_t(frames));
        tone.generate(mono);
        const int channels = format.channelCount();
        for (qsizetype frame = 0; frame < frames; ++frame) {
            for (int channel = 0; channel < channels; ++channel)
                write(data + (frame * channels + channel) * format.bytesPerSample(), mono[std::size_t(frame)]);
        }
        return frames * frameBytes;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    void write(char *to, float sample) const
    {
        switch (format.sampleFormat()) {
        case QAudioFormat::UInt8: {
            const auto value = quint8(std::lround(128 + sample * 127));
            std::memcpy(to, &value, sizeof value);
            break;
        }
        case QAudioFormat::Int16: {
            const auto value = qint16(std::lround(sample * 32767));
            std::memcpy(to, &value, sizeof value);
            break;
        }
        case QAudioFormat::Int32: {
            const auto value = qint32(std::lround(double(sample) * 2147483647.0));
            std::memcpy(to, &value, sizeof value);
            break;
        }
        case QAudioFormat::Float:
            std::memcpy(to, &sample, sizeof sample);
            break;
        default:
            break;
        }
    }

    QAudioFormat format;
    ToneGenerator tone;
    std::vector<float> mono;
};

namespace {

QAudioFormat toneFormat(const QAudioDevice &device)
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (device.isFormatSupported(format))
        return format;
    // The source writes any of the plain sample formats, on every channel.
    format = device.preferredFormat();
    if (format.sampleFormat() == QAudioFormat::Unknown)
        format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

} // namespace

TonePlayer::TonePlayer(QObject *parent)
    : QObject(parent)
{
    QTimer::singleShot(0, this, &TonePlayer::watchOutputs);
}

TonePlayer::~TonePlayer()
{
    closeDevice();
}

bool TonePlayer::deviceOpen() const
{
    return sink != nullptr;
}

void TonePlayer::watchOutputs()
{
    devices = new QMediaDevices(this);
    connect(devices, &QMediaDevices::audioOutputsChanged, this, &TonePlayer::updateOutputs);
    updateOutputs();
}

void TonePlayer::updateOutputs()
{
    const bool available = !QMediaDevices::audioOutputs().isEmpty();
    if (available == hasOutput)
        return;
    hasOutput = available;
    if (!hasOutput)
        setOn(false);
    emit outputAvailableChanged(hasOutput);
}

void TonePlayer::setOn(bool enabled)
{
    enabled = enabled && hasOutput;
    if (enabled == on)
        return;
    on = enabled;
    if (on)
        openDevice();
    else
        closeDevice();
    emit onChanged(on);
}

void TonePlayer::setMer(std::optional<double> merDb)
{
    mer = merDb;
    if (source)
        source->setMer(mer);
}

void TonePlayer::openDevice()
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    const QAudioFormat format = toneFormat(device);
    source = new ToneSource(format, this);
    source->setMer(mer);
    // Unbuffered: QIODevice would otherwise read 16 KiB ahead, a sixth of a
    // second of tone at 48 kHz, and that much more delay before silence.
    source->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    sink = new QAudioSink(device, format, this);
    sink->setBufferSize(format.bytesForDuration(bufferMs * 1000));
    sink->start(source);
}

void TonePlayer::closeDevice()
{
    if (sink) {
        sink->stop();
        delete sink;
    }
    delete source;
}

} // namespace monitor
