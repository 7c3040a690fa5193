// The per-user store of the receiver address, read from disk once per run and
// served from memory afterwards. Every operation completes later on the UI
// loop, never inside the call.
#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

// The load of the stored values failed; carries QSettings' reason.
class PreferenceStoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class PreferenceStore : public QObject
{
    Q_OBJECT

public:
    static inline const QString organization = QStringLiteral("Quarnel");
    static inline const QString application = QStringLiteral("DishCalibration");

    explicit PreferenceStore(QObject *parent = nullptr);

    // The stored string under `key`, or `fallback` when none is stored. Fails
    // with PreferenceStoreError when the backing storage cannot be read.
    QFuture<QString> getString(const QString &key, const QString &fallback);

    // Completes with whether the backing storage was really written. The value
    // is in the in-memory copy either way, so later reads of this run see it.
    QFuture<bool> setString(const QString &key, const QString &value);

private:
    // Reads the backing storage on first use; false when that failed.
    bool ensureLoaded(QString *reason);

    std::optional<QVariantMap> cache;
    // Why the first load failed. Kept because Qt caches a parsed settings file
    // for the whole process and reports a malformed one only the first time:
    // a second read of the same unchanged file would seem to succeed.
    std::optional<QString> loadFailure;
};
