#include "tone_player.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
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

std::unique_ptr<ToneOutput> loadTonePlugin(const QStringList &paths, QString *error)
{
    QString firstFailure;
    for (const QString &path : paths) {
        // The loader's library stays loaded when the loader goes: the
        // outputs it makes run code from it until the program ends.
        QPluginLoader loader(path);
        // The loader names only a file it found; nothing at a path is no
        // reason of its own.
        const QString file = loader.fileName();
        if (file.isEmpty())
            continue;
        QObject *root = loader.instance();
        if (auto *factory = qobject_cast<ToneOutputFactory *>(root)) {
            if (std::unique_ptr<ToneOutput> output = factory->create())
                return output;
        }
        if (!firstFailure.isEmpty())
            continue;
        const QString name = QFileInfo(file).fileName();
        if (root) {
            // A Qt plugin, but of another kind or another version of the tone.
            firstFailure = QStringLiteral("%1 is not the meter's tone plugin").arg(name);
        } else {
            // The loader's own words, with the folder left out: the file's
            // name is enough to tell which one it was.
            firstFailure
                = loader.errorString().replace(QDir::toNativeSeparators(file), name).replace(file, name).simplified();
        }
    }
    if (error)
        *error = firstFailure.isEmpty() ? QStringLiteral("tone plugin not found") : firstFailure;
    return nullptr;
}

TonePlayer::TonePlayer(QObject *parent)
    : QObject(parent)
    , pluginPaths(pluginCandidates())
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

void TonePlayer::setPluginPaths(const QStringList &paths)
{
    if (!known)
        pluginPaths = paths;
}

bool TonePlayer::deviceOpen() const
{
    return output && output->isPlaying();
}

void TonePlayer::findOutputs()
{
    known = true;
    failure.clear();
    output = source ? source() : loadTonePlugin(pluginPaths, &failure);
    if (output) {
        output->setMer(mer);
        output->setLinkDown(linkDown);
        output->setOutputsChanged([this] { updateOutputs(); });
        hasOutput = !output->outputNames().isEmpty();
    }
    emit stateChanged();
}

void TonePlayer::updateOutputs()
{
    const bool available = !output->outputNames().isEmpty();
    if (available == hasOutput)
        return;
    hasOutput = available;
    if (!hasOutput)
        setOn(false);
    emit stateChanged();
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
            emit stateChanged();
            return;
        }
    } else {
        output->stop();
    }
    on = enabled;
    emit stateChanged();
}

void TonePlayer::setMer(std::optional<double> merDb)
{
    mer = merDb;
    if (output)
        output->setMer(mer);
}

void TonePlayer::setLinkDown(bool down)
{
    linkDown = down;
    if (output)
        output->setLinkDown(linkDown);
}

} // namespace monitor
