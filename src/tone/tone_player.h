// Plays the alignment tone on the default sound output. Nothing of the sound
// system is touched until the tone is first switched on: only then is the
// tone plugin (and with it Qt Multimedia and the sound server's client)
// loaded and asked for outputs. The tone is off at every start, so a meter
// that is never asked for it starts without paying for any of that.
#pragma once

#include "tone_output.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace monitor {

class TonePlayer : public QObject
{
    Q_OBJECT

public:
    using OutputSource = std::function<std::unique_ptr<ToneOutput>()>;

    // File name of the tone plugin, without the platform's suffix.
    static inline const QString pluginName = QStringLiteral("quarnel-tone");

    explicit TonePlayer(QObject *parent = nullptr);
    ~TonePlayer() override;

    // Where the sound outputs come from when the tone is first switched on;
    // by default the tone plugin. Has no effect once they have been asked.
    void setOutputSource(OutputSource source);
    // Where the tone plugin is looked for by default: beside the program,
    // then where the package installs it.
    static QStringList pluginCandidates();
    // Where this player looks for the tone plugin, first to last (a file
    // name with or without the platform's suffix); pluginCandidates() unless
    // set. Has no effect once the outputs have been asked.
    void setPluginPaths(const QStringList &paths);

    // Whether the outputs have been asked for (at the first switching on).
    bool outputKnown() const { return known; }
    // Whether the system has a sound output; false until it is known.
    bool outputAvailable() const { return hasOutput; }
    // Why the tone plugin could not be loaded, in a few words, once that was
    // tried and failed: then there is no output to ask, which is not the
    // same as a system without sound outputs. Empty otherwise.
    QString loadError() const { return failure; }
    bool isOn() const { return on; }
    // Whether a sound device is open, which it is only while the tone is on.
    bool deviceOpen() const;

    // Switches the tone on or off. Without a sound output it stays off.
    void setOn(bool enabled);
    // The MER of the current usable message, or nothing for silence.
    void setMer(std::optional<double> merDb);
    // Whether the link to the receiver is down (no current data for a reason
    // of the link, not of the signal): the tone then plays its link-down call
    // instead of the beeps.
    void setLinkDown(bool down);

signals:
    // Whenever what the getters above say may have changed: the outputs
    // becoming known (whatever they are), coming or going, the tone going on
    // or off, and a switching on that was refused, so that whatever shows
    // the switch can take it back.
    void stateChanged();

private:
    void findOutputs();
    void updateOutputs();

    OutputSource source;
    QStringList pluginPaths;
    std::unique_ptr<ToneOutput> output;
    QString failure;
    bool known = false;
    bool hasOutput = false;
    bool on = false;
    std::optional<double> mer;
    bool linkDown = false;
};

// The tone plugin found at the first of `paths` that has one; otherwise
// nothing, and in `error` why: the first file found that would not load as
// the tone plugin, or that none was found.
std::unique_ptr<ToneOutput> loadTonePlugin(const QStringList &paths, QString *error);

} // namespace monitor
