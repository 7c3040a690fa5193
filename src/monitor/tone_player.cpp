#include "tone_player.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>

namespace monitor {

QStringList TonePlayer::pluginCandidates()
{
    const QString programDir = QCoreApplication::applicationDirPath();
    QStringList candidates { programDir + QLatin1Char('/') + pluginName };
#ifdef QUARNEL_TONE_PLUGIN_DIR
    // The package keeps the plugin out of the program folder (on Linux a
    // private folder below the library folder), named relative to it.
    candidates << QDir::cleanPath(programDir + QStringLiteral("/" QUARNEL_TONE_PLUGIN_DIR "/") + pluginName);
#endif
    return candidates;
}

std::unique_ptr<ToneOutput> loadTonePlugin()
{
    for (const QString &path : TonePlayer::pluginCandidates()) {
        // The loader's library stays loaded when the loader goes: the
        // outputs it makes run code from it until the program ends.
        QPluginLoader loader(path);
        if (auto *factory = qobject_cast<ToneOutputFactory *>(loader.instance()))
            return factory->create();
    }
    return nullptr;
}

TonePlayer::TonePlayer(QObject *parent)
    : QObject(parent)
    , source(loadTonePlugin)
{ }

TonePlayer::~TonePlayer()
{
    if (output)
        output->stop();
}

void TonePlayer::setOutputSource(OutputSource outputSource)
{
    if (!known)
        source = std::move(outputSource);
}

bool TonePlayer::deviceOpen() const
{
    return output && output->isPlaying();
}

void TonePlayer::findOutputs()
{
    known = true;
    output = source ? source() : nullptr;
    if (output) {
        output->setMer(mer);
        output->setOutputsChanged([this] { updateOutputs(); });
        hasOutput = !output->outputNames().isEmpty();
    }
    emit outputAvailableChanged(hasOutput);
}

void TonePlayer::updateOutputs()
{
    const bool available = !output->outputNames().isEmpty();
    if (available == hasOutput)
        return;
    hasOutput = available;
    if (!hasOutput)
        setOn(false);
    emit outputAvailableChanged(hasOutput);
}

void TonePlayer::setOn(bool enabled)
{
    if (enabled == on)
        return;
    if (enabled) {
        if (!known)
            findOutputs();
        if (!hasOutput || !output->start()) {
            // An output that would not open is left closed, not half open.
            if (output)
                output->stop();
            return;
        }
    } else {
        output->stop();
    }
    on = enabled;
    emit onChanged(on);
}

void TonePlayer::setMer(std::optional<double> merDb)
{
    mer = merDb;
    if (output)
        output->setMer(mer);
}

} // namespace monitor
