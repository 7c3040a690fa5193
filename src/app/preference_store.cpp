/*
 * Reads and writes strings in a per-user native settings file through an in-memory map. Both
 * public calls return a future at once and queue a lambda to this object's thread, where the
 * lambda loads the map if needed and then finishes the promise. The cache and the load failure are
 * touched only in those lambdas, so they need no lock. Calls made from one thread run in order: a
 * get queued after a set of the same key sees the new value.
 */
#include "preference_store.h"

#include <QPromise>
#include <QSettings>

#include <memory>

namespace {

QSettings openSettings()
{
    // QSettings can be neither copied nor moved, so it has to be built directly in the return
    // statement.
    return QSettings(
        QSettings::NativeFormat, QSettings::UserScope, PreferenceStore::organization, PreferenceStore::application);
}

QString describe(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError:
        break;
    case QSettings::AccessError:
        return QStringLiteral("the settings file cannot be accessed");
    case QSettings::FormatError:
        return QStringLiteral("the settings file is malformed");
    }
    return {};
}

} // namespace

PreferenceStore::PreferenceStore(QObject *parent)
    : QObject(parent)
{ }

bool PreferenceStore::ensureLoaded(QString *reason)
{
    if (cache)
        return true;
    if (loadFailure) {
        *reason = *loadFailure;
        return false;
    }
    QSettings settings = openSettings();
    // QSettings parses the file at the first read, not when made, and only a
    // read reports a malformed file: sync() alone leaves the status clean.
    const QStringList keys = settings.allKeys();
    if (settings.status() != QSettings::NoError) {
        *reason = describe(settings.status());
        loadFailure = *reason;
        return false;
    }
    QVariantMap values;
    for (const QString &key : keys)
        values.insert(key, settings.value(key));
    // Assigned last, because an engaged cache is what marks the load as done; an empty file still
    // gives an engaged, empty map.
    cache = std::move(values);
    return true;
}

QFuture<QString> PreferenceStore::getString(const QString &key, const QString &fallback)
{
    // QPromise is move-only; the shared pointer keeps the lambda copyable and the promise alive
    // until it runs.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    QMetaObject::invokeMethod(
        this,
        [this, promise, key, fallback] {
            QString reason;
            if (!ensureLoaded(&reason)) {
                promise->setException(std::make_exception_ptr(PreferenceStoreError(reason.toStdString())));
            } else {
                // Only a missing key gives the fallback; a stored empty string is returned as it
                // is.
                const auto found = cache->constFind(key);
                promise->addResult(found == cache->cend() ? fallback : found->toString());
            }
            promise->finish();
        },
        Qt::QueuedConnection);
    return promise->future();
}

QFuture<bool> PreferenceStore::setString(const QString &key, const QString &value)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QMetaObject::invokeMethod(
        this,
        [this, promise, key, value] {
            QString reason;
            if (!ensureLoaded(&reason)) {
                // The value still holds for this run, but a file that could
                // not be read is not overwritten: what it holds is kept.
                cache.emplace();
                cache->insert(key, value);
                promise->addResult(false);
                promise->finish();
                return;
            }
            cache->insert(key, value);

            QSettings settings = openSettings();
            settings.setValue(key, value);
            // setValue alone may leave the write for later; sync forces it now, so that the status
            // below reflects it.
            settings.sync();
            promise->addResult(settings.status() == QSettings::NoError);
            promise->finish();
        },
        Qt::QueuedConnection);
    return promise->future();
}
