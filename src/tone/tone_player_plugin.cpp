// The tone plugin: the alignment tone on the system's default sound output
// through Qt Multimedia. Built as a plugin of its own so that the meter loads
// Qt Multimedia, and contacts the sound server, only when the tone is first
// switched on (see TonePlayer).
//
// The tone is pushed, not pulled: every feedMs the sink's free room is filled
// with what the generator makes, at most one beep period ahead. Qt's pull mode
// instead wakes the UI thread every 20 ms for 20 ms of sound, and those
// wake-ups were most of what the tone cost.
#include "alignment_tone.h"
#include "tone_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <vector>

namespace monitor {
namespace {

// Sound buffered ahead of the speaker: one beep period. What is buffered is
// heard whatever comes next, so silence drops it (see setMer).
constexpr int bufferMs = ToneGenerator::periodMs;
// Refilled twice a period, so the buffer never runs below half.
constexpr int feedMs = bufferMs / 2;

QAudioFormat toneFormat(const QAudioDevice &device)
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (device.isFormatSupported(format))
        return format;
    // The writer below handles any of the plain sample formats, on every
    // channel.
    format = device.preferredFormat();
    if (format.sampleFormat() == QAudioFormat::Unknown)
        format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

void writeSample(const QAudioFormat &format, char *to, float sample)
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

class MultimediaToneOutput : public QObject, public ToneOutput
{
public:
    MultimediaToneOutput()
        : devices(new QMediaDevices(this))
    {
        connect(devices, &QMediaDevices::audioOutputsChanged, this, [this] {
            if (outputsChanged)
                outputsChanged();
        });
        feedTimer.setInterval(feedMs);
        connect(&feedTimer, &QTimer::timeout, this, &MultimediaToneOutput::feed);
        clock.start();
    }

    ~MultimediaToneOutput() override { stop(); }

    QStringList outputNames() override
    {
        QStringList names;
        for (const QAudioDevice &device : QMediaDevices::audioOutputs())
            names << device.description();
        return names;
    }

    void setOutputsChanged(std::function<void()> changed) override { outputsChanged = std::move(changed); }

    bool start() override
    {
        stop();
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull())
            return false;
        format = toneFormat(device);
        generator.emplace(format.sampleRate());
        generator->setMer(mer);
        generator->setLinkDown(linkDown);
        sink = new QAudioSink(device, format, this);
        sink->setBufferSize(format.bytesForDuration(bufferMs * 1000));
        if (!openStream()) {
            stop();
            return false;
        }
        return true;
    }

    void stop() override
    {
        feedTimer.stop();
        if (sink) {
            sink->stop();
            delete sink;
        }
        stream = nullptr;
        loudUntilMs = 0;
    }

    bool isPlaying() const override { return sink != nullptr; }

    void setMer(std::optional<double> merDb) override
    {
        mer = merDb;
        if (!generator)
            return;
        generator->setMer(mer);
        if (!sink)
            return;
        if (generator->resting()) {
            // A beep already buffered would still sound, up to a period
            // after the signal was lost: start a new stream without it.
            if (loudUntilMs > clock.elapsed() + ToneGenerator::fadeMs)
                openStream();
        } else if (!feedTimer.isActive()) {
            // The stream ran dry while silent; the first beep starts now.
            feed();
        }
    }

    void setLinkDown(bool down) override
    {
        linkDown = down;
        if (!generator)
            return;
        generator->setLinkDown(linkDown);
        // What is buffered plays out (at most a period): dropping it would
        // cut a sounding beep or note dead, a click. The generator fades it
        // at the end of the buffer and goes on with the call or the beeps.
        if (sink && !generator->resting() && !feedTimer.isActive())
            feed();
    }

private:
    bool openStream()
    {
        feedTimer.stop();
        // In push mode the sink owns the device it hands out, and deletes it
        // when stopped or started again.
        stream = sink->start();
        loudUntilMs = 0;
        if (!stream || sink->error() != QAudio::NoError)
            return false;
        feed();
        return true;
    }

    void feed()
    {
        if (!stream || !generator)
            return;
        // Nothing sounds until a MER comes or the link goes down: let the
        // stream run dry rather than wake up to write silence.
        if (generator->resting()) {
            feedTimer.stop();
            return;
        }
        if (!feedTimer.isActive())
            feedTimer.start();
        const int frameBytes = format.bytesPerFrame();
        const qsizetype freeBytes = sink->bytesFree();
        const qsizetype frames = freeBytes / frameBytes;
        if (frames <= 0)
            return;
        const qint64 queuedMs = format.durationForBytes(qint32(sink->bufferSize() - freeBytes)) / 1000;

        mono.resize(std::size_t(frames));
        generator->generate(mono);
        bytes.resize(frames * frameBytes);
        const int channels = format.channelCount();
        const int sampleBytes = format.bytesPerSample();
        qsizetype lastLoud = -1;
        for (qsizetype frame = 0; frame < frames; ++frame) {
            const float sample = mono[std::size_t(frame)];
            if (sample != 0)
                lastLoud = frame;
            for (int channel = 0; channel < channels; ++channel)
                writeSample(format, bytes.data() + (frame * channels + channel) * sampleBytes, sample);
        }
        stream->write(bytes);
        if (lastLoud >= 0)
            loudUntilMs = clock.elapsed() + queuedMs + (lastLoud + 1) * 1000 / format.sampleRate();
    }

    QMediaDevices *devices;
    std::function<void()> outputsChanged;
    QPointer<QAudioSink> sink;
    QPointer<QIODevice> stream;
    QAudioFormat format;
    std::optional<ToneGenerator> generator;
    std::optional<double> mer;
    bool linkDown = false;
    QTimer feedTimer;
    QElapsedTimer clock;
    // When the last sounding sample written so far will have been played.
    qint64 loudUntilMs = 0;
    std::vector<float> mono;
    QByteArray bytes;
};

} // namespace

class ToneOutputPlugin : public QObject, public ToneOutputFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuarnelToneOutputFactory_iid)
    Q_INTERFACES(monitor::ToneOutputFactory)

public:
    std::unique_ptr<ToneOutput> create() override { return std::make_unique<MultimediaToneOutput>(); }
};

} // namespace monitor

#include "tone_player_plugin.moc"
