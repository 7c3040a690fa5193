// Where the alignment tone is played: the system's sound outputs behind a
// small interface, so that the meter links nothing of Qt Multimedia. The real
// one lives in the tone plugin (tone_player_plugin.cpp), loaded only when the
// tone is first switched on; tests put a stand-in with a list of their own.
#pragma once

#include <QStringList>
#include <QtPlugin>

#include <functional>
#include <memory>
#include <optional>

namespace monitor {

class ToneOutput
{
public:
    virtual ~ToneOutput() = default;

    // The sound outputs the system has now, by name; empty when it has none.
    virtual QStringList outputNames() = 0;
    // Called whenever that list may have changed.
    virtual void setOutputsChanged(std::function<void()> changed) = 0;

    // Opens the default output and plays the tone for the MER last set;
    // false when no output could be opened.
    virtual bool start() = 0;
    // Closes the output at once, dropping what was buffered.
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // The MER of the current usable message, or nothing for silence.
    virtual void setMer(std::optional<double> merDb) = 0;
    // Whether the link to the receiver is down: then the link-down call
    // plays instead of the beeps, whatever the MER.
    virtual void setLinkDown(bool down) = 0;
};

// The root object of the tone plugin. Plain C++ on both sides: the plugin and
// the meter share no QObject type, so neither carries a second copy of the
// other's meta-object.
class ToneOutputFactory
{
public:
    virtual ~ToneOutputFactory() = default;
    virtual std::unique_ptr<ToneOutput> create() = 0;
};

} // namespace monitor

#define QuarnelToneOutputFactory_iid "io.github.quarnel.DishCalibration.ToneOutputFactory/2"
Q_DECLARE_INTERFACE(monitor::ToneOutputFactory, QuarnelToneOutputFactory_iid)
