// The tone's player for a Qt without Qt Multimedia: there is no sound output,
// so the tone button stays disabled and nothing is ever played.
#include "tone_player.h"

namespace monitor {

TonePlayer::TonePlayer(QObject *parent)
    : QObject(parent)
{ }

TonePlayer::~TonePlayer() = default;

bool TonePlayer::deviceOpen() const
{
    return false;
}

void TonePlayer::setOn(bool) { }

void TonePlayer::setMer(std::optional<double> merDb)
{
    mer = merDb;
}

void TonePlayer::watchOutputs() { }

void TonePlayer::updateOutputs() { }

void TonePlayer::openDevice() { }

void TonePlayer::closeDevice() { }

} // namespace monitor
